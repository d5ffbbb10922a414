// Reads a file's lines in large blocks, handing each out as a view into the
// reader's buffer (without its "\n"); a last line without "\n" counts too.
#ifndef QEL_TOOLS_LOG_LINE_READER_H
#define QEL_TOOLS_LOG_LINE_READER_H

#include <cstdio>
#include <string_view>
#include <vector>

namespace QEL {
namespace perf {

class LogLineReader {
public:
    // Does not take ownership of `file`.
    explicit LogLineReader(std::FILE* file);
    LogLineReader(const LogLineReader&) = delete;
    LogLineReader& operator=(const LogLineReader&) = delete;

    // The next line, valid until the next call; false at the end or on a
    // read error (see failed()).
    bool Next(std::string_view& line);

    bool failed() const { return failed_; }

private:
    bool Fill();

    std::FILE* file_;
    std::vector<char> buffer_;
    size_t begin_ = 0;  // first byte not handed out yet
    size_t end_ = 0;    // end of the bytes read
    bool eof_ = false;
    bool failed_ = false;
};

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_LOG_LINE_READER_H
