#include "PerfPointerConfig.h"

#include <type_traits>

#include "profiler/PropertyUtils.h"

namespace QEL {

// The switch block must need no run-time construction or teardown: it is
// read before and after anything else of the library runs.
static_assert(std::is_trivially_destructible_v<PerfPointerConfig>);

void PerfPointerConfig::LoadConfig() {
    PropertyUtils::ReadBoolValue("qel.perf.open", perfOpen, false);
    PropertyUtils::ReadBoolValue("qel.perf.trace", perfTrace, false);
    PropertyUtils::ReadBoolValue("qel.perf.info", perfInfo, false);
    PropertyUtils::ReadBoolValue("qel.perf.stat", perfStat, true);
}

bool IsPerPointerOpen() {
    return PerfPointerConfig::Instance().perfOpen;
}

}  // namespace QEL
