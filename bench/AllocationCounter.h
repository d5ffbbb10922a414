// Counts heap allocations and live heap bytes of the whole benchmark
// process, through a replaced global operator new and delete.
#ifndef QEL_BENCH_ALLOCATION_COUNTER_H
#define QEL_BENCH_ALLOCATION_COUNTER_H

#include <cstdint>

namespace QEL {
namespace bench {

struct AllocationSnapshot {
    int64_t allocations;
    int64_t liveBytes;  // usable sizes of the blocks not yet freed
};

AllocationSnapshot TakeAllocationSnapshot();

}  // namespace bench
}  // namespace QEL

#endif  // QEL_BENCH_ALLOCATION_COUNTER_H
