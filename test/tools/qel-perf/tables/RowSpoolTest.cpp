#include "tables/RowSpool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

namespace QEL {
namespace perf {
namespace {

using Rows = RowSpool::Rows;

// One row as it comes back: pointer, key, rows, values.
using Row = std::tuple<int64_t, std::string, Rows, std::vector<int64_t>>;

std::vector<Row> ReadBack(RowSpool& spool, const std::vector<int64_t>& leaveOut = {}) {
    std::vector<Row> rows;
    EXPECT_TRUE(spool.ForEach(leaveOut, [&](int64_t pointer, std::string_view key, Rows kind, const int64_t* values,
                                            size_t count) {
        EXPECT_LE(count, RowSpool::kReadRows);
        const size_t width = RowSpool::Width(kind);
        for (size_t i = 0; i < count; ++i) {
            rows.emplace_back(pointer, std::string(key), kind,
                              std::vector<int64_t>(values + i * width, values + (i + 1) * width));
        }
        return true;
    })) << spool.error();
    return rows;
}

std::vector<Row> PullBack(RowSpool& spool, const std::vector<int64_t>& leaveOut, bool (*want)(Rows)) {
    std::vector<Row> rows;
    RowSpool::Reader reader(spool, leaveOut, want);
    int64_t pointer = 0;
    std::string_view key;
    Rows kind = Rows::kSpans;
    const int64_t* values = nullptr;
    size_t count = 0;
    while (reader.Next(pointer, key, kind, values, count)) {
        EXPECT_LE(count, RowSpool::kReadRows);
        const size_t width = RowSpool::Width(kind);
        for (size_t i = 0; i < count; ++i) {
            rows.emplace_back(pointer, std::string(key), kind,
                              std::vector<int64_t>(values + i * width, values + (i + 1) * width));
        }
    }
    EXPECT_EQ(spool.error(), "");
    return rows;
}

// A reader pulls what ForEach gives, of the runs it wants, as often as one
// is made anew (an upload tried again).
TEST(RowSpoolTest, ReadersPullTheRunsTheyWantAgainAndAgain) {
    RowSpool spool(::testing::TempDir());
    ASSERT_TRUE(spool.Reset()) << spool.error();
    std::vector<uint64_t> times(RowSpool::kReadRows * 2 + 7);
    std::vector<int64_t> durations(times.size());
    for (size_t i = 0; i < times.size(); ++i) {
        times[i] = 1000 + i;
        durations[i] = static_cast<int64_t>(i % 13) - 2;
    }
    for (int64_t pointer : {3, 1, 2}) {
        ASSERT_TRUE(spool.AddSpans(pointer, "isp.frame", times.data(), durations.data(), times.size()));
        ASSERT_TRUE(spool.AddPoints(pointer, "sensor.vsync", Rows::kNormalPoints, times.data(), 5));
        ASSERT_TRUE(spool.AddPoints(pointer, "isp.orphan", Rows::kUnpairedEnds, times.data() + 9, 2));
        ASSERT_TRUE(spool.AddSpans(pointer, "isp.demosaic", times.data(), durations.data(), 3));
    }
    const auto spans = [](Rows rows) { return rows == Rows::kSpans; };
    const auto points = [](Rows rows) { return rows != Rows::kSpans; };
    const std::vector<int64_t> leaveOut = {2};
    const std::vector<Row> pulledSpans = PullBack(spool, leaveOut, spans);
    const std::vector<Row> pulledPoints = PullBack(spool, leaveOut, points);
    EXPECT_EQ(pulledSpans.size(), 2 * (times.size() + 3));
    EXPECT_EQ(pulledPoints.size(), 2 * 7u);
    EXPECT_EQ(PullBack(spool, leaveOut, spans), pulledSpans);
    EXPECT_EQ(PullBack(spool, leaveOut, points), pulledPoints);
    EXPECT_EQ(PullBack(spool, {1, 2, 3}, spans), std::vector<Row>{});
    // ForEach gives back the space it has read: it comes last.
    std::vector<Row> wantedSpans;
    std::vector<Row> wantedPoints;
    for (const Row& row : ReadBack(spool, leaveOut)) {
        (std::get<2>(row) == Rows::kSpans ? wantedSpans : wantedPoints).push_back(row);
    }
    EXPECT_EQ(pulledSpans, wantedSpans);
    EXPECT_EQ(pulledPoints, wantedPoints);
}

TEST(RowSpoolTest, RunsComeBackInIndexOrderEachInTheOrderAdded) {
    RowSpool spool(::testing::TempDir());
    ASSERT_TRUE(spool.Reset()) << spool.error();
    // Batches of several runs interleaved, as pairing threads hand them
    // over; keys that sort by their bytes, not as signed chars or by length
    // first.
    const std::vector<std::tuple<int64_t, std::string, Rows>> batches = {
        {2, "isp.b", Rows::kSpans},     {1, "isp.\xc3\xa9", Rows::kSpans}, {1, "isp.a", Rows::kUnpairedEnds},
        {1, "isp.a", Rows::kSpans},     {2, "isp.b", Rows::kSpans},        {1, "isp.a", Rows::kNormalPoints},
        {1, "isp.", Rows::kSpans},      {1, "isp.a", Rows::kSpans},        {1, "isp.\xc3\xa9", Rows::kSpans},
        {10, "a", Rows::kNormalPoints},
    };
    std::vector<Row> added;
    int64_t next = std::numeric_limits<int64_t>::max() - 100;
    for (const auto& [pointer, key, rows] : batches) {
        std::vector<uint64_t> starts;
        std::vector<int64_t> durations;
        for (int i = 0; i < 3; ++i, ++next) {
            // The largest start a uint64_t holds and negative durations
            // come back as they went in.
            starts.push_back(static_cast<uint64_t>(next) * 2 + 1);
            durations.push_back(-next);
        }
        if (rows == Rows::kSpans) {
            ASSERT_TRUE(spool.AddSpans(pointer, key, starts.data(), durations.data(), starts.size()));
        } else {
            ASSERT_TRUE(spool.AddPoints(pointer, key, rows, starts.data(), starts.size()));
        }
        for (size_t i = 0; i < starts.size(); ++i) {
            std::vector<int64_t> values = {static_cast<int64_t>(starts[i])};
            if (rows == Rows::kSpans) {
                values.push_back(durations[i]);
            }
            added.emplace_back(pointer, key, rows, values);
        }
    }
    std::vector<Row> expected = added;
    std::stable_sort(expected.begin(), expected.end(), [](const Row& a, const Row& b) {
        return std::tie(std::get<0>(a), std::get<1>(a), std::get<2>(a)) <
               std::tie(std::get<0>(b), std::get<1>(b), std::get<2>(b));
    });
    std::vector<Row> read = ReadBack(spool);
    EXPECT_EQ(read, expected);
    // SQLite's BINARY order: a prefix first, bytes unsigned.
    std::vector<std::tuple<int64_t, std::string, Rows>> runs;
    for (const auto& [pointer, key, rows, values] : read) {
        if (runs.empty() || runs.back() != std::make_tuple(pointer, key, rows)) {
            runs.emplace_back(pointer, key, rows);
        }
    }
    const std::vector<std::tuple<int64_t, std::string, Rows>> order = {
        {1, "isp.", Rows::kSpans},         {1, "isp.a", Rows::kSpans},        {1, "isp.a", Rows::kNormalPoints},
        {1, "isp.a", Rows::kUnpairedEnds}, {1, "isp.\xc3\xa9", Rows::kSpans}, {2, "isp.b", Rows::kSpans},
        {10, "a", Rows::kNormalPoints},
    };
    EXPECT_EQ(runs, order);

    // The next capture starts from nothing, in the same file.
    ASSERT_TRUE(spool.Reset());
    EXPECT_TRUE(ReadBack(spool).empty());
    const uint64_t time = 42;
    ASSERT_TRUE(spool.AddPoints(3, "x", Rows::kNormalPoints, &time, 1));
    EXPECT_EQ(ReadBack(spool), (std::vector<Row>{{3, "x", Rows::kNormalPoints, {42}}}));

    // The runs of pointers left out are not read back.
    ASSERT_TRUE(spool.Reset());
    for (const int64_t pointer : {4, 1, 3, 2}) {
        const uint64_t at = static_cast<uint64_t>(pointer) * 10;
        ASSERT_TRUE(spool.AddPoints(pointer, "y", Rows::kUnpairedEnds, &at, 1));
    }
    EXPECT_EQ(ReadBack(spool, {1, 3, 4}), (std::vector<Row>{{2, "y", Rows::kUnpairedEnds, {20}}}));
}

TEST(RowSpoolTest, LongRunsAcrossWritesAndReads) {
    RowSpool spool(::testing::TempDir());
    ASSERT_TRUE(spool.Reset());
    // Far more rows than one write or one read takes, in batches of two
    // keys taking turns, so pieces join and split.
    constexpr uint64_t kRows = 300000;
    std::vector<uint64_t> starts(1000);
    std::vector<int64_t> durations(1000);
    for (uint64_t done = 0; done < kRows; done += starts.size()) {
        for (size_t i = 0; i < starts.size(); ++i) {
            starts[i] = done + i;
            durations[i] = static_cast<int64_t>(done + i) * 3;
        }
        ASSERT_TRUE(spool.AddSpans(7, "k", starts.data(), durations.data(), starts.size()));
        ASSERT_TRUE(spool.AddPoints(7, "j", Rows::kNormalPoints, starts.data(), starts.size()));
    }
    uint64_t spans = 0;
    uint64_t points = 0;
    bool inOrder = true;
    ASSERT_TRUE(spool.ForEach({}, [&](int64_t, std::string_view key, Rows rows, const int64_t* values, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            if (rows == Rows::kSpans) {
                inOrder &= key == "k" && values[2 * i] == static_cast<int64_t>(spans) &&
                           values[2 * i + 1] == static_cast<int64_t>(spans) * 3;
                ++spans;
            } else {
                // "j" sorts first: every point before any span.
                inOrder &= key == "j" && spans == 0 && values[i] == static_cast<int64_t>(points);
                ++points;
            }
        }
        return true;
    }));
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(spans, kRows);
    EXPECT_EQ(points, kRows);

    // A writer's false stops the walk and is no read error.
    int calls = 0;
    EXPECT_FALSE(
        spool.ForEach({}, [&](int64_t, std::string_view, Rows, const int64_t*, size_t) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(spool.error(), "");
}

TEST(RowSpoolTest, NoScratchFileNamesTheDirectory) {
    RowSpool spool("/nonexistent-qel-dir");
    EXPECT_FALSE(spool.Reset());
    EXPECT_EQ(spool.error(), "cannot make the scratch file in /nonexistent-qel-dir: No such file or directory");
}

}  // namespace
}  // namespace perf
}  // namespace QEL
