#include "pair/TracePairing.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "QELLog.h"
#include "profiler/PerfPointData.h"

namespace QEL {
namespace perf {
namespace {

struct Point {
    std::string module;
    std::string point;
    PerfPointType type;
    uint64_t time;
};

// What became of each END, in log order: (key, start, cost, paired).
using Outcome = std::vector<std::tuple<std::string, uint64_t, int64_t, bool>>;

class Quiet {
public:
    Quiet() : saved_(QELLog::GetInstance().level.exchange(-1)) {}
    ~Quiet() { QELLog::GetInstance().level.store(saved_); }

private:
    int32_t saved_;
};

// The library itself: one group holding every point.
Outcome PairedByOneGroup(const std::vector<Point>& points) {
    const Quiet quiet;
    PerfPointRecordGroup group;
    for (const Point& p : points) {
        group.AddRecord(p.module, p.point, p.type, p.time);
    }
    group.CalcDuration();
    Outcome outcome;
    for (size_t i = 0; i < group.RecordCount(); ++i) {
        const auto& r = group.RecordAt(i);
        if (r.type == PerfPointType::END) {
            const bool paired = r.startTime != 0 || r.cost != 0;
            outcome.emplace_back(r.GetKey(), paired ? r.startTime : 0, paired ? r.cost : 0, paired);
        }
    }
    return outcome;
}

// The same through TracePairing; spans and unpaired ENDs of a key keep log
// order, so merging them by time gives the per-END outcome back.
Outcome PairedInBatches(const std::vector<Point>& points, size_t batch, std::unordered_set<std::string>& texts) {
    const Quiet quiet;
    KeyTable keys(true);
    TracePairing pairing(keys, texts, batch);
    for (const Point& p : points) {
        pairing.Add(p.module, p.point, p.type, p.time);
    }
    pairing.Finish();
    std::vector<std::tuple<uint64_t, std::string, uint64_t, int64_t, bool>> ends;
    for (const KeyData& data : keys.keys()) {
        for (size_t i = 0; i < data.durations.size(); ++i) {
            ends.emplace_back(data.starts[i] + static_cast<uint64_t>(data.durations[i]), data.key, data.starts[i],
                              data.durations[i], true);
        }
        for (const uint64_t time : data.unpairedEndTimes) {
            ends.emplace_back(time, data.key, 0, 0, false);
        }
    }
    std::sort(ends.begin(), ends.end());
    Outcome outcome;
    for (const auto& [time, key, start, cost, paired] : ends) {
        outcome.emplace_back(key, start, cost, paired);
    }
    return outcome;
}

TEST(TracePairingTest, PairsAsTheLibraryDoes) {
    const std::vector<Point> points = {
        {"m", "k", PerfPointType::START, 10},  // replaced by the next START: stays unpaired
        {"m", "k", PerfPointType::START, 20},    {"m", "k", PerfPointType::END, 30},    // pairs with 20
        {"m", "k", PerfPointType::END, 40},                                             // no open START
        {"a.b", "c", PerfPointType::START, 50},  {"a", "b.c", PerfPointType::END, 65},  // the same key a.b.c
        {"m", "open", PerfPointType::START, 70},
    };
    std::unordered_set<std::string> texts;
    const Outcome expected = {{"m.k", 20, 10, true}, {"m.k", 0, 0, false}, {"a.b.c", 50, 15, true}};
    EXPECT_EQ(PairedByOneGroup(points), expected);
    EXPECT_EQ(PairedInBatches(points, 1 << 16, texts), expected);
    EXPECT_EQ(texts, std::unordered_set<std::string>{"m,k end,time:40"});
}

// Batches are an implementation detail: any batch size gives what one
// group holding everything gives, STARTs left open across batches included.
TEST(TracePairingTest, BatchesPairLikeOneGroup) {
    std::mt19937 random(7);
    const std::vector<std::pair<std::string, std::string>> names = {{"a.b", "c"}, {"a", "b.c"}, {"x", "y"}, {"x", "z"}};
    std::vector<Point> points;
    uint64_t time = 1000;
    for (int i = 0; i < 3000; ++i) {
        const auto& [module, point] = names[random() % names.size()];
        time += 1 + random() % 5;
        points.push_back({module, point, random() % 2 == 0 ? PerfPointType::START : PerfPointType::END, time});
    }
    std::unordered_set<std::string> texts;
    const Outcome expected = PairedByOneGroup(points);
    for (const size_t batch : {1, 2, 3, 7, 100}) {
        std::unordered_set<std::string> batchTexts;
        EXPECT_EQ(PairedInBatches(points, batch, batchTexts), expected) << "batch " << batch;
        if (batch == 1) {
            texts = batchTexts;
        } else {
            EXPECT_EQ(batchTexts, texts);
        }
    }
}

// A batch ends after every `batch` points given, whatever the STARTs it
// carries or puts back: a sink is handed each span at the same point of the
// log however many STARTs stay open.
TEST(TracePairingTest, BatchesEndEveryBatchOfPointsGiven) {
    const Quiet quiet;
    KeyTable keys(false);
    std::unordered_set<std::string> texts;
    TracePairing pairing(keys, texts, 4);
    const auto spans = [&keys] {
        size_t count = 0;
        for (const KeyData& data : keys.keys()) {
            count += data.durations.size();
        }
        return count;
    };
    // Points 1 to 4 are a batch: "late" and "never" stay open, carried
    // into the next batch and then set aside.
    pairing.Add("m", "late", PerfPointType::START, 1);
    pairing.Add("m", "never", PerfPointType::START, 2);
    pairing.Add("m", "k", PerfPointType::START, 3);
    pairing.Add("m", "k", PerfPointType::END, 4);
    EXPECT_EQ(spans(), 1u);
    for (uint64_t time = 10; time < 18; time += 2) {
        pairing.Add("m", "k", PerfPointType::START, time);
        pairing.Add("m", "k", PerfPointType::END, time + 1);
    }
    EXPECT_EQ(spans(), 5u);
    // The START of "late" put back before its END is not a point given:
    // the batch of points 13 to 16 ends with the fourth of them.
    pairing.Add("m", "late", PerfPointType::END, 20);
    pairing.Add("m", "k", PerfPointType::START, 21);
    pairing.Add("m", "k", PerfPointType::END, 22);
    EXPECT_EQ(spans(), 5u);
    pairing.Add("m", "k", PerfPointType::START, 23);
    EXPECT_EQ(spans(), 7u);
    pairing.Finish();
    std::vector<std::pair<std::string, size_t>> counts;
    for (const KeyData& data : keys.keys()) {
        counts.emplace_back(data.key, data.durations.size());
    }
    EXPECT_EQ(counts, (std::vector<std::pair<std::string, size_t>>{{"m.k", 6}, {"m.late", 1}}));
    EXPECT_EQ(keys.keys()[1].durations, std::vector<int64_t>{19});
    EXPECT_TRUE(texts.empty());
}

}  // namespace
}  // namespace perf
}  // namespace QEL
