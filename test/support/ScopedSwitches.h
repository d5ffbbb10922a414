// Sets the four perf switches for one test and puts the old values back.
#ifndef QEL_TEST_SUPPORT_SCOPED_SWITCHES_H
#define QEL_TEST_SUPPORT_SCOPED_SWITCHES_H

#include "PerfPointerConfig.h"

namespace QEL {
namespace test {

// Overrides the switches in the shared PerfPointerConfig instance while a ScopedSwitches object
// lives. The constructor must read the current values into saved_ before Apply overwrites them,
// and the destructor passes saved_ to the same Apply. Nested objects must end in reverse order, or
// an outer object's values stay behind.
struct Switches {
    bool open = false;
    bool trace = false;
    bool info = false;
    bool stat = true;
};

class ScopedSwitches {
public:
    explicit ScopedSwitches(const Switches& switches) {
        PerfPointerConfig& config = PerfPointerConfig::Instance();
        // The values are matched by position, so they must follow the field order of Switches.
        saved_ = {config.perfOpen, config.perfTrace, config.perfInfo, config.perfStat};
        Apply(switches);
    }
    ~ScopedSwitches() { Apply(saved_); }
    ScopedSwitches(const ScopedSwitches&) = delete;
    ScopedSwitches& operator=(const ScopedSwitches&) = delete;

private:
    static void Apply(const Switches& switches) {
        PerfPointerConfig& config = PerfPointerConfig::Instance();
        config.perfOpen = switches.open;
        config.perfTrace = switches.trace;
        config.perfInfo = switches.info;
        config.perfStat = switches.stat;
    }

    Switches saved_;
};

}  // namespace test
}  // namespace QEL

#endif  // QEL_TEST_SUPPORT_SCOPED_SWITCHES_H
