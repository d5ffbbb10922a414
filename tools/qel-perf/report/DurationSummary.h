// Count, extremes, nearest-rank percentiles, mean and total of a set of
// durations.
//
// The p-th percentile is the smallest value with at least p percent of the
// values at or below it: the value at rank ceil(p * n / 100) of the sorted
// values (rank 1 is the smallest).
#ifndef QEL_TOOLS_DURATION_SUMMARY_H
#define QEL_TOOLS_DURATION_SUMMARY_H

#include <cstdint>
#include <vector>

namespace QEL {
namespace perf {

struct DurationSummary {
    uint64_t count = 0;
    int64_t min = 0;
    int64_t p50 = 0;
    int64_t p90 = 0;
    int64_t p99 = 0;
    int64_t max = 0;
    double mean = 0;
    int64_t total = 0;
};

// `sorted` ascending and not empty; `percent` in 1..100.
int64_t NearestRank(const std::vector<int64_t>& sorted, unsigned percent);

// All zero for no durations.
DurationSummary Summarize(std::vector<int64_t> durations);

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_DURATION_SUMMARY_H
