// Host stand-in for the platform log service.
//
// On the device the library logs through the platform's HiLog; on a build
// host this small layer takes its place with the same call shape, so the
// library's sources build unchanged against either. Each call writes exactly
// one line to standard error, in one write:
//
//   <S> <DOMAIN>/<TAG>: <message>
//
// where S is E, W or I, DOMAIN is the label's domain in upper-case hex and
// the message is the printf expansion of the format with every "{public}"
// privacy flag removed (the host has nothing to keep private).
//
// Thread-safety: every function may be called from any thread at any time.
#ifndef QEL_HOST_HILOG_LOG_H
#define QEL_HOST_HILOG_LOG_H

enum LogType : int {
    LOG_APP = 0,
    LOG_CORE = 3,
};

namespace OHOS {
namespace HiviewDFX {

struct HiLogLabel {
    LogType type;
    unsigned int domain;
    const char* tag;
};

class __attribute__((visibility("default"))) HiLog {
public:
    HiLog() = delete;

    // The result is the number of bytes written, or -1 when nothing was (a
    // line that cannot be built for want of memory is dropped, not thrown).
    static int Error(const HiLogLabel& label, const char* fmt, ...);
    static int Warn(const HiLogLabel& label, const char* fmt, ...);
    static int Info(const HiLogLabel& label, const char* fmt, ...);
};

}  // namespace HiviewDFX
}  // namespace OHOS

#endif  // QEL_HOST_HILOG_LOG_H
