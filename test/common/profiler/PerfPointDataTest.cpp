/*
 * Checks how profiling points are recorded, paired, printed and summed up. A group stores points
 * through AddRecord; CalcDuration then gives each END the time of the open START with the same key
 * and the cost between them. Print and StatRecord work on those results, so the tests run
 * CalcDuration first, and the pass may be repeated as more points arrive. Statistics gather in a
 * separate table, one entry per key, which prints itself. Log level and switches are process-wide
 * settings that the tests change through scoped objects, and the output is compared as captured
 * lines.
 */
#include "profiler/PerfPointData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "QELLog.h"
#include "ScopedSwitches.h"
#include "hilog/host_log_sink.h"

namespace QEL {
namespace {

using test::LogCapture;
using test::ScopedLogLevel;
using test::ScopedSwitches;
using test::Switches;
using Strings = std::vector<std::string>;

constexpr PerfPointType kNormal = PerfPointType::NORMAL;
constexpr PerfPointType kStart = PerfPointType::START;
constexpr PerfPointType kEnd = PerfPointType::END;
// A value outside the three named types, for checking that an unknown type is kept and printed
// without a start or end label.
const PerfPointType kOutOfRange = static_cast<PerfPointType>(7);

// Builds an END with its pairing already filled in, so the text form can be tested without a
// group.
std::shared_ptr<PerfPointRecord> Paired(uint64_t time, uint64_t startTime) {
    auto record = std::make_shared<PerfPointRecord>("mod", "step", kEnd, time);
    record->startTime = startTime;
    // The unsigned difference wraps when the start is later, and the cast turns it back into a
    // negative number: 100 - 870 gives -770.
    record->cost = static_cast<int64_t>(time - startTime);
    return record;
}

TEST(PerfPointRecordTest, KeyAndTextForm) {
    // Holds a reference, so each record in the table must be a named object that outlives it. The
    // shared pointers below stay as locals for the same reason.
    struct Case {
        const PerfPointRecord& record;
        std::string text;
    };
    const PerfPointRecord normal("mod", "init", kNormal, 870);
    const PerfPointRecord start("mod", "step", kStart, 120);
    const auto pairedRecord = Paired(870, 120);
    const PerfPointRecord& paired = *pairedRecord;
    const PerfPointRecord unpaired("mod", "step", kEnd, 870);
    const auto sameMicrosecondRecord = Paired(870, 870);
    const auto clockStepsBackRecord = Paired(100, 870);
    const PerfPointRecord& sameMicrosecond = *sameMicrosecondRecord;
    const PerfPointRecord& clockStepsBack = *clockStepsBackRecord;
    const PerfPointRecord outOfRange("mod", "step", kOutOfRange, 870);
    const PerfPointRecord empty("", "", kNormal, 5);
    // The "~start" and cost parts appear for a positive cost alone: 870 - 120 prints cost:750,
    // while costs of 0 and -770 print just the record's own time, like an END that was never
    // paired.
    const Case cases[] = {
        {normal, "mod,init,time:870"},
        {start, "mod,step start,time:120"},
        {paired, "mod,step end,time:870~120,cost:750"},
        {unpaired, "mod,step end,time:870"},
        {sameMicrosecond, "mod,step end,time:870"},
        {clockStepsBack, "mod,step end,time:100"},
        {outOfRange, "mod,step,time:870"},
        {empty, ",,time:5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.record.GetLogStr(), c.text);
    }
    // A negative cost is left out of the text but kept in the record, where the statistics can
    // still use it.
    EXPECT_EQ(clockStepsBack.cost, -770);
    EXPECT_EQ(paired.GetKey(), "mod.step");
    EXPECT_EQ(empty.GetKey(), ".");
    // Both join to "a.b.c": the key does not mark where the module ends, so such names count as
    // the same point.
    EXPECT_EQ(PerfPointRecord("a.b", "c", kEnd, 1).GetKey(), PerfPointRecord("a", "b.c", kEnd, 1).GetKey());
    // The largest 64-bit value would print as -1 if the time were formatted as signed.
    const PerfPointRecord big("m", "p", kStart, 18446744073709551615u);
    EXPECT_EQ(big.GetLogStr(), "m,p start,time:18446744073709551615");
}

// Level 2 lets info lines through and the default switches keep tracing off, so AddRecord is
// silent unless a test turns tracing on.
class PerfPointRecordGroupTest : public ::testing::Test {
protected:
    // Module and point default to "m" and "p", so calls that give just a type and a time all share
    // the key "m.p".
    void Add(PerfPointType type, uint64_t time, const std::string& point = "p") {
        group_.AddRecord("m", point, type, time);
    }
    PerfPointRecord At(size_t index) const { return group_.RecordAt(index); }

    ScopedLogLevel level_{2};
    ScopedSwitches switches_{Switches{}};
    PerfPointRecordGroup group_;
    LogCapture capture_;
};

TEST_F(PerfPointRecordGroupTest, PairsEachEndWithTheLatestOpenStart) {
    // a replaced START, then END before START, then two ENDs after one START.
    Add(kStart, 10);
    // Replaces the open START at 10, so the END at 50 is paired with 20 and costs 30. The END of q
    // at 60 comes before any START of q. The START of r is used up by the END at 130, which leaves
    // nothing for the one at 140.
    Add(kStart, 20);
    Add(kEnd, 50);
    Add(kEnd, 60, "q");
    Add(kStart, 70, "q");
    Add(kStart, 100, "r");
    Add(kEnd, 130, "r");
    Add(kEnd, 140, "r");
    Add(kOutOfRange, 150);
    Add(kNormal, 160);
    group_.CalcDuration();

    // Indexes follow the order of the Add calls above, counted from 0.
    EXPECT_EQ(At(2).startTime, 20u);
    EXPECT_EQ(At(2).cost, 30);
    EXPECT_EQ(At(3).cost, 0);
    EXPECT_EQ(At(6).startTime, 100u);
    EXPECT_EQ(At(6).cost, 30);
    EXPECT_EQ(At(7).cost, 0);
    EXPECT_EQ(At(7).startTime, 0u);
    EXPECT_EQ(capture_.Messages(), (Strings{"E not found startRecord for endRecord : m,q end,time:60",
                                            "E not found startRecord for endRecord : m,r end,time:140"}));
    EXPECT_EQ(capture_.Lines()[0].file, "PerfPointData.cpp");
    EXPECT_EQ(capture_.Lines()[0].function, "CalcDuration");

    // The next pass reports the same ENDs again, in order, and nothing else:
    // the START of q stays open for an END in a later call.
    capture_.Clear();
    // Becomes record 10 and closes the START of q left open at 70, giving a cost of 130. Open
    // STARTs therefore have to survive from one CalcDuration call to the next.
    Add(kEnd, 200, "q");
    group_.CalcDuration();
    EXPECT_EQ(capture_.Messages(), (Strings{"E not found startRecord for endRecord : m,q end,time:60",
                                            "E not found startRecord for endRecord : m,r end,time:140"}));
    EXPECT_EQ(At(10).startTime, 70u);
    EXPECT_EQ(At(10).cost, 130);
    EXPECT_EQ(At(2).cost, 30) << "earlier pairs keep their result";
}

TEST_F(PerfPointRecordGroupTest, ErrorLineIsAlsoWrittenAtLevelZero) {
    // Level 0 still lets errors through, so an unpaired END is reported even when warnings and
    // info lines are off.
    ScopedLogLevel errorsOnly(0);
    Add(kEnd, 5);
    group_.CalcDuration();
    EXPECT_EQ(capture_.Messages(), Strings{"E not found startRecord for endRecord : m,p end,time:5"});
}

TEST_F(PerfPointRecordGroupTest, PrintShowsEveryRecordWithItsIdPair) {
    group_.schedulerId = 4;
    Add(kStart, 10);
    Add(kNormal, 15);
    Add(kEnd, 25);
    Add(kOutOfRange, 30);
    group_.CalcDuration();
    group_.Print();
    // The group id depends on how many groups were made before, so it is read from the group
    // instead of being written into the expected text.
    const std::string ids = "I 4-" + std::to_string(group_.groupId) + " ";
    // Print goes through the records in the order they were added and covers every type, including
    // the one with no label. Just the paired END shows a span: 25 - 10 is 15.
    EXPECT_EQ(capture_.Messages(), (Strings{ids + "m,p start,time:10", ids + "m,p,time:15",
                                            ids + "m,p end,time:25~10,cost:15", ids + "m,p,time:30"}));
    EXPECT_EQ(capture_.Lines()[0].function, "Print");

    capture_.Clear();
    ScopedLogLevel belowInfo(1);
    group_.Print();
    EXPECT_TRUE(capture_.Lines().empty());
}

TEST_F(PerfPointRecordGroupTest, TraceLinesNeedTheSwitchAndLevelTwo) {
    group_.schedulerId = 3;
    const std::string ids = "3-" + std::to_string(group_.groupId);
    Add(kNormal, 1);
    EXPECT_TRUE(capture_.Lines().empty()) << "perfTrace is off";

    // Turns tracing on for the rest of the test; the record added before it stays untraced.
    ScopedSwitches trace(Switches{false, true, false, true});
    Add(kNormal, 2);
    Add(kStart, 3);
    Add(kEnd, 4);
    Add(kOutOfRange, 5);
    // Trace lines are written while a record is added, before any pairing, so the END shows its
    // own time and no cost. The out-of-range type has no trace line.
    EXPECT_EQ(capture_.Messages(),
              (Strings{"I " + ids + " normal record: m,p,time:2", "I " + ids + " start record: m,p start,time:3",
                       "I " + ids + " end record: m,p end,time:4"}));
    EXPECT_EQ(capture_.Lines()[0].function, "AddRecord");

    capture_.Clear();
    ScopedLogLevel belowInfo(1);
    Add(kNormal, 6);
    EXPECT_TRUE(capture_.Lines().empty());
    // The records at times 1 to 6 were all stored: neither the switch, the level nor an unknown
    // type decides whether a record is kept.
    EXPECT_EQ(group_.RecordCount(), 6u) << "every record is kept whatever the switches";
}

// Ids of 2^31 and more are unsigned numbers in every line.
TEST_F(PerfPointRecordGroupTest, LargeIdsPrintUnsignedInTraceAndPrintLines) {
    ScopedSwitches trace(Switches{false, true, false, true});
    // Read as signed 32-bit numbers, these ids would print as -2147483648 and -1.
    group_.schedulerId = 2147483648u;
    group_.groupId = 4294967295u;
    Add(kNormal, 1);
    group_.Print();
    EXPECT_EQ(capture_.Messages(),
              (Strings{"I 2147483648-4294967295 normal record: m,p,time:1", "I 2147483648-4294967295 m,p,time:1"}));
}

TEST_F(PerfPointRecordGroupTest, StatRecordFoldsEachEndOnce) {
    PerfStatRecord stat;
    // StatRecord runs after each pair on a group that still holds the earlier ones. Three calls
    // must count 3 ENDs with a total of 30; folding the old ENDs again would count 1 + 2 + 3 = 6.
    // The first START is at time 0, which is a valid time.
    for (uint64_t call = 0; call < 3; ++call) {
        Add(kStart, 100 * call);
        Add(kEnd, 100 * call + 10);
        group_.CalcDuration();
        group_.StatRecord(stat);
    }
    const StatData& data = stat.stepStatRecord.statDataMap.at("m.p");
    EXPECT_EQ(data.callCount, 3u);
    EXPECT_EQ(data.total, 30);
    EXPECT_EQ(data.max, 10);
    EXPECT_EQ(stat.stepStatRecord.statDataMap.size(), 1u);
}

TEST_F(PerfPointRecordGroupTest, StatRecordCountsUnpairedEndsAndNegativeCosts) {
    PerfStatRecord stat;
    Add(kEnd, 5);  // never paired: one call of cost 0
    Add(kStart, 100);
    Add(kEnd, 90);  // the clock stepped back: cost -10
    // A NORMAL point has no duration and adds nothing to the statistics, so the count below stays
    // at 2.
    Add(kNormal, 95);
    group_.CalcDuration();
    group_.StatRecord(stat);
    const StatData& data = stat.stepStatRecord.statDataMap.at("m.p");
    EXPECT_EQ(data.callCount, 2u);
    // The costs are 0 for the unpaired END and -10 for the other, which gives a total of -10 and a
    // maximum of 0.
    EXPECT_EQ(data.total, -10);
    EXPECT_EQ(data.max, 0);

    // A fresh table shows what this one call folds: the two earlier ENDs were already folded, and
    // the new one has not been through CalcDuration.
    PerfStatRecord notYetPaired;
    Add(kStart, 200);
    Add(kEnd, 260);
    group_.StatRecord(notYetPaired);
    EXPECT_TRUE(notYetPaired.stepStatRecord.statDataMap.empty()) << "an END is folded once its pairing is settled";
}

TEST_F(PerfPointRecordGroupTest, EmptyGroupDoesNothing) {
    PerfStatRecord stat;
    // None of the three steps needs a record to work on; an empty group gives no lines and creates
    // no table entry.
    group_.CalcDuration();
    group_.Print();
    group_.StatRecord(stat);
    EXPECT_TRUE(capture_.Lines().empty());
    EXPECT_TRUE(stat.stepStatRecord.statDataMap.empty());
}

// Names that join to the same key are one point for pairing and statistics,
// while every record keeps and prints the names it was marked with.
TEST_F(PerfPointRecordGroupTest, CollidingNamesShareOneKeyButPrintTheirOwn) {
    group_.schedulerId = 2;
    // Each END is written with the names split differently from its START. They still pair, at
    // costs of 20 and 5, because pairing goes by the joined key "a.b.c".
    group_.AddRecord("a.b", "c", kStart, 10);
    group_.AddRecord("a", "b.c", kEnd, 30);
    group_.AddRecord("a", "b.c", kStart, 40);
    group_.AddRecord("a.b", "c", kEnd, 45);
    group_.CalcDuration();
    group_.Print();
    const std::string ids = "I 2-" + std::to_string(group_.groupId) + " ";
    EXPECT_EQ(capture_.Messages(), (Strings{ids + "a.b,c start,time:10", ids + "a,b.c end,time:30~10,cost:20",
                                            ids + "a,b.c start,time:40", ids + "a.b,c end,time:45~40,cost:5"}));
    // A paired END keeps the names it was added with and does not take over those of its START.
    EXPECT_EQ(At(1).module, "a");
    EXPECT_EQ(At(1).point, "b.c");
    EXPECT_EQ(At(1).GetKey(), "a.b.c");

    PerfStatRecord stat;
    group_.StatRecord(stat);
    // One entry holds both ENDs: two calls, 20 + 5 = 25 in total, and a maximum of 20.
    ASSERT_EQ(stat.stepStatRecord.statDataMap.size(), 1u);
    const StatData& data = stat.stepStatRecord.statDataMap.at("a.b.c");
    EXPECT_EQ(data.callCount, 2u);
    EXPECT_EQ(data.total, 25);
    EXPECT_EQ(data.max, 20);
}

// Every type value and every time comes back as it was marked, also those
// far from the others or out of order, and pairing still works across them.
TEST_F(PerfPointRecordGroupTest, AnyTypeAndTimeIsKeptExactly) {
    struct Case {
        PerfPointType type;
        uint64_t time;
    };
    const uint64_t base = 1700000000000000u;
    // Several times lie at or just past the distance from base that a signed 32-bit number can
    // hold, such as base + 2147483647 and base + 2147483648. Others are the two ends of the 64-bit
    // range, so storage that keeps times as small differences must cope with both.
    const Case cases[] = {
        {kStart, base},
        {static_cast<PerfPointType>(3), base + 1},
        {static_cast<PerfPointType>(-1), base - 1},  // the clock stepped back
        {static_cast<PerfPointType>(2147483647), base + 2147483647u},
        {kNormal, base + 2147483648u},
        {kNormal, base - 2147483648u},
        {kNormal, base - 2147483649u},
        {kNormal, 0},
        {kNormal, 18446744073709551615u},
        {kEnd, base + (uint64_t{1} << 40)},  // closes the first START
        {kStart, 5},
        {kEnd, 3},  // a negative cost
    };
    for (const Case& c : cases) {
        Add(c.type, c.time);
    }
    group_.CalcDuration();
    ASSERT_EQ(group_.RecordCount(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const PerfPointRecord record = At(i);
        EXPECT_EQ(record.type, cases[i].type) << i;
        EXPECT_EQ(record.time, cases[i].time) << i;
        EXPECT_EQ(record.module + "." + record.point, "m.p") << i;
    }
    // Records 1 to 8 lie between this END and its START, among them unknown types and times that
    // go backwards, and none of them closes or replaces that START.
    EXPECT_EQ(At(9).startTime, base);
    EXPECT_EQ(At(9).cost, int64_t{1} << 40);
    EXPECT_EQ(At(11).startTime, 5u);
    // 3 - 5 is -2: a pair whose END carries the earlier time is still a pair.
    EXPECT_EQ(At(11).cost, -2);
    EXPECT_EQ(At(3).GetLogStr(), "m,p,time:" + std::to_string(base + 2147483647u));
    EXPECT_TRUE(capture_.Lines().empty()) << "every END found its START";
}

// A span over many points and a perf pointer with very many names: the
// pairs are still found, across blocks of points.
TEST_F(PerfPointRecordGroupTest, LongSpansAndManyNamesPairCorrectly) {
    Add(kStart, 1, "long");
    // 20000 points separate the START from its END, so the open START has to be remembered over a
    // long run of other records.
    for (uint64_t i = 0; i < 20000; ++i) {
        Add(kNormal, 2 + i, "tick");
    }
    Add(kEnd, 100000, "long");
    // More names than 16 bits can number, so a name index that wrapped at 65536 would mix up
    // points.
    constexpr size_t kNames = 70000;
    for (size_t i = 0; i < kNames; ++i) {
        Add(kStart, 200000 + i, "n" + std::to_string(i));
    }
    // The last and the first of the many names are closed, in that order. The START of name i was
    // at 200000 + i, so the costs are 300000 - 269999 = 30001 and 300001 - 200000 = 100001.
    Add(kEnd, 300000, "n69999");
    Add(kEnd, 300001, "n0");
    // The name is well known from 20000 NORMAL points, but those open nothing, so this END stays
    // unpaired and gives the one error line.
    Add(kEnd, 300002, "tick");
    group_.CalcDuration();

    const size_t last = group_.RecordCount() - 1;
    EXPECT_EQ(At(20001).startTime, 1u);
    EXPECT_EQ(At(20001).cost, 99999);
    EXPECT_EQ(At(last - 2).point, "n69999");
    EXPECT_EQ(At(last - 2).cost, 300000 - int64_t{269999});
    EXPECT_EQ(At(last - 1).cost, 300001 - int64_t{200000});
    // The names begin at index 20002: one START, 20000 ticks and one END come before them. The
    // index picks the name numbered 65535, the largest 16-bit value.
    EXPECT_EQ(At(20002 + 65535).point, "n65535");
    EXPECT_EQ(At(20002 + 65535).time, 200000u + 65535u);
    EXPECT_EQ(capture_.Messages(), Strings{"E not found startRecord for endRecord : m,tick end,time:300002"});

    PerfStatRecord stat;
    group_.StatRecord(stat);
    // One entry for each key that had an END: long, n69999, n0 and the unpaired tick. The many
    // STARTs left open add none.
    EXPECT_EQ(stat.stepStatRecord.statDataMap.size(), 4u);
    EXPECT_EQ(stat.stepStatRecord.statDataMap.at("m.long").total, 99999);
}

// Names are matched by their text: a caller may reuse one string object for
// different names, and names may differ in one character only.
TEST_F(PerfPointRecordGroupTest, NamesAreMatchedByTheirText) {
    std::string module = "m1";
    std::string point = "ab";
    const Strings expected = {"m1/ab", "m1/ac", "m2/ac", "m1/ab", "m1/ac", "m2/ac", "m1/ab", "m2/ab", "m1/ab"};
    // The two strings keep their identity while their text changes, so a lookup that remembered
    // the object's address would return a stale name. The list also changes the module alone, the
    // point alone, or both between neighbours.
    for (const std::string& name : expected) {
        module = name.substr(0, 2);
        point = name.substr(3);
        group_.AddRecord(module, point, kNormal, 1);
    }
    ASSERT_EQ(group_.RecordCount(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(At(i).module + "/" + At(i).point, expected[i]) << i;
    }
    // An index past the end is answered with an empty record of time 0 and not with an error.
    EXPECT_EQ(At(99).GetLogStr(), ",,time:0") << "past the end: an empty record";
}

// A table folded into once and then destroyed must not be written again,
// even when the next table is made where it was.
TEST_F(PerfPointRecordGroupTest, EachTableGetsItsOwnEntries) {
    // The table is local to the round and may be placed at the same address each time, so an entry
    // remembered by address would be mistaken for the new table's. The cost equals the round
    // number, so a total of 1, 2 or 3 shows that just this round's END was folded.
    for (uint64_t round = 1; round <= 3; ++round) {
        PerfStatRecord stat;
        Add(kStart, 100 * round);
        Add(kEnd, 100 * round + round);
        group_.CalcDuration();
        group_.StatRecord(stat);
        ASSERT_EQ(stat.stepStatRecord.statDataMap.count("m.p"), 1u) << round;
        const StatData& data = stat.stepStatRecord.statDataMap.at("m.p");
        EXPECT_EQ(data.callCount, 1u);
        EXPECT_EQ(data.total, static_cast<int64_t>(round));
    }
}

// The gate is tested for every line: a level lowered while Print (or the
// statistics print) runs stops the lines of the remaining items.
TEST(PerfPointLoopGateTest, LevelLoweredMidLoopSuppressesTheRest) {
    ScopedLogLevel level(2);
    std::vector<std::string> lines;
    // The sink lowers the level as soon as it receives a line, which stands for a change made in
    // the middle of a loop. SetHostLogSink returns the sink that was in place, kept here to be put
    // back.
    auto previous = OHOS::HiviewDFX::SetHostLogSink([&lines](std::string_view line) {
        lines.emplace_back(line);
        QELLog::GetInstance().level.store(1);
    });
    PerfPointRecordGroup group;
    group.AddRecord("m", "a", kNormal, 1);
    group.AddRecord("m", "b", kNormal, 2);
    group.AddRecord("m", "c", kNormal, 3);
    group.Print();
    const size_t printed = lines.size();

    // The first line lowered the level to 1, so it is raised again to give the statistics print
    // the same start.
    QELLog::GetInstance().level.store(2);
    PerfStatRecord stat;
    stat.Entry("k.one") = StatData{1, 1, 1};
    stat.Entry("k.two") = StatData{1, 1, 1};
    stat.PrintStatInfo(1);
    // The sink writes to the local vector, so it must be taken out before the test ends.
    OHOS::HiviewDFX::SetHostLogSink(std::move(previous));

    // One line came from three records and one more from two table entries, which makes two lines
    // in total.
    EXPECT_EQ(printed, 1u);
    EXPECT_EQ(lines.size(), 2u);
}

TEST(PerfPointRecordGroupIdTest, EachGroupTakesTheNextId) {
    PerfPointRecordGroup first;
    PerfPointRecordGroup second;
    // Ids come from a counter shared by the groups, so this holds as long as no other group is
    // made between these two.
    EXPECT_EQ(second.groupId, first.groupId + 1);
    EXPECT_EQ(first.schedulerId, 0u);
    EXPECT_EQ(first.RecordCount(), 0u);
}

class StatPrintTest : public ::testing::Test {
protected:
    StatData& Entry(const std::string& key) { return stat_.Entry(key); }
    // Sorting makes the comparison independent of the order in which the table is walked. The
    // capture is cleared first but not afterwards, so a test can still look at the captured lines.
    Strings Printed(uint32_t schedulerId) {
        capture_.Clear();
        stat_.PrintStatInfo(schedulerId);
        Strings messages = capture_.Messages();
        std::sort(messages.begin(), messages.end());
        return messages;
    }

    ScopedLogLevel level_{2};
    PerfStatRecord stat_;
    LogCapture capture_;
};

TEST_F(StatPrintTest, OneLeftJustifiedLinePerCountedKey) {
    // The values are the maximum, the total and the call count, in that order: {5, 10, 3} prints
    // callCount 3, total 10 and max 5.
    Entry("mod.step") = StatData{5, 10, 3};
    Entry("mod.never") = StatData{0, 0, 0};
    Entry("a.key.longer.than.twenty.five") = StatData{40, 123456789, 123456};
    Entry("neg.cost") = StatData{0, -10, 2};
    // The average is the total divided by the count, with the fraction dropped: 10 / 3 prints 3
    // and -10 / 2 prints -5. The key with a count of 0 gets no line, as it has no average. Short
    // values are padded on the right, and a long key or count widens its column instead of being
    // cut.
    const Strings expected = {
        "I scheduler{7}, a.key.longer.than.twenty.five callCount: 123456 total: 123456789 max: 40    ave: 1000 ",
        "I scheduler{7}, mod.step                  callCount: 3     total: 10    max: 5     ave: 3    ",
        "I scheduler{7}, neg.cost                  callCount: 2     total: -10   max: 0     ave: -5   ",
    };
    EXPECT_EQ(Printed(7), expected);
    EXPECT_EQ(capture_.Lines()[0].function, "PrintStatInfo");
    EXPECT_EQ(Printed(7), expected) << "printing leaves the table as it was";
    // The entry with no calls is left out of the output but stays in the table.
    EXPECT_EQ(stat_.stepStatRecord.statDataMap.size(), 4u);
    // After sorting, index 1 is the mod.step line. Its first 24 characters are the level letter
    // and the scheduler part, where the largest 32-bit id must not turn into -1.
    EXPECT_EQ(Printed(4294967295u)[1].substr(0, 24), "I scheduler{4294967295},");
}

TEST_F(StatPrintTest, NothingBelowLevelTwoOrForAnEmptyTable) {
    // The level would allow output here, so the empty result comes from the empty table; the check
    // after the entry is added covers the level.
    EXPECT_EQ(Printed(1), Strings{});
    Entry("mod.step") = StatData{5, 10, 3};
    ScopedLogLevel belowInfo(1);
    EXPECT_EQ(Printed(1), Strings{});
}

}  // namespace
}  // namespace QEL
