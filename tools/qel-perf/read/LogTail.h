// Reads a log as it grows, as `tail -f` follows a file by name: standard
// input until its end, or a file from its start and then what is appended
// to it. A file that shrinks (truncated to be written anew) is read again
// from its start; when the name comes to stand for another file (the log
// rotated by rename, a new one made under the name), the old file is read
// to its end and the new one from its start. A file removed and not yet
// made again is waited for.
//
// Thread-safety: one thread at a time.
#ifndef QEL_TOOLS_LOG_TAIL_H
#define QEL_TOOLS_LOG_TAIL_H

#include <sys/types.h>

#include <string>

namespace QEL {
namespace perf {

class LogTail {
public:
    enum class Status {
        kData,     // bytes appended to the chunk
        kIdle,     // nothing new within the time given, or a signal came
        kRestart,  // the file was truncated or replaced: what follows is a new file's start
        kEnd,      // standard input ended
        kError,    // error() says what
    };

    // "-" for standard input.
    explicit LogTail(std::string path);
    ~LogTail();
    LogTail(const LogTail&) = delete;
    LogTail& operator=(const LogTail&) = delete;

    // False (error()) when the file cannot be opened.
    bool Open();
    // Waits at most `timeoutMs` for input and appends what came to `chunk`.
    Status Read(int timeoutMs, std::string& chunk);

    const std::string& error() const { return error_; }
    bool isStdin() const { return path_ == "-"; }

private:
    bool Reopen();

    const std::string path_;
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    off_t offset_ = 0;
    std::string error_;
};

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_LOG_TAIL_H
