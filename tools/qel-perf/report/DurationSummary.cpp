#include "report/DurationSummary.h"

#include <algorithm>

namespace QEL {
namespace perf {

namespace {

size_t RankIndex(size_t count, unsigned percent) {
    return std::max<uint64_t>(1, (percent * static_cast<uint64_t>(count) + 99) / 100) - 1;
}

}  // namespace

int64_t NearestRank(const std::vector<int64_t>& sorted, unsigned percent) {
    return sorted[RankIndex(sorted.size(), percent)];
}

DurationSummary Summarize(std::vector<int64_t> durations) {
    DurationSummary summary;
    if (durations.empty()) {
        return summary;
    }
    // Three selections, each in the part above the one before, cost less
    // than a sort of millions of durations.
    summary.count = durations.size();
    const auto [min, max] = std::minmax_element(durations.begin(), durations.end());
    summary.min = *min;
    summary.max = *max;
    auto from = durations.begin();
    for (const auto& [percent, value] :
         {std::make_pair(50u, &summary.p50), std::make_pair(90u, &summary.p90), std::make_pair(99u, &summary.p99)}) {
        const auto at = durations.begin() + static_cast<std::ptrdiff_t>(RankIndex(durations.size(), percent));
        std::nth_element(from, at, durations.end());
        *value = *at;
        from = at;
    }
    // Costs are wrapping clock differences; so is their sum, as the
    // library's own statistics keep it.
    uint64_t total = 0;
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
