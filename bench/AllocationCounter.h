// Counts heap allocations and live heap bytes of the whole benchmark
// process, through a replaced global operator new and delete, and reads
// what glibc and the kernel say the process holds.
#ifndef QEL_BENCH_ALLOCATION_COUNTER_H
#define QEL_BENCH_ALLOCATION_COUNTER_H

#include <cstdint>

namespace QEL {
namespace bench {

struct AllocationSnapshot {
    int64_t allocations;
    int64_t liveBytes;      // usable sizes of the blocks not yet freed
    int64_t mallocInUse;    // glibc's mallinfo2: uordblks + hblkhd
    int64_t residentBytes;  // the resident set, from /proc/self/statm
};

AllocationSnapshot TakeAllocationSnapshot();

// Bytes held by what was made between two snapshots: the largest growth of
// the three ways of counting them.
int64_t HeldBytes(const AllocationSnapshot& before, const AllocationSnapshot& after);

}  // namespace bench
}  // namespace QEL

#endif  // QEL_BENCH_ALLOCATION_COUNTER_H
