// Loads one configuration input for qel-config: its bytes are read once,
// into memory, loaded by the library's own JSON node from there, and the
// same bytes are checked for strict JSON. Only when they do not load are
// they parsed a second time, by jsoncpp alone, to say why: a file that
// loads costs one parse.
//
// The node is the library's JsonConfigNode, reached through the internal
// archive: its in-memory Init is the parse Init runs on a file's contents, so
// the input loads (or fails, with the library's log line) as it would on
// the device, and its value() lets the tool show numbers and subtrees the
// interface cannot.
#ifndef QEL_TOOLS_CONFIG_LOADER_H
#define QEL_TOOLS_CONFIG_LOADER_H

#include <memory>
#include <string>

#include "config/JsonConfigNode.h"

namespace QEL {
namespace configtool {

class ConfigLoader {
public:
    struct Result {
        // Holds the document when it loaded; empty when it did not.
        std::shared_ptr<JsonConfigNode> node;
        // What is wrong, "NAME: reason" or "NAME:LINE:COLUMN: reason"; for
        // a document that loaded, what makes it not strict JSON. Empty
        // when nothing is.
        std::string problem;
    };

    // Reads `operand` (a path, or "-" for standard input) and loads it.
    static Result Load(const std::string& operand);
};

}  // namespace configtool
}  // namespace QEL

#endif  // QEL_TOOLS_CONFIG_LOADER_H
