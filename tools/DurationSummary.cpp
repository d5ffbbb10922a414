/*
 * Condenses a list of durations into count, extremes, nearest-rank percentiles, total and mean; an
 * empty list gives a default summary.
 */
#include "DurationSummary.h"

#include <algorithm>

namespace QEL {
namespace perf {

// Needs a sorted list that is not empty.
int64_t NearestRank(const std::vector<int64_t>& sorted, unsigned percent) {
    const uint64_t n = sorted.size();
    // Rounds up: 90 percent of 12 values is rank (1080 + 99) / 100 = 11, so index 10. The minimum
    // of 1 keeps percent 0 from giving index -1.
    const uint64_t rank = std::max<uint64_t>(1, (percent * n + 99) / 100);
    return sorted[rank - 1];
}

DurationSummary Summarize(std::vector<int64_t> durations) {
    DurationSummary summary;
    if (durations.empty()) {
        return summary;
    }
    std::sort(durations.begin(), durations.end());
    summary.count = durations.size();
    summary.min = durations.front();
    summary.max = durations.back();
    summary.p50 = NearestRank(durations, 50);
    summary.p90 = NearestRank(durations, 90);
    summary.p99 = NearestRank(durations, 99);
    // Costs are wrapping clock differences; so is their sum, as the
    // library's own statistics keep it.
    uint64_t total = 0;
    // Kept apart from the wrapping total, so a total that overflows does not distort the mean.
    long double sum = 0;
    for (const int64_t duration : durations) {
        total += static_cast<uint64_t>(duration);
        sum += duration;
    }
    summary.total = static_cast<int64_t>(total);
    summary.mean = static_cast<double>(sum / static_cast<long double>(durations.size()));
    return summary;
}

}  // namespace perf
}  // namespace QEL
