#include "live/BoundedHistogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "report/DurationSummary.h"

namespace QEL {
namespace perf {
namespace {

struct Distribution {
    std::string name;
    std::vector<int64_t> values;
};

std::vector<Distribution> Distributions() {
    std::mt19937_64 random(7);
    std::vector<Distribution> all;
    const auto make = [&](std::string name, size_t count, auto next) {
        Distribution distribution{std::move(name), {}};
        for (size_t i = 0; i < count; ++i) {
            distribution.values.push_back(next());
        }
        all.push_back(std::move(distribution));
    };
    make("small values, exact", 5000, [&] { return static_cast<int64_t>(random() % 128); });
    std::lognormal_distribution<double> frames(7.0, 1.2);
    make("log-normal frame times", 100000, [&] { return static_cast<int64_t>(frames(random)); });
    make("a slow tail", 20000,
         [&] { return random() % 100 == 0 ? 5000000 + static_cast<int64_t>(random() % 100) : 300; });
    make("clock steps back", 10000, [&] { return static_cast<int64_t>(random() % 20000) - 5000; });
    make("one value", 1, [] { return int64_t{123457}; });
    make("extremes", 4, [n = 0]() mutable {
        const int64_t values[] = {std::numeric_limits<int64_t>::min(), -1, 0, std::numeric_limits<int64_t>::max()};
        return values[n++];
    });
    return all;
}

// Every percentile within 1/256 of the exact nearest-rank value, and count,
// min, max and total exact.
TEST(BoundedHistogramTest, PercentilesWithinTheBoundOfNearestRank) {
    for (const Distribution& distribution : Distributions()) {
        SCOPED_TRACE(distribution.name);
        BoundedHistogram histogram;
        uint64_t total = 0;
        for (const int64_t value : distribution.values) {
            histogram.Add(value);
            total += static_cast<uint64_t>(value);
        }
        std::vector<int64_t> sorted = distribution.values;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(histogram.count(), sorted.size());
        EXPECT_EQ(histogram.min(), sorted.front());
        EXPECT_EQ(histogram.max(), sorted.back());
        EXPECT_EQ(histogram.total(), static_cast<int64_t>(total));
        for (const unsigned percent : {1u, 10u, 50u, 90u, 99u, 100u}) {
            const long double exact = static_cast<long double>(NearestRank(sorted, percent));
            const long double shown = static_cast<long double>(histogram.Percentile(percent));
            EXPECT_LE(std::fabs(shown - exact), std::fabs(exact) / 256) << "p" << percent;
            if (std::fabs(exact) < 128) {
                EXPECT_EQ(shown, exact) << "p" << percent;
            }
        }
    }
}

TEST(BoundedHistogramTest, SizeBoundedWhateverTheCount) {
    BoundedHistogram histogram;
    std::mt19937_64 random(3);
    for (int i = 0; i < 2000000; ++i) {
        histogram.Add(static_cast<int64_t>(random() % 10000000) + 1);
    }
    const size_t held = histogram.HeldBytes();
    EXPECT_LE(held, 2400u * sizeof(uint64_t));  // the buckets from 1 to 10^7 only
    for (int i = 0; i < 2000000; ++i) {
        histogram.Add(static_cast<int64_t>(random() % 10000000) + 1);
    }
    EXPECT_EQ(histogram.HeldBytes(), held);
    histogram.Add(std::numeric_limits<int64_t>::max());
    histogram.Add(std::numeric_limits<int64_t>::min());
    EXPECT_LE(histogram.HeldBytes(), 2u * 7424u * sizeof(uint64_t));
}

TEST(BoundedHistogramTest, EmptyAndCleared) {
    BoundedHistogram histogram;
    EXPECT_EQ(histogram.Percentile(50), 0);
    histogram.Add(500);
    histogram.Add(-3);
    histogram.Clear();
    EXPECT_EQ(histogram.count(), 0u);
    EXPECT_EQ(histogram.Percentile(99), 0);
    EXPECT_EQ(histogram.HeldBytes(), 0u);
    histogram.Add(7);
    EXPECT_EQ(histogram.min(), 7);
    EXPECT_EQ(histogram.Percentile(50), 7);
}

}  // namespace
}  // namespace perf
}  // namespace QEL
