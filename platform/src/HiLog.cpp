/*
 * Turns a printf-style log call into one text line and hands it to the installed sink or, without
 * one, to standard error. The three severity calls differ only in their letter and share one path,
 * which strips privacy flags, formats the complete line in memory and only then takes the lock
 * guarding the sink.
 */
#include "hilog/log.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "hilog/host_log_sink.h"

namespace OHOS {
namespace HiviewDFX {
namespace {

constexpr char kPublicFlag[] = "{public}";
constexpr size_t kPublicFlagLength = sizeof(kPublicFlag) - 1;

// Being function-local, the mutex is constructed on first use, so logging from another file's
// static initialiser works.
std::mutex& SinkMutex() {
    static std::mutex mutex;
    return mutex;
}

HostLogSink& Sink() {
    static HostLogSink sink;
    return sink;
}

// printf knows no privacy flags: drop "{public}" where it follows a '%'.
std::string StripPrivacyFlags(const char* fmt) {
    std::string out;
    out.reserve(std::strlen(fmt));
    for (const char* p = fmt; *p != '\0'; ++p) {
        out.push_back(*p);
        if (*p != '%') {
            continue;
        }
        // Both characters of an escaped percent are consumed together, so the second cannot start
        // a conversion: "%%{public}" stays unchanged.
        if (p[1] == '%') {
            out.push_back('%');
            ++p;
            continue;
        }
        if (std::strncmp(p + 1, kPublicFlag, kPublicFlagLength) == 0) {
            // Leaves p on the closing brace, which the loop's increment then passes: "%{public}s"
            // becomes "%s".
            p += kPublicFlagLength;
        }
    }
    return out;
}

void WriteAll(const char* data, size_t length) {
    while (length > 0) {
        ssize_t written = ::write(STDERR_FILENO, data, length);
        if (written <= 0) {
            return;
        }
        // A write may accept only part of the data, so the next one resumes after the bytes taken.
        data += written;
        length -= static_cast<size_t>(written);
    }
}

int BuildAndWrite(char severity, const HiLogLabel& label, const char* fmt, va_list args) {
    char head[64];
    int headLength = std::snprintf(head, sizeof(head), "%c %X/", severity, label.domain);
    if (headLength < 0) {
        return -1;
    }
    std::string line(head, static_cast<size_t>(headLength));
    line += (label.tag != nullptr) ? label.tag : "";
    line += ": ";

    const std::string format = StripPrivacyFlags(fmt);
    // Measuring consumes a va_list, so it works on a copy and leaves args intact for the real
    // formatting.
    va_list measure;
    va_copy(measure, args);
    int messageLength = std::vsnprintf(nullptr, 0, format.c_str(), measure);
    va_end(measure);
    if (messageLength < 0) {
        return -1;
    }
    const size_t prefixLength = line.size();
    // The extra byte takes vsnprintf's terminating NUL, which the newline then overwrites.
    line.resize(prefixLength + static_cast<size_t>(messageLength) + 1);
    std::vsnprintf(&line[prefixLength], static_cast<size_t>(messageLength) + 1, format.c_str(), args);
    line.back() = '\n';

    std::lock_guard<std::mutex> lock(SinkMutex());
    if (Sink()) {
        Sink()(std::string_view(line.data(), line.size() - 1));
    } else {
        WriteAll(line.data(), line.size());
    }
    return static_cast<int>(line.size());
}

// A line that cannot be built for want of memory is dropped, as the device
// log drops what it cannot take: the caller may be a destructor.
int Emit(char severity, const HiLogLabel& label, const char* fmt, va_list args) {
    if (fmt == nullptr) {
        return -1;
    }
    try {
        return BuildAndWrite(severity, label, fmt, args);
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

}  // namespace

HostLogSink SetHostLogSink(HostLogSink sink) {
    std::lock_guard<std::mutex> lock(SinkMutex());
    // After the swap the parameter holds the previous sink; waiting for the lock means no line is
    // still being delivered to it.
    std::swap(Sink(), sink);
    return sink;
}

int HiLog::Error(const HiLogLabel& label, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int result = Emit('E', label, fmt, args);
    va_end(args);
    return result;
}

int HiLog::Warn(const HiLogLabel& label, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int result = Emit('W', label, fmt, args);
    va_end(args);
    return result;
}

int HiLog::Info(const HiLogLabel& label, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int result = Emit('I', label, fmt, args);
    va_end(args);
    return result;
}

}  // namespace HiviewDFX
}  // namespace OHOS
