#include "profiler/SystraceMarker.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "QELLog.h"
#include "properties.h"

namespace QEL {
namespace {

constexpr const char* kSwitchKey = "debug.qel.systrace";
constexpr const char* kInstanceKey = "debug.qel.systrace.instance";

// strerror_r is the GNU one (returns the text) with glibc and the POSIX one
// (fills the buffer, returns 0) with musl; both are thread-safe.
[[maybe_unused]] const char* ErrorTextOf(const char* text, const char* /*buffer*/) {
    return text;
}
[[maybe_unused]] const char* ErrorTextOf(int result, const char* buffer) {
    return result == 0 ? buffer : "unknown error";
}
const char* ErrorText(int error, char* buffer, size_t size) {
    return ErrorTextOf(::strerror_r(error, buffer, size), buffer);
}

// An instance is one directory below instances/: a name, not a path.
bool IsInstanceName(std::string_view name) {
    return name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

char KindOf(PerfPointType type) {
    switch (type) {
        case PerfPointType::START:
            return 'S';
        case PerfPointType::END:
            return 'F';
        default:
            return 'I';
    }
}

// The process id that markers carry: read when the file is opened and again
// in a child after fork, so no marker pays for a system call of its own.
std::atomic<int> markerPid{0};

void TakeChildPid() {
    markerPid.store(::getpid(), std::memory_order_relaxed);
}

// Decimal digits of `value` into `out` (room for 10); returns their count.
size_t Digits(uint32_t value, char* out) {
    char reversed[10];
    size_t count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (size_t i = 0; i < count; ++i) {
        out[i] = reversed[count - 1 - i];
    }
    return count;
}

size_t Append(char* line, size_t used, std::string_view text, size_t limit) {
    const size_t length = std::min(text.size(), limit - used);
    std::memcpy(line + used, text.data(), length);
    return used + length;
}

}  // namespace

bool SystraceMarker::TracefsMountPoint(std::string_view line, char* dir, size_t size) {
    const size_t dirStart = line.find(' ');
    const size_t dirEnd = dirStart == std::string_view::npos ? dirStart : line.find(' ', dirStart + 1);
    if (dirEnd == std::string_view::npos || line.substr(dirEnd + 1).substr(0, 8) != "tracefs ") {
        return false;
    }
    const std::string_view escaped = line.substr(dirStart + 1, dirEnd - dirStart - 1);
    size_t used = 0;
    for (size_t i = 0; i < escaped.size(); ++i) {
        char c = escaped[i];
        if (c == '\\' && i + 3 < escaped.size() && escaped[i + 1] >= '0' && escaped[i + 1] <= '3') {
            c = static_cast<char>((escaped[i + 1] - '0') * 64 + (escaped[i + 2] - '0') * 8 + (escaped[i + 3] - '0'));
            i += 3;
        }
        if (used + 1 >= size) {
            return false;
        }
        dir[used++] = c;
    }
    dir[used] = '\0';
    return true;
}

namespace {

// The first tracefs mount point in /proc/mounts. Read through a buffer on
// the stack: opening markers allocates nothing.
bool FindTracefs(char* dir, size_t size) {
    const int fd = ::open("/proc/mounts", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buffer[4096];
    size_t held = 0;
    bool skipping = false;  // the rest of a line longer than the buffer
    bool found = false;
    while (!found) {
        const ssize_t got = ::read(fd, buffer + held, sizeof(buffer) - held);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        held += static_cast<size_t>(got);
        size_t begin = 0;
        for (const char* end = nullptr;
             !found && (end = static_cast<const char*>(std::memchr(buffer + begin, '\n', held - begin))) != nullptr;) {
            const size_t length = static_cast<size_t>(end - (buffer + begin));
            found = !skipping && SystraceMarker::TracefsMountPoint(std::string_view(buffer + begin, length), dir, size);
            skipping = false;
            begin += length + 1;
        }
        std::memmove(buffer, buffer + begin, held - begin);
        held -= begin;
        if (held == sizeof(buffer)) {
            held = 0;
            skipping = true;
        }
    }
    ::close(fd);
    return found;
}

}  // namespace

bool SystraceMarker::FindMarkerPath(std::string_view instance, char* path, size_t size, const char*& why) {
    char dir[kMaxPath];
    if (!FindTracefs(dir, sizeof(dir))) {
        why = "no tracefs mount in /proc/mounts";
        return false;
    }
    int length = 0;
    if (instance.empty()) {
        length = ::snprintf(path, size, "%s/trace_marker", dir);
    } else {
        length = ::snprintf(path, size, "%s/instances/%.*s/trace_marker", dir, static_cast<int>(instance.size()),
                            instance.data());
    }
    if (length < 0 || static_cast<size_t>(length) >= size) {
        why = "the marker file's path is too long";
        return false;
    }
    return true;
}

size_t SystraceMarker::FormatLine(char* line, std::string_view module, std::string_view point, PerfPointType type,
                                  uint32_t ppId, int pid) {
    char head[16] = {KindOf(type), '|'};
    size_t headLength = 2 + Digits(static_cast<uint32_t>(pid), head + 2);
    head[headLength++] = '|';
    // The cookie always fits: the name gives way.
    char cookie[16] = {'|'};
    const size_t cookieLength = 1 + Digits(ppId, cookie + 1);
    const size_t nameLimit = kMaxLine - cookieLength;
    size_t used = Append(line, 0, std::string_view(head, headLength), nameLimit);
    used = Append(line, used, module, nameLimit);
    used = Append(line, used, ".", nameLimit);
    used = Append(line, used, point, nameLimit);
    return Append(line, used, std::string_view(cookie, cookieLength), kMaxLine);
}

SystraceMarker::SystraceMarker() {
    char instance[PROP_VALUE_MAX] = {};
    const int instanceLength = property_get(kInstanceKey, instance, nullptr);
    const std::string_view name(instance, instanceLength > 0 ? static_cast<size_t>(instanceLength) : 0);
    if (!IsInstanceName(name)) {
        QEL_LOGW("systrace markers off: %{public}s \"%{public}s\" is not an instance name", kInstanceKey, instance);
        return;
    }
    const char* why = nullptr;
    if (!FindMarkerPath(name, path_, sizeof(path_), why)) {
        QEL_LOGW("systrace markers off: %{public}s", why);
        return;
    }
    fd_ = ::open(path_, O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) {
        char text[128];
        QEL_LOGW("systrace markers off: cannot open %{public}s: %{public}s", path_,
                 ErrorText(errno, text, sizeof(text)));
        return;
    }
    markerPid.store(::getpid(), std::memory_order_relaxed);
    ::pthread_atfork(nullptr, nullptr, TakeChildPid);
    usable_.store(true);
}

SystraceMarker* SystraceMarker::ForNewPerfPointer() {
    char value[PROP_VALUE_MAX] = {};
    if (property_get(kSwitchKey, value, nullptr) != 1 || value[0] != '1') {
        return nullptr;
    }
    // Made, and the file opened, by the first perf pointer that asks; it
    // stays open until the process ends, for perf pointers of any thread.
    static SystraceMarker marker;
    return marker.usable_.load(std::memory_order_relaxed) ? &marker : nullptr;
}

void SystraceMarker::Write(std::string_view module, std::string_view point, PerfPointType type,
                           uint32_t ppId) noexcept {
    if (!usable_.load(std::memory_order_relaxed)) {
        return;
    }
    char line[kMaxLine];
    const size_t used = FormatLine(line, module, point, type, ppId, markerPid.load(std::memory_order_relaxed));

    ssize_t written = 0;
    do {
        written = ::write(fd_, line, used);
    } while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(used)) {
        return;
    }
    const int error = written < 0 ? errno : EIO;
    // Only the thread that stops markers says so.
    if (usable_.exchange(false)) {
        char text[128];
        // The point is kept already, so nothing may escape: the log drops a
        // line it cannot build, and whatever else the platform's log (or a
        // sink a host program set) throws is dropped here.
        try {
            // The kernel refuses a marker with EBADF while the buffer is not
            // recording.
            QEL_LOGW("systrace markers off: write to %{public}s failed: %{public}s%{public}s", path_,
                     ErrorText(error, text, sizeof(text)), error == EBADF ? " (is tracing on in that buffer?)" : "");
        } catch (...) {
        }
    }
}

}  // namespace QEL
