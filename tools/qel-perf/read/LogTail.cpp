#include "read/LogTail.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace QEL {
namespace perf {
namespace {

constexpr size_t kReadBytes = 1 << 16;
// How often a file at its end, or one not there yet, is looked at again.
constexpr int kPollMilliseconds = 50;

}  // namespace

LogTail::LogTail(std::string path) : path_(std::move(path)) {}

LogTail::~LogTail() {
    if (fd_ >= 0 && !isStdin()) {
        ::close(fd_);
    }
}

bool LogTail::Open() {
    if (isStdin()) {
        fd_ = STDIN_FILENO;
        return true;
    }
    if (!Reopen() && errno != ENOENT) {
        error_ = path_ + ": cannot open: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool LogTail::Reopen() {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
    device_ = status.st_dev;
    inode_ = status.st_ino;
    regular_ = S_ISREG(status.st_mode);
    offset_ = 0;
    head_.clear();
    return true;
}

bool LogTail::Truncated() {
    if (!regular_ || offset_ == 0) {
        return false;
    }
    struct stat open {};
    if (::fstat(fd_, &open) == 0 && open.st_size < offset_) {
        return true;
    }
    char first[kHeadBytes];
    const ssize_t got = ::pread(fd_, first, head_.size(), 0);
    return got >= 0 && (static_cast<size_t>(got) != head_.size() || head_.compare(0, head_.size(), first, got) != 0);
}

void LogTail::Idle(int timeoutMs) {
    ::poll(nullptr, 0, std::min(timeoutMs, kPollMilliseconds));
}

LogTail::Status LogTail::Read(int timeoutMs, std::string& chunk) {
    if (isStdin()) {
        pollfd input{fd_, POLLIN, 0};
        const int ready = ::poll(&input, 1, timeoutMs);
        if (ready <= 0) {
            if (ready < 0 && errno != EINTR) {
                error_ = std::string("stdin: cannot read: ") + std::strerror(errno);
                return Status::kError;
            }
            return Status::kIdle;
        }
    } else if (fd_ < 0) {
        if (!Reopen()) {
            if (errno != ENOENT) {
                error_ = path_ + ": cannot open: " + std::strerror(errno);
                return Status::kError;
            }
            Idle(timeoutMs);
            return Status::kIdle;
        }
    } else if (Truncated()) {
        if (::lseek(fd_, 0, SEEK_SET) == 0) {
            offset_ = 0;
            head_.clear();
            return Status::kTruncated;
        }
    }
    const size_t had = chunk.size();
    chunk.resize(had + kReadBytes);
    const ssize_t got = ::read(fd_, &chunk[had], kReadBytes);
    chunk.resize(had + (got > 0 ? static_cast<size_t>(got) : 0));
    if (got > 0) {
        if (!isStdin() && head_.size() < kHeadBytes && static_cast<size_t>(offset_) == head_.size()) {
            head_.append(chunk, had, std::min<size_t>(static_cast<size_t>(got), kHeadBytes - head_.size()));
        }
        offset_ += got;
        return Status::kData;
    }
    if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) {
            return Status::kIdle;
        }
        error_ = (isStdin() ? std::string("stdin") : path_) + ": cannot read: " + std::strerror(errno);
        return Status::kError;
    }
    if (isStdin()) {
        return Status::kEnd;
    }
    // At the end of the file: does the name now stand for another file?
    struct stat named {};
    if (::stat(path_.c_str(), &named) == 0 && (named.st_dev != device_ || named.st_ino != inode_)) {
        // What the old file got before the new one was made comes first.
        chunk.resize(had + kReadBytes);
        const ssize_t last = ::read(fd_, &chunk[had], kReadBytes);
        chunk.resize(had + (last > 0 ? static_cast<size_t>(last) : 0));
        if (last > 0) {
            offset_ += last;
            return Status::kData;
        }
        if (Reopen()) {
            return Status::kReplaced;
        }
    }
    Idle(timeoutMs);
    return Status::kIdle;
}

}  // namespace perf
}  // namespace QEL
