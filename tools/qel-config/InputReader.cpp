#include "InputReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

namespace QEL {
namespace configtool {
namespace {

constexpr size_t kFirstChunk = 65536;

// Reads `fd` to its end straight into `text`'s buffer: one copy of the
// bytes, sized once for a regular file. An errno value, 0 when done.
int ReadAll(int fd, std::string& text) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return errno;
    }
    size_t capacity = kFirstChunk;
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        if (static_cast<uintmax_t>(info.st_size) >= text.max_size()) {
            return EFBIG;
        }
        // One byte over, so that the end shows as a short read rather than
        // as a reason to grow.
        capacity = static_cast<size_t>(info.st_size) + 1;
    }
    try {
        text.resize(capacity);
        size_t filled = 0;
        while (true) {
            if (filled == text.size()) {
                text.resize(text.size() > text.max_size() / 2 ? text.max_size() : text.size() * 2);
            }
            const ssize_t got = ::read(fd, &text[filled], text.size() - filled);
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return errno;
            }
            if (got == 0) {
                break;
            }
            filled += static_cast<size_t>(got);
        }
        text.resize(filled);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    } catch (const std::length_error&) {
        return EFBIG;
    }
    return 0;
}

}  // namespace

std::string InputReader::DisplayName(const std::string& operand) {
    return operand == "-" ? "(standard input)" : operand;
}

bool InputReader::Read(const std::string& operand, std::string& text, std::string& reason) {
    int error = 0;
    if (operand == "-") {
        error = ReadAll(STDIN_FILENO, text);
    } else {
        int fd = -1;
        do {
            fd = ::open(operand.c_str(), O_RDONLY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            error = errno;
        } else {
            error = ReadAll(fd, text);
            ::close(fd);
        }
    }
    if (error != 0) {
        reason = std::strerror(error);
        return false;
    }
    return true;
}

}  // namespace configtool
}  // namespace QEL
