#include "report/LogBins.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace QEL {
namespace perf {

LogBins LogBins::Spanning(int64_t low, int64_t high, size_t maxBins) {
    LogBins bins;
    if (high < 1) {
        return bins;
    }
    const int64_t first = std::max<int64_t>(low, 1);
    // Past the last value held; the largest value there is stays in the last bin.
    const int64_t end = high == std::numeric_limits<int64_t>::max() ? high : high + 1;
    const double step = std::log(static_cast<double>(end) / static_cast<double>(first)) / static_cast<double>(maxBins);
    bins.edges.push_back(first);
    for (size_t i = 1; i < maxBins && bins.edges.back() < end; ++i) {
        const double at = static_cast<double>(first) * std::exp(step * static_cast<double>(i));
        if (at >= static_cast<double>(end)) {
            break;
        }
        const int64_t edge = std::max(bins.edges.back() + 1, static_cast<int64_t>(std::llround(at)));
        if (edge >= end) {
            break;
        }
        bins.edges.push_back(edge);
    }
    bins.edges.push_back(end);
    bins.counts.assign(bins.edges.size() - 1, 0);
    return bins;
}

void LogBins::Count(const std::vector<int64_t>& durations) {
    for (const int64_t duration : durations) {
        if (duration < 1 || counts.empty()) {
            ++notPositive;
            continue;
        }
        const auto above = std::upper_bound(edges.begin(), edges.end(), duration);
        // Clamped: a value outside the span still counts, in the nearest bin.
        const size_t bin = above == edges.begin() ? 0 : static_cast<size_t>(above - edges.begin()) - 1;
        ++counts[std::min(bin, counts.size() - 1)];
    }
}

}  // namespace perf
}  // namespace QEL
