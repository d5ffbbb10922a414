#include "report/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace QEL {
namespace perf {
namespace {

// Removes the temporary file unless it took the name, also when an
// exception passes.
class Temporary {
public:
    explicit Temporary(std::vector<char>& path) : path_(path) {}
    ~Temporary() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (made_ && !kept_) {
            ::unlink(path_.data());
        }
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    bool Make() {
        fd_ = ::mkstemp(path_.data());
        made_ = fd_ >= 0;
        return made_;
    }
    int fd() const { return fd_; }
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }
    void Keep() { kept_ = true; }

private:
    std::vector<char>& path_;
    int fd_ = -1;
    bool made_ = false;
    bool kept_ = false;
};

}  // namespace

bool WriteWholeFile(const std::string& path, std::string_view text, std::string& error) {
    const std::string pattern = path + ".tmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    Temporary temporary(name);
    const auto fail = [&](const char* what) {
        const int why = errno;
        error = path + ": cannot " + what + ": " + std::strerror(why);
        return false;
    };
    if (!temporary.Make()) {
        return fail("create a file beside it");
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(temporary.fd(), 0666 & ~mask) != 0) {
        return fail("write");
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(temporary.fd(), text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            errno = written == 0 ? EIO : errno;
            return fail("write");
        }
        done += static_cast<size_t>(written);
    }
    if (!temporary.Close()) {
        return fail("write");
    }
    if (::rename(name.data(), path.c_str()) != 0) {
        return fail("replace");
    }
    temporary.Keep();
    return true;
}

}  // namespace perf
}  // namespace QEL
