// Writes a loaded value as JSON text, indented by two spaces per level:
// numbers, booleans, null and strings as the document gave them, members in
// the library's order (ascending bytes).
//
// A real number is written in the shortest form that reads back as the same
// double, so 0.1 stays "0.1" rather than jsoncpp's 17-digit
// "0.10000000000000001". Strings are written as UTF-8 with only what JSON
// requires escaped.
#ifndef QEL_TOOLS_JSON_PRINTER_H
#define QEL_TOOLS_JSON_PRINTER_H

#include <json/value.h>

#include <cstdio>

namespace QEL {
namespace configtool {

class JsonPrinter {
public:
    // Writes `value` and a newline to `out`; a write error shows in
    // ferror(out).
    static void Print(const Json::Value& value, std::FILE* out);
};

}  // namespace configtool
}  // namespace QEL

#endif  // QEL_TOOLS_JSON_PRINTER_H
