// Finds what a strict JSON reader would reject in a document that the
// device's lenient reader (jsoncpp's defaults) loads: comments, trailing
// commas, text after the document, duplicate member names, raw control
// characters or invalid UTF-8 inside strings, and numbers outside JSON's
// grammar such as leading zeros.
//
// One pass over the bytes with a stack of its own, no tree: it costs a small
// part of the parse it follows, and nesting depth does not reach the call
// stack. Duplicate names are compared as the reader decodes them, so "a"
// and "\u0061" are one name.
//
// Thread-safety: FindProblem keeps no state between calls.
#ifndef QEL_TOOLS_STRICT_JSON_CHECKER_H
#define QEL_TOOLS_STRICT_JSON_CHECKER_H

#include <cstddef>
#include <string>
#include <string_view>

namespace QEL {
namespace configtool {

class StrictJsonChecker {
public:
    struct Problem {
        size_t offset = 0;   // byte offset in the text where it starts
        std::string reason;  // names it: "trailing comma", "duplicate key \"a\""
    };

    // True, with the first problem in text order, when `text` is not strict
    // JSON; false when it is.
    static bool FindProblem(std::string_view text, Problem& problem);
};

// A byte offset as LINE:COLUMN, both from 1, the column in bytes; lines end
// at "\n", "\r\n" or a lone "\r", as jsoncpp counts them in its complaints.
struct TextPosition {
    int line = 1;
    int column = 1;

    static TextPosition Of(std::string_view text, size_t offset);
};

}  // namespace configtool
}  // namespace QEL

#endif  // QEL_TOOLS_STRICT_JSON_CHECKER_H
