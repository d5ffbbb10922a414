// What PATH selects in a loaded document, as qel-config reads PATH: pieces
// separated by "/", each naming an object member exactly as the library's
// GetSubNode does (empty pieces included), and in addition a decimal piece
// ("0", "12") on an array selects that element, which the library's paths
// never do.
#ifndef QEL_TOOLS_PATH_SELECTOR_H
#define QEL_TOOLS_PATH_SELECTOR_H

#include <json/value.h>

#include <string_view>

namespace QEL {
namespace configtool {

class PathSelector {
public:
    // The value inside `root` that `path` selects, without copying; null
    // when a piece selects nothing.
    static const Json::Value* Select(const Json::Value& root, std::string_view path);
};

}  // namespace configtool
}  // namespace QEL

#endif  // QEL_TOOLS_PATH_SELECTOR_H
