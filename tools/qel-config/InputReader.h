// Reads a whole input into memory once: a file, a pipe, a FIFO, a terminal,
// /dev/stdin or "-" (standard input), so that what is loaded and what is
// checked are the same bytes.
#ifndef QEL_TOOLS_INPUT_READER_H
#define QEL_TOOLS_INPUT_READER_H

#include <string>

namespace QEL {
namespace configtool {

class InputReader {
public:
    // The name the messages use for `operand`: "-" is "(standard input)".
    static std::string DisplayName(const std::string& operand);

    // Reads all of `operand` into `text`. False, with the system's reason
    // ("No such file or directory", "Is a directory"), when it cannot be
    // read to its end; `text` is then unspecified. Opening a FIFO waits for
    // its writer, as any reader of a named pipe does.
    static bool Read(const std::string& operand, std::string& text, std::string& reason);
};

}  // namespace configtool
}  // namespace QEL

#endif  // QEL_TOOLS_INPUT_READER_H
