#include "PerfCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "QELLog.h"

namespace QEL {
namespace perf {
namespace {

// `ids` is the pointer's id and group id, as in "1-0". The text names the point, and its comma
// turns into a dot in the key: "isp,frame start,time:100" belongs to isp.frame.
std::string Trace(const std::string& ids, const std::string& kind, const std::string& text) {
    return "I D002BB0/QEL: [PerfPointData.cpp]:AddRecord<75>: " + ids + " " + kind + " record: " + text;
}
// An END paired with a START has a span part in its text: "time:150~100,cost:50" ended at 150,
// started at 100 and took 50.
std::string Print(const std::string& ids, const std::string& text) {
    return "I D002BB0/QEL: [PerfPointData.cpp]:Print<120>: " + ids + " " + text;
}
// Opens a Print block and counts as one call. It names the pointer's id but no group, and the
// comma that the tests put before the description is not part of the result: ",preview" gives
// "preview".
std::string Header(int ppId, const std::string& desc) {
    return "I D002BB0/QEL: [PerfPointerBase.cpp]:FinishOneCall<60>: scheduler{" + std::to_string(ppId) +
           "},start time{90}, " + desc;
}
// The Error line for an END without a START. It quotes the END's text but names no pointer, so it
// has to be matched to an END by that text.
std::string Missing(const std::string& text) {
    return "E D002BB0/QEL: [PerfPointData.cpp]:CalcDuration<99>: not found startRecord for endRecord : " + text;
}

// The same line as a device log shows it, written by process `pid`.
std::string Device(uint32_t pid, const std::string& hostLine) {
    // Everything after the label is taken over. Of the part before it only the level letter is
    // kept, so an Error line is still one in this form.
    const size_t label = hostLine.find("D002BB0/QEL: ");
    return "12-22 18:00:00.123  " + std::to_string(pid) + "  " + std::to_string(pid + 1) + " " + hostLine[0] +
           " C02bb0/QEL: " + hostLine.substr(label + std::strlen("D002BB0/QEL: "));
}

class PerfCaptureTest : public ::testing::Test {
protected:
    // The level belongs to the process-wide logger. The destructor puts the old value back even
    // when an ASSERT has ended the test early.
    PerfCaptureTest() : saved_(QELLog::GetInstance().level.exchange(-1)) {}
    ~PerfCaptureTest() override { QELLog::GetInstance().level.store(saved_); }

    static CaptureResult Read(const std::vector<std::string>& lines, bool keepTimes = true,
                              unsigned pairingThreads = 0) {
        PerfCapture capture(keepTimes, pairingThreads);
        // Numbers start at 1, so "test.log:3" in a message is the third line given.
        uint64_t number = 0;
        for (const std::string& line : lines) {
            capture.AddLine(line, "test.log", ++number);
        }
        return capture.Finish();
    }

