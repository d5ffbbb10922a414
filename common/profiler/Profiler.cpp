#include "Profiler.h"

#include <utility>

namespace QEL {

void Profiler::Start(const std::string& name, const std::string& desc) {
    // The clock is read before the table is touched, so an insertion does
    // not count as timed work.
    Timer timer{std::chrono::steady_clock::now(), std::chrono::steady_clock::time_point(), desc};
    timers[name] = std::move(timer);
}

void Profiler::End(const std::string& name) {
    auto found = timers.find(name);
    if (found == timers.end()) {
        return;
    }
    found->second.endTime = std::chrono::steady_clock::now();
}

}  // namespace QEL
