#include "report/LogBins.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>
#include <vector>

namespace QEL {
namespace perf {
namespace {

TEST(LogBinsTest, BoundedBinsThatCountEveryDuration) {
    struct Case {
        const char* name;
        std::vector<int64_t> durations;
        size_t maxBins;
    };
    std::vector<int64_t> wide;
    for (int64_t v = 1; v <= 10000000; v = v * 3 + 1) {
        wide.insert(wide.end(), 3, v);
    }
    const std::vector<Case> cases = {
        {"one value", {42}, 60},
        {"narrow: a bin per microsecond", {100, 101, 103, 105}, 60},
        {"seven decades in few bins", wide, 10},
        {"zero and below apart", {-5, 0, 0, 7, 9000}, 60},
        {"only below one", {-3, 0}, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [low, high] = std::minmax_element(c.durations.begin(), c.durations.end());
        LogBins bins = LogBins::Spanning(*low, *high, c.maxBins);
        bins.Count(c.durations);
        const uint64_t notPositive = static_cast<uint64_t>(
            std::count_if(c.durations.begin(), c.durations.end(), [](int64_t d) { return d < 1; }));
        EXPECT_EQ(bins.notPositive, notPositive);
        EXPECT_EQ(std::accumulate(bins.counts.begin(), bins.counts.end(), uint64_t{0}) + bins.notPositive,
                  c.durations.size());
        if (*high < 1) {
            EXPECT_TRUE(bins.counts.empty());
            continue;
        }
        ASSERT_EQ(bins.counts.size() + 1, bins.edges.size());
        EXPECT_LE(bins.counts.size(), c.maxBins);
        EXPECT_EQ(bins.edges.front(), std::max<int64_t>(1, *low));
        EXPECT_EQ(bins.edges.back(), *high + 1);
        EXPECT_TRUE(std::adjacent_find(bins.edges.begin(), bins.edges.end(), std::greater_equal<int64_t>()) ==
                    bins.edges.end());
        // Each duration in the bin whose edges hold it.
        for (const int64_t d : c.durations) {
            if (d < 1) {
                continue;
            }
            const size_t bin =
                static_cast<size_t>(std::upper_bound(bins.edges.begin(), bins.edges.end(), d) - bins.edges.begin()) - 1;
            EXPECT_GT(bins.counts[bin], 0u) << d;
        }
    }
    // The largest duration there is (a damaged clock) stays in the last bin.
    LogBins huge = LogBins::Spanning(1, INT64_MAX, 60);
    huge.Count({1, INT64_MAX, INT64_MAX - 1});
    EXPECT_LE(huge.counts.size(), 60u);
    EXPECT_EQ(huge.counts.back(), 2u);
    EXPECT_EQ(huge.counts.front(), 1u);

    // Equal widths on the log axis: the first and the last of many bins
    // differ by no more than rounding to whole microseconds allows.
    const LogBins even = LogBins::Spanning(1000, 999999, 30);
    ASSERT_EQ(even.counts.size(), 30u);
    const double first = std::log(double(even.edges[1]) / double(even.edges[0]));
    const double last = std::log(double(even.edges[30]) / double(even.edges[29]));
    EXPECT_NEAR(first, last, 0.01);
}

}  // namespace
}  // namespace perf
}  // namespace QEL
