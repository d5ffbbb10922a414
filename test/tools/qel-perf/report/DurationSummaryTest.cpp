#include "report/DurationSummary.h"

#include <gtest/gtest.h>

#include <vector>

namespace QEL {
namespace perf {
namespace {

std::vector<int64_t> OneToHundredShuffled() {
    std::vector<int64_t> values;
    for (int64_t i = 0; i < 100; ++i) {
        values.push_back((i * 37) % 100 + 1);  // 37 is prime to 100: every value once, out of order
    }
    return values;
}

TEST(DurationSummaryTest, NearestRankPercentiles) {
    struct Case {
        const char* name;
        std::vector<int64_t> values;
        int64_t min, p50, p90, p99, max;
        double mean;
        int64_t total;
    };
    const std::vector<Case> cases = {
        {"one value", {42}, 42, 42, 42, 42, 42, 42.0, 42},
        {"two values", {20, 10}, 10, 10, 20, 20, 20, 15.0, 30},
        {"hundred values", OneToHundredShuffled(), 1, 50, 90, 99, 100, 50.5, 5050},
        {"ties", {5, 7, 5, 5}, 5, 5, 7, 7, 7, 5.5, 22},
        {"negative cost", {-4, 6}, -4, -4, 6, 6, 6, 1.0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DurationSummary s = Summarize(c.values);
        EXPECT_EQ(s.count, c.values.size());
        EXPECT_EQ(s.min, c.min);
        EXPECT_EQ(s.p50, c.p50);
        EXPECT_EQ(s.p90, c.p90);
        EXPECT_EQ(s.p99, c.p99);
        EXPECT_EQ(s.max, c.max);
        EXPECT_DOUBLE_EQ(s.mean, c.mean);
        EXPECT_EQ(s.total, c.total);
    }
}

TEST(DurationSummaryTest, RanksAtTheEdges) {
    const std::vector<int64_t> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(NearestRank(ten, 1), 1);
    EXPECT_EQ(NearestRank(ten, 10), 1);
    EXPECT_EQ(NearestRank(ten, 11), 2);
    EXPECT_EQ(NearestRank(ten, 100), 10);
    EXPECT_EQ(Summarize({}).count, 0u);
}

}  // namespace
}  // namespace perf
}  // namespace QEL
