// The four process-wide perf switches.
//
//   perfOpen   (false)  only reported to callers, by IsPerPointerOpen
//   perfTrace  (false)  an Info line for every point as it is marked
//   perfInfo   (false)  at each FinishOneCall, a summary line and every point held
//   perfStat   (true)   per-key statistics at each FinishOneCall, printed when the
//                       perf pointer is destroyed
//
// The block holds these values from the moment the process starts: it is
// constant-initialised, so readers go straight to the members. The library
// itself never writes them; LoadConfig names the property keys of the four
// switches but changes none. A switch decides whether its output runs; the
// lines it writes also need log level 2 (see QELLog.h).
//
// The object is a function-local static defined in this header with default
// visibility, so every module of the process shares the same switches.
//
// Thread-safety: plain bools without synchronisation. Reading from any
// thread is safe while nobody writes them; a caller that writes one must do
// so while no perf pointer is in use on another thread.
#ifndef QEL_PERF_POINTER_CONFIG_H
#define QEL_PERF_POINTER_CONFIG_H

#include "QELExport.h"

namespace QEL {

class QEL_EXPORT PerfPointerConfig {
public:
    constexpr PerfPointerConfig() = default;
    PerfPointerConfig(const PerfPointerConfig&) = delete;
    PerfPointerConfig& operator=(const PerfPointerConfig&) = delete;

    static PerfPointerConfig& Instance() {
        static PerfPointerConfig perfPointerConfig;
        return perfPointerConfig;
    }

    // Passes the keys "qel.perf.open", "qel.perf.trace", "qel.perf.info" and
    // "qel.perf.stat" to the property reader, which leaves every switch as it
    // is.
    void LoadConfig();

    bool perfOpen = false;
    bool perfTrace = false;
    bool perfInfo = false;
    bool perfStat = true;
};

// The current perfOpen switch.
QEL_EXPORT bool IsPerPointerOpen();

}  // namespace QEL

#endif  // QEL_PERF_POINTER_CONFIG_H
