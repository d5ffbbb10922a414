#include "report/RunSample.h"

#include <algorithm>

namespace QEL {
namespace perf {

std::vector<RunPoint> SampleRun(const std::vector<uint64_t>& starts, const std::vector<int64_t>& durations,
                                uint64_t first, uint64_t last, size_t buckets) {
    std::vector<RunPoint> points;
    if (starts.size() != durations.size() || buckets == 0) {
        return points;
    }
    const auto byStart = [](const RunPoint& a, const RunPoint& b) { return a.start < b.start; };
    if (durations.size() <= 2 * buckets) {
        points.reserve(durations.size());
        for (size_t i = 0; i < durations.size(); ++i) {
            points.push_back({starts[i], durations[i]});
        }
        std::stable_sort(points.begin(), points.end(), byStart);
        return points;
    }
    // Per bucket the index of its slowest and fastest span; the earliest
    // start wins a tie, so the sample does not hang on the order of pairing.
    constexpr size_t kNone = static_cast<size_t>(-1);
    std::vector<size_t> slowest(buckets, kNone);
    std::vector<size_t> fastest(buckets, kNone);
    const uint64_t span = last > first ? last - first : 0;
    for (size_t i = 0; i < durations.size(); ++i) {
        const uint64_t offset = starts[i] > first ? std::min(starts[i] - first, span) : 0;
        const size_t bucket =
            span == 0 ? 0
                      : std::min(buckets - 1, static_cast<size_t>(static_cast<long double>(offset) * buckets / span));
        const auto better = [&](size_t held, bool slow) {
            if (held == kNone) {
                return true;
            }
            if (durations[i] != durations[held]) {
                return slow ? durations[i] > durations[held] : durations[i] < durations[held];
            }
            return starts[i] < starts[held];
        };
        if (better(slowest[bucket], true)) {
            slowest[bucket] = i;
        }
        if (better(fastest[bucket], false)) {
            fastest[bucket] = i;
        }
    }
    for (size_t bucket = 0; bucket < buckets; ++bucket) {
        if (slowest[bucket] == kNone) {
            continue;
        }
        size_t a = fastest[bucket];
        size_t b = slowest[bucket];
        if (starts[b] < starts[a]) {
            std::swap(a, b);
        }
        points.push_back({starts[a], durations[a]});
        if (b != a) {
            points.push_back({starts[b], durations[b]});
        }
    }
    return points;
}

}  // namespace perf
}  // namespace QEL
