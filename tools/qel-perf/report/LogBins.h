// A key's durations counted in a bounded number of bins of equal width on
// a logarithmic time axis, for the report's distribution charts.
//
// The bins run from the smallest duration (1 us when that is below) to the largest,
// each at least 1 us wide (durations are whole microseconds), so a key of
// any spread draws at most `maxBins` bars. Durations of 0 or below (spans
// of no cost, clocks that stepped back) have no place on the axis and are
// counted apart. Every duration is counted once: the counts add up to the
// key's count.
#ifndef QEL_TOOLS_PERF_REPORT_LOG_BINS_H
#define QEL_TOOLS_PERF_REPORT_LOG_BINS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace QEL {
namespace perf {

struct LogBins {
    // Bin i holds [edges[i], edges[i + 1]); ascending, from 1 up.
    std::vector<int64_t> edges;
    std::vector<uint64_t> counts;  // one fewer than edges
    uint64_t notPositive = 0;      // durations of 0 or below

    // Bins for durations from `low` to `high`, both held; none when
    // `high` is below 1. `maxBins` at least 1.
    static LogBins Spanning(int64_t low, int64_t high, size_t maxBins);

    // Counts each of `durations`, which must lie within what the bins
    // span (or be 0 or below).
    void Count(const std::vector<int64_t>& durations);
};

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_PERF_REPORT_LOG_BINS_H
