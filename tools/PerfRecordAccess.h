// The one place where qel-perf reads records back out of the library's
// record group, so a change of how the group stores them is met here alone.
#ifndef QEL_TOOLS_PERF_RECORD_ACCESS_H
#define QEL_TOOLS_PERF_RECORD_ACCESS_H

#include <cstddef>

#include "profiler/PerfPointData.h"

namespace QEL {
namespace perf {

inline size_t RecordCount(const PerfPointRecordGroup& group) {
    return group.records.size();
}

// Callers bind the result with `const auto&`, so a record handed out by
// value would do as well; it stays valid until the group changes.
inline const PerfPointRecord& RecordAt(const PerfPointRecordGroup& group, size_t index) {
    return *group.records[index];
}

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_PERF_RECORD_ACCESS_H
