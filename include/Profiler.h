// A table of named timers on the monotonic clock.
//
//   QEL::Profiler profiler;
//   profiler.Start("load", "deploy.json");
//   ...
//   profiler.End("load");
//   const QEL::Timer& t = profiler.timers.at("load");
//   auto elapsed = t.endTime - t.startTime;
//
// Start (re)starts a timer: it replaces the start time and description and
// clears the end time. End stamps the end time of a started timer and does
// nothing for a name never started. Names compare byte for byte. The
// Profiler logs nothing and reads no switch.
//
// Ownership: a plain object owned by its caller; it owns its table.
//
// Thread-safety: one thread at a time; distinct objects may be used
// concurrently.
#ifndef QEL_PROFILER_H
#define QEL_PROFILER_H

#include <chrono>
#include <string>
#include <unordered_map>

#include "QELExport.h"

namespace QEL {

struct Timer {
    std::chrono::steady_clock::time_point startTime;
    // The clock's zero point while the timer has not been ended.
    std::chrono::steady_clock::time_point endTime;
    std::string desc;
};

class QEL_EXPORT Profiler {
public:
    void Start(const std::string& name, const std::string& desc);
    void End(const std::string& name);

    std::unordered_map<std::string, Timer> timers;
};

}  // namespace QEL

#endif  // QEL_PROFILER_H
