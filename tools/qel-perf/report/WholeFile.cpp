#include "report/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace QEL {
namespace perf {
namespace {

bool Fail(const std::string& path, const char* what, std::string& error) {
    const int why = errno;
    error = path + ": cannot " + what + ": " + std::strerror(why);
    return false;
}

}  // namespace

int MakeTemporaryBeside(const std::string& path, std::string& temporary, std::string& error) {
    const std::string pattern = path + ".tmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    std::string made;
    made.reserve(pattern.size());  // so that nothing can fail once the file is made
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        Fail(path, "create a file beside it", error);
        return -1;
    }
    made.assign(name.data());
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, 0666 & ~mask) != 0) {
        const int why = errno;
        ::close(fd);
        ::unlink(made.c_str());
        errno = why;
        Fail(path, "write", error);
        return -1;
    }
    temporary.swap(made);
    return fd;
}

WholeFile::WholeFile(std::string path) : path_(std::move(path)) {}

WholeFile::~WholeFile() {
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
    }
}

bool WholeFile::Write(std::string_view text, std::string& error) {
    const int fd = MakeTemporaryBeside(path_, temporary_, error);
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            const int why = written == 0 ? EIO : errno;
            ::close(fd);
            errno = why;
            return Fail(path_, "write", error);
        }
        done += static_cast<size_t>(written);
    }
    if (::close(fd) != 0) {
        return Fail(path_, "write", error);
    }
    return true;
}

bool WholeFile::Replace(std::string& error) {
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        return Fail(path_, "replace", error);
    }
    temporary_.clear();
    return true;
}

bool WriteWholeFile(const std::string& path, std::string_view text, std::string& error) {
    WholeFile file(path);
    return file.Write(text, error) && file.Replace(error);
}

}  // namespace perf
}  // namespace QEL
