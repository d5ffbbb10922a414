#include "config/ReadWhole.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>

namespace QEL {
namespace {

constexpr size_t kFirstChunk = 4096;

// Makes `text` `size` bytes long. False, without touching `text`, when no
// string can be that long or the memory is not there; resize would throw.
bool Resize(std::string& text, size_t size) {
    if (size > text.max_size()) {
        return false;
    }
    try {
        text.resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

ReadWholeResult Unreadable(int error) {
    return {ReadWholeResult::Outcome::kUnreadable, error};
}

ReadWholeResult NoMemory() {
    return {ReadWholeResult::Outcome::kNoMemory, ENOMEM};
}

}  // namespace

ReadWholeResult ReadWhole(int fd, std::string& text) {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        // One byte over the size, so that the end of the file shows up as a
        // short read rather than as a reason to grow the buffer.
        if (static_cast<uintmax_t>(info.st_size) >= text.max_size()) {
            return Unreadable(EFBIG);  // no string can hold it
        }
        if (!Resize(text, static_cast<size_t>(info.st_size) + 1)) {
            return NoMemory();
        }
    }
    // The size is only a first guess: the file may grow or shrink while it
    // is read, and other kinds of file report none.
    size_t filled = 0;
    while (true) {
        if (filled == text.size()) {
            const size_t limit = text.max_size();
            if (filled == limit) {
                return Unreadable(EFBIG);
            }
            const size_t grown = filled < kFirstChunk ? kFirstChunk : (filled > limit / 2 ? limit : filled * 2);
            if (!Resize(text, grown)) {
                return NoMemory();
            }
        }
        const ssize_t got = ::read(fd, &text[filled], text.size() - filled);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Unreadable(errno);
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<size_t>(got);
    }
    text.resize(filled);
    return {ReadWholeResult::Outcome::kWhole, 0};
}

}  // namespace QEL
