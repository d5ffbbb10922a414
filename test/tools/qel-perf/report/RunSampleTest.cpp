#include "report/RunSample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace QEL {
namespace perf {
namespace {

TEST(RunSampleTest, AllWhenFewElseBoundedAndTheSlowestKept) {
    // Few: every span, by start.
    const std::vector<RunPoint> all = SampleRun({30, 10, 20}, {3, 1, 2}, 10, 30, 10);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].start, 10u);
    EXPECT_EQ(all[2].duration, 3);

    // Many: a million spans of a few microseconds, with outliers at places
    // a naive stride would step over.
    std::vector<uint64_t> starts;
    std::vector<int64_t> durations;
    uint64_t seed = 12345;
    for (uint64_t i = 0; i < 1000000; ++i) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        starts.push_back(1000000 + i * 7);
        durations.push_back(static_cast<int64_t>(10 + (seed >> 60)));
    }
    const std::vector<size_t> outliers = {1, 499999, 777777, 999998};
    for (const size_t at : outliers) {
        durations[at] = 5000 + static_cast<int64_t>(at % 100);
    }
    durations[123456] = -40;  // the clock stepped back: the fastest of its bucket
    const size_t buckets = 500;
    const std::vector<RunPoint> sample = SampleRun(starts, durations, starts.front(), starts.back(), buckets);
    EXPECT_LE(sample.size(), 2 * buckets);
    EXPECT_GE(sample.size(), buckets);
    EXPECT_TRUE(std::is_sorted(sample.begin(), sample.end(),
                               [](const RunPoint& a, const RunPoint& b) { return a.start < b.start; }));
    for (const size_t at : std::vector<size_t>{1, 499999, 777777, 999998, 123456}) {
        const bool drawn = std::any_of(sample.begin(), sample.end(), [&](const RunPoint& p) {
            return p.start == starts[at] && p.duration == durations[at];
        });
        EXPECT_TRUE(drawn) << at;
    }
    // Mismatched inputs draw nothing.
    EXPECT_TRUE(SampleRun({1, 2}, {1}, 1, 2, 10).empty());
}

}  // namespace
}  // namespace perf
}  // namespace QEL
