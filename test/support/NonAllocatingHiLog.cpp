// A platform log that allocates nothing, for the test binary that makes
// allocations fail: each line is formatted on the stack, in the host log's
// shape ("<S> <DOMAIN>/<TAG>: <message>"), and kept in FixedLogLines. It
// stands in for the host log library, which that binary does not link.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "FixedLogLines.h"
#include "hilog/log.h"

namespace OHOS {
namespace HiviewDFX {
namespace {

constexpr char kPublicFlag[] = "{public}";
constexpr std::size_t kPublicFlagLength = sizeof(kPublicFlag) - 1;

int Emit(char severity, const HiLogLabel& label, const char* fmt, va_list args) {
    char format[512];
    std::size_t used = 0;
    for (const char* p = fmt; *p != '\0' && used + 1 < sizeof(format); ++p) {
        format[used++] = *p;
        if (*p == '%' && std::strncmp(p + 1, kPublicFlag, kPublicFlagLength) == 0) {
            p += kPublicFlagLength;
        }
    }
    format[used] = '\0';
    char line[QEL::test::FixedLogLines::kWidth];
    int head = std::snprintf(line, sizeof(line), "%c %X/%s: ", severity, label.domain, label.tag);
    if (head < 0 || static_cast<std::size_t>(head) >= sizeof(line)) {
        return -1;
    }
    const int body = std::vsnprintf(line + head, sizeof(line) - static_cast<std::size_t>(head), format, args);
    if (body < 0) {
        return -1;
    }
    const std::size_t length = std::strlen(line);
    QEL::test::FixedLogLines::Add(std::string_view(line, length));
    return static_cast<int>(length);
}

}  // namespace

int HiLog::Error(const HiLogLabel& label, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int result = Emit('E', label, fmt, args);
    va_end(args);
    return result;
}

int HiLog::Warn(const HiLogLabel& label, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int result = Emit('W', label, fmt, args);
    va_end(args);
    return result;
}

int HiLog::Info(const HiLogLabel& label, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int result = Emit('I', label, fmt, args);
    va_end(args);
    return result;
}

}  // namespace HiviewDFX
}  // namespace OHOS
