// Reads a log as it grows, as `tail -F` follows a file by name: standard
// input until its end, or a file from its start and then what is appended
// to it. A file that does not exist yet is waited for. A file truncated to
// be written anew is read again from its start: it is taken for truncated
// when it is shorter than what was read of it, or when its first bytes (up
// to kHeadBytes) are no longer those read, so a file truncated and grown
// again past the offset read between two looks is told too, unless its new
// first kHeadBytes bytes are the old ones. When the name comes to stand for
// another file (the log rotated by rename, a new one made under the name),
// the old file is read to its end and the new one from its start. A file
// removed and not yet made again is waited for.
//
// Thread-safety: one thread at a time.
#ifndef QEL_TOOLS_LOG_TAIL_H
#define QEL_TOOLS_LOG_TAIL_H

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace QEL {
namespace perf {

class LogTail {
public:
    enum class Status {
        kData,       // bytes appended to the chunk
        kIdle,       // nothing new within the time given, or a signal came
        kTruncated,  // the file was truncated: what follows is its new start
        kReplaced,   // the name stands for another file: what follows is that file's start
        kEnd,        // standard input ended
        kError,      // error() says what
    };

    // The first bytes of a file kept to tell it truncated and grown again.
    static constexpr size_t kHeadBytes = 4096;

    // "-" for standard input.
    explicit LogTail(std::string path);
    ~LogTail();
    LogTail(const LogTail&) = delete;
    LogTail& operator=(const LogTail&) = delete;

    // False (error()) when the file cannot be opened; a file that does not
    // exist is waited for (waiting()).
    bool Open();
    // Waits at most `timeoutMs` for input and appends what came to `chunk`.
    Status Read(int timeoutMs, std::string& chunk);

    const std::string& error() const { return error_; }
    bool isStdin() const { return path_ == "-"; }
    // The file does not exist yet: Read looks for it at every call.
    bool waiting() const { return fd_ < 0 && !isStdin(); }

private:
    bool Reopen();
    // Whether the open file was truncated since it was read.
    bool Truncated();
    void Idle(int timeoutMs);

    const std::string path_;
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool regular_ = false;  // a regular file, whose size and first bytes are looked at
    off_t offset_ = 0;
    std::string head_;  // the first bytes read, up to kHeadBytes
    std::string error_;
};

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_LOG_TAIL_H