    // Returns null for a key the pointer does not have. The pointer returned is into
    // `pointer.keys`, so the result has to outlive it.
    static const KeyData* FindKey(const PointerResult& pointer, const std::string& key) {
        for (const KeyData& data : pointer.keys) {
            if (data.key == key) {
                return &data;
            }
        }
        return nullptr;
    }

private:
    int32_t saved_;
};

// Three calls as perfInfo prints them: every block lists all points held.
const std::vector<std::string> kPrintCalls = {
    Header(1, ",preview"),
    Print("1-0", "isp,frame start,time:100"),
    Print("1-0", "isp,frame end,time:150~100,cost:50"),
    Missing("isp,lost end,time:160"),
    Header(1, ",preview"),
    Print("1-0", "isp,frame start,time:100"),
    Print("1-0", "isp,frame end,time:150~100,cost:50"),
    Print("1-0", "isp,lost end,time:160"),
    Print("1-0", "isp,init,time:170"),
    Missing("isp,lost end,time:160"),
    Header(1, ",preview"),
    Print("1-0", "isp,frame start,time:100"),
    Print("1-0", "isp,frame end,time:150~100,cost:50"),
    Print("1-0", "isp,lost end,time:160"),
    Print("1-0", "isp,init,time:170"),
    Print("1-0", "isp,frame start,time:200"),
    Print("1-0", "isp,frame end,time:200"),  // paired in the same microsecond: no span part
};

TEST_F(PerfCaptureTest, PrintBlocksCountEachPointOnce) {
    const CaptureResult result = Read(kPrintCalls);
    ASSERT_EQ(result.pointers.size(), 1u);
    const PointerResult& pointer = result.pointers[0];
    EXPECT_EQ(pointer.source, PointerSource::kPrint);
    EXPECT_EQ(pointer.desc, "preview");
    // One call for each of the three headers.
    EXPECT_EQ(pointer.callCount, 3u);
    const KeyData* frame = FindKey(pointer, "isp.frame");
    ASSERT_NE(frame, nullptr);
    // The span from 100 to 150 is in all three blocks and counts once. The END at 200 has no span
    // part and no Error line names it, so it is a span of 0 from 200.
    EXPECT_EQ(frame->durations, (std::vector<int64_t>{50, 0}));
    EXPECT_EQ(frame->starts, (std::vector<uint64_t>{100, 200}));
    ASSERT_NE(FindKey(pointer, "isp.lost"), nullptr);
    // This END has no span part either, but an Error line quotes its text, which makes it unpaired
    // and not a span of 0.
    EXPECT_EQ(FindKey(pointer, "isp.lost")->unpairedEndCount, 1u);
    EXPECT_EQ(FindKey(pointer, "isp.lost")->unpairedEndTimes, (std::vector<uint64_t>{160}));
    EXPECT_EQ(FindKey(pointer, "isp.init")->normalCount, 1u);
    // Both Error lines quote an END that was found, so nothing is left to report without a
    // pointer.
    EXPECT_TRUE(result.unattributedUnpairedEnds.empty());
}

TEST_F(PerfCaptureTest, TraceLinesWinOverPrintLinesOfTheSamePointer) {
    std::vector<std::string> lines = {
        Trace("1-0", "start", "isp,frame start,time:100"),
        Trace("1-0", "end", "isp,frame end,time:150"),
        Trace("1-0", "end", "isp,lost end,time:160"),
        Missing("isp,lost end,time:160"),
    };
    // The same pointer again, now as Print blocks with more points than the trace lines gave.
    lines.insert(lines.end(), kPrintCalls.begin(), kPrintCalls.end());
    const CaptureResult result = Read(lines);
    ASSERT_EQ(result.pointers.size(), 1u);
    EXPECT_EQ(result.pointers[0].source, PointerSource::kTrace);
    EXPECT_EQ(FindKey(result.pointers[0], "isp.frame")->durations, (std::vector<int64_t>{50}));
    EXPECT_EQ(FindKey(result.pointers[0], "isp.lost")->unpairedEndCount, 1u);
    // isp.init is in the Print lines alone. The two sides are not merged, so it is absent and not
    // added to the trace points.
    EXPECT_EQ(FindKey(result.pointers[0], "isp.init"), nullptr);
    EXPECT_TRUE(result.unattributedUnpairedEnds.empty());
}

TEST_F(PerfCaptureTest, PointersAreToldApartByBothIds) {
    const CaptureResult result = Read({
        Trace("2-1", "start", "m,p start,time:10"),
        Trace("1-0", "start", "m,p start,time:11"),
        Trace("2-1", "end", "m,p end,time:30"),
        Trace("1-0", "end", "m,p end,time:12"),
        Trace("2-5", "end", "m,p end,time:40"),
    });
    ASSERT_EQ(result.pointers.size(), 3u);
    // Pointers come out ordered by id and group, not by their first line, which was of 2-1.
    EXPECT_EQ(result.pointers[0].ppId, 1u);
    EXPECT_EQ(result.pointers[0].keys[0].durations, (std::vector<int64_t>{1}));
    EXPECT_EQ(result.pointers[1].groupId, 1u);
    EXPECT_EQ(result.pointers[1].keys[0].durations, (std::vector<int64_t>{20}));
    EXPECT_EQ(result.pointers[2].groupId, 5u);
    // The START of 2-1 must not serve an END of 2-5: the same id in another group is another
    // pointer.
    EXPECT_EQ(result.pointers[2].keys[0].unpairedEndCount, 1u);
}

// Every process's first pointer is 1-0: interleaved, their STARTs and ENDs
// pair only within their own process.
TEST_F(PerfCaptureTest, ProcessesWithTheSameIdsAreToldApartByTheirPid) {
    const CaptureResult result = Read({
        Device(200, Header(1, ",capture")),
        Device(100, Trace("1-0", "start", "isp,frame start,time:100")),
        Device(200, Trace("1-0", "start", "isp,frame start,time:110")),
        Device(200, Trace("1-0", "end", "isp,frame end,time:130")),
        Trace("1-0", "normal", "isp,init,time:140"),
        Device(100, Trace("1-0", "end", "isp,frame end,time:190")),
        Device(200, Trace("1-0", "end", "isp,frame end,time:195")),
        Device(100, Header(1, ",preview")),
        Device(100, Header(1, ",preview")),
    });
    ASSERT_EQ(result.pointers.size(), 3u);
    // A host line names no process; its pid is 0 and its pointer comes first.
    const PointerResult& host = result.pointers[0];
    EXPECT_EQ(host.pid, 0u);
    EXPECT_EQ(FindKey(host, "isp.init")->normalCount, 1u);
    EXPECT_EQ(FindKey(host, "isp.frame"), nullptr);

    const PointerResult& first = result.pointers[1];
    EXPECT_EQ(first.pid, 100u);
    EXPECT_EQ(first.ppId, 1u);
    EXPECT_EQ(first.groupId, 0u);
    EXPECT_EQ(first.desc, "preview");
    EXPECT_EQ(first.callCount, 2u);
    ASSERT_EQ(first.keys.size(), 1u);
    // 190 less 100, although a START and an END of process 200 lie between the two.
    EXPECT_EQ(first.keys[0].durations, (std::vector<int64_t>{90}));
    EXPECT_EQ(first.keys[0].starts, (std::vector<uint64_t>{100}));
    EXPECT_EQ(first.keys[0].unpairedEndCount, 0u);

    const PointerResult& second = result.pointers[2];
    EXPECT_EQ(second.pid, 200u);
    EXPECT_EQ(second.ppId, 1u);
    EXPECT_EQ(second.desc, "capture");
    EXPECT_EQ(second.callCount, 1u);
    ASSERT_EQ(second.keys.size(), 1u);
    EXPECT_EQ(second.keys[0].durations, (std::vector<int64_t>{20}));
    EXPECT_EQ(second.keys[0].starts, (std::vector<uint64_t>{110}));
    // The START at 110 was closed at 130, so the END at 195 finds none in its process.
    EXPECT_EQ(second.keys[0].unpairedEndCount, 1u);
    EXPECT_EQ(second.keys[0].unpairedEndTimes, (std::vector<uint64_t>{195}));
    EXPECT_TRUE(result.unattributedUnpairedEnds.empty());
}

// An Error line of a process marks only its own pointers' Print ENDs
// unpaired; one that names no process may be of any.
TEST_F(PerfCaptureTest, ErrorLinesAndStatisticsBelongToTheirProcess) {
    const std::string lost = "isp,lost end,time:160";
    // The Error lines come before the Print lines they are about, so they have to be kept until
    // the ENDs are known.
    const CaptureResult result = Read({
        Device(200, Missing(lost)),
        Device(300, Missing(lost)),
        Missing("isp,gone end,time:170"),
        Device(100, Header(1, ",a")),
        Device(100, Print("1-0", lost)),
        Device(100, Print("1-0", "isp,gone end,time:170")),
        Device(200, Header(1, ",b")),
        Device(200, Print("1-0", lost)),
        Device(100,
               "I D002BB0/QEL: [PerfPointerBase.cpp]:PrintStatInfo<70>: PPId{4},start time{9}, desc:,x, "
               "callCount:3"),
        Device(200,
               "I D002BB0/QEL: [PerfPointerBase.cpp]:PrintStatInfo<70>: PPId{4},start time{9}, desc:,y, "
               "callCount:5"),
    });
    ASSERT_EQ(result.pointers.size(), 4u);
    const PointerResult& a = result.pointers[0];
    EXPECT_EQ(a.pid, 100u);
    EXPECT_EQ(a.desc, "a");
    EXPECT_EQ(FindKey(a, "isp.lost")->unpairedEndCount, 0u);
    // Processes 200 and 300 reported this text, process 100 did not. For process 100 the END
    // therefore counts as paired within the same microsecond, a span of 0.
    EXPECT_EQ(FindKey(a, "isp.lost")->durations, (std::vector<int64_t>{0}));
    // The Error line for this text names no process, so it applies to process 100 as well.
    EXPECT_EQ(FindKey(a, "isp.gone")->unpairedEndCount, 1u);
    EXPECT_EQ(result.pointers[1].pid, 100u);
    // Id 4 is in the statistics of both processes, and each keeps its own description and call
    // count.
    EXPECT_EQ(result.pointers[1].source, PointerSource::kStatistics);
    EXPECT_EQ(result.pointers[1].desc, "x");
    EXPECT_EQ(result.pointers[1].callCount, 3u);
    const PointerResult& b = result.pointers[2];
    EXPECT_EQ(b.pid, 200u);
    EXPECT_EQ(b.desc, "b");
    EXPECT_EQ(FindKey(b, "isp.lost")->unpairedEndCount, 1u);
    // The same text as in process 100, but here the process's own Error line makes it unpaired, so
    // there is no span of 0.
    EXPECT_TRUE(FindKey(b, "isp.lost")->durations.empty());
    EXPECT_EQ(result.pointers[3].pid, 200u);
    EXPECT_EQ(result.pointers[3].desc, "y");
    EXPECT_EQ(result.pointers[3].callCount, 5u);
    // Process 300 has no pointer of its own for its Error line.
    EXPECT_EQ(result.unattributedUnpairedEnds, (std::vector<std::pair<std::string, uint64_t>>{{"isp.lost", 1}}));
}

TEST_F(PerfCaptureTest, StatisticsOnlyCaptureKeepsThePrintedFigures) {
    const CaptureResult result = Read({
        Missing("isp,lost end,time:160"),
        Missing("isp,lost end,time:160"),
        "I D002BB0/QEL: [PerfPointerBase.cpp]:PrintStatInfo<70>: PPId{4},start time{90}, desc:,a,b, callCount:3",
        "I D002BB0/QEL: [PerfPointData.cpp]:PrintStatInfo<50>: scheduler{4}, isp.frame                 "
        "callCount: 3     total: 30    max: 20    ave: 10   ",
    });
    ASSERT_EQ(result.pointers.size(), 1u);
    const PointerResult& pointer = result.pointers[0];
    EXPECT_EQ(pointer.source, PointerSource::kStatistics);
    // Statistics lines have no group id, so the id has to be told apart from a real group 0.
    EXPECT_FALSE(pointer.hasGroupId);
    // The description may itself hold commas; it ends where ", callCount:" begins.
    EXPECT_EQ(pointer.desc, "a,b");
    EXPECT_EQ(pointer.callCount, 3u);
    // The runs of spaces that pad the printed columns are not part of the key or the figures.
    ASSERT_EQ(pointer.stats.size(), 1u);
    EXPECT_EQ(pointer.stats[0].key, "isp.frame");
    EXPECT_EQ(pointer.stats[0].callCount, 3u);
    EXPECT_EQ(pointer.stats[0].total, 30);
    EXPECT_EQ(pointer.stats[0].max, 20);
    EXPECT_EQ(pointer.stats[0].average, 10);
    // The Error lines name no pointer: each text is reported once, by key.
    EXPECT_EQ(result.unattributedUnpairedEnds, (std::vector<std::pair<std::string, uint64_t>>{{"isp.lost", 1}}));
}

TEST_F(PerfCaptureTest, EmptyOtherAndBrokenLines) {
    EXPECT_TRUE(Read({}).pointers.empty());
    const CaptureResult result = Read({
        "some other program: [x]:y<1>: z",
        "I D002BB0/QEL: [JsonConfigNode.cpp]:Init<30>: open file failed",
        Trace("1-0", "end", "isp,frame end,ti"),
        Print("1-0", "garbage"),
        Trace("1-0", "normal", "isp,init,time:5"),
    });
    EXPECT_EQ(result.skippedLines, 2u);
    EXPECT_EQ(result.firstSkipped, "test.log:3: " + Trace("1-0", "end", "isp,frame end,ti"));
    ASSERT_EQ(result.pointers.size(), 1u);
    EXPECT_EQ(result.pointers[0].keys[0].normalCount, 1u);
}

TEST_F(PerfCaptureTest, DurationsOnlyWithoutATimeline) {
    const CaptureResult result = Read({Trace("1-0", "start", "m,p start,time:10"),
                                       Trace("1-0", "end", "m,p end,time:30"), Trace("1-0", "normal", "m,q,time:31")},
                                      false);
    ASSERT_EQ(result.pointers.size(), 1u);
    ASSERT_NE(FindKey(result.pointers[0], "m.p"), nullptr);
    EXPECT_EQ(FindKey(result.pointers[0], "m.p")->durations, (std::vector<int64_t>{20}));
    // Without times kept, the durations and counts are still complete and only the lists of times
    // are empty.
    EXPECT_TRUE(FindKey(result.pointers[0], "m.p")->starts.empty());
    EXPECT_EQ(FindKey(result.pointers[0], "m.q")->normalCount, 1u);
    EXPECT_TRUE(FindKey(result.pointers[0], "m.q")->normalTimes.empty());
}

// Dealing the points out to workers by key changes nothing: every pointer
// and key gets the spans, starts and unpaired ENDs of pairing in one place.
TEST_F(PerfCaptureTest, PairingOnWorkerThreadsGivesTheSameResult) {
    std::mt19937 random(11);
    // The first two names differ in where the comma stands, and both read a.b.c once it is a dot.
    const std::vector<std::string> names = {"a.b,c", "a,b.c", "x,y", "x,z", "m,n", "p,q"};
    std::vector<std::string> lines;
    uint64_t time = 5000;
    for (int i = 0; i < 20000; ++i) {
        // Three ids in two groups, and with the three pids below up to 18 pointers whose lines are
        // mixed.
        const std::string ids = std::to_string(1 + random() % 3) + "-" + std::to_string(random() % 2);
        const std::string& name = names[random() % names.size()];
        // Grows by at least 1, so no two points share a time and a wrong pairing changes a
        // duration or a start.
        time += 1 + random() % 7;
        // One kind in five is a normal point, two are STARTs and two are ENDs. As many ENDs as
        // STARTs are drawn, in random order, so some ENDs find nothing to close.
        const int kind = static_cast<int>(random() % 5);
        const std::string when = ",time:" + std::to_string(time);
        const std::string line = kind == 0   ? Trace(ids, "normal", name + when)
                                 : kind <= 2 ? Trace(ids, "start", name + " start" + when)
                                             : Trace(ids, "end", name + " end" + when);
        const uint32_t pid = static_cast<uint32_t>(random() % 3) * 100;  // 0: a host line
        lines.push_back(pid == 0 ? line : Device(pid, line));
    }
    // Workers may finish keys in another order, so both results are sorted by key before
    // comparing. The result is taken by value because sorting changes it.
    const auto sorted = [](CaptureResult result) {
        for (PointerResult& pointer : result.pointers) {
            std::sort(pointer.keys.begin(), pointer.keys.end(),
                      [](const KeyData& a, const KeyData& b) { return a.key < b.key; });
        }
        return result;
    };
    // Pairing without threads is the measure for the two runs with threads.
    const CaptureResult alone = sorted(Read(lines));
    for (const unsigned threads : {1u, 3u}) {
        const CaptureResult pooled = sorted(Read(lines, true, threads));
        ASSERT_EQ(pooled.pointers.size(), alone.pointers.size());
        for (size_t p = 0; p < alone.pointers.size(); ++p) {
            EXPECT_EQ(pooled.pointers[p].pid, alone.pointers[p].pid);
            const std::vector<KeyData>& expected = alone.pointers[p].keys;
            const std::vector<KeyData>& actual = pooled.pointers[p].keys;
            ASSERT_EQ(actual.size(), expected.size());
            for (size_t k = 0; k < expected.size(); ++k) {
                SCOPED_TRACE(expected[k].key);
                EXPECT_EQ(actual[k].key, expected[k].key);
                EXPECT_EQ(actual[k].durations, expected[k].durations);
                EXPECT_EQ(actual[k].starts, expected[k].starts);
                EXPECT_EQ(actual[k].normalTimes, expected[k].normalTimes);
                EXPECT_EQ(actual[k].unpairedEndTimes, expected[k].unpairedEndTimes);
            }
        }
        // Makes sure the input did contain unpaired ENDs; without them the comparison above would
        // say nothing about them.
        EXPECT_GT(alone.pointers[0].keys[0].unpairedEndCount, 0u);
    }
}

}  // namespace
}  // namespace perf
}  // namespace QEL
