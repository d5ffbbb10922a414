#include "pair/PerfCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "QELLog.h"

namespace QEL {
namespace perf {
namespace {

std::string Trace(const std::string& ids, const std::string& kind, const std::string& text) {
    return "I D002BB0/QEL: [PerfPointData.cpp]:AddRecord<75>: " + ids + " " + kind + " record: " + text;
}
std::string Print(const std::string& ids, const std::string& text) {
    return "I D002BB0/QEL: [PerfPointData.cpp]:Print<120>: " + ids + " " + text;
}
std::string Header(int ppId, const std::string& desc) {
    return "I D002BB0/QEL: [PerfPointerBase.cpp]:FinishOneCall<60>: scheduler{" + std::to_string(ppId) +
           "},start time{90}, " + desc;
}
std::string Missing(const std::string& text) {
    return "E D002BB0/QEL: [PerfPointData.cpp]:CalcDuration<99>: not found startRecord for endRecord : " + text;
}

// The same line as a device log shows it, written by process `pid`.
std::string Device(uint32_t pid, const std::string& hostLine) {
    const size_t label = hostLine.find("D002BB0/QEL: ");
    return "12-22 18:00:00.123  " + std::to_string(pid) + "  " + std::to_string(pid + 1) + " " + hostLine[0] +
           " C02bb0/QEL: " + hostLine.substr(label + std::strlen("D002BB0/QEL: "));
}

class PerfCaptureTest : public ::testing::Test {
protected:
    PerfCaptureTest() : saved_(QELLog::GetInstance().level.exchange(-1)) {}
    ~PerfCaptureTest() override { QELLog::GetInstance().level.store(saved_); }

    static CaptureResult Read(const std::vector<std::string>& lines, bool keepTimes = true,
                              unsigned pairingThreads = 0) {
        PerfCapture capture(keepTimes, pairingThreads);
        uint64_t number = 0;
        for (const std::string& line : lines) {
            capture.AddLine(line, "test.log", ++number);
        }
        return capture.Finish();
    }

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
    EXPECT_EQ(pointer.callCount, 3u);
    const KeyData* frame = FindKey(pointer, "isp.frame");
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->durations, (std::vector<int64_t>{50, 0}));
    EXPECT_EQ(frame->starts, (std::vector<uint64_t>{100, 200}));
    ASSERT_NE(FindKey(pointer, "isp.lost"), nullptr);
    EXPECT_EQ(FindKey(pointer, "isp.lost")->unpairedEndCount, 1u);
    EXPECT_EQ(FindKey(pointer, "isp.lost")->unpairedEndTimes, (std::vector<uint64_t>{160}));
    EXPECT_EQ(FindKey(pointer, "isp.init")->normalCount, 1u);
    EXPECT_TRUE(result.unattributedUnpairedEnds.empty());
}

TEST_F(PerfCaptureTest, TraceLinesWinOverPrintLinesOfTheSamePointer) {
    std::vector<std::string> lines = {
        Trace("1-0", "start", "isp,frame start,time:100"),
        Trace("1-0", "end", "isp,frame end,time:150"),
        Trace("1-0", "end", "isp,lost end,time:160"),
        Missing("isp,lost end,time:160"),
    };
    lines.insert(lines.end(), kPrintCalls.begin(), kPrintCalls.end());
    const CaptureResult result = Read(lines);
    ASSERT_EQ(result.pointers.size(), 1u);
    EXPECT_EQ(result.pointers[0].source, PointerSource::kTrace);
    EXPECT_EQ(FindKey(result.pointers[0], "isp.frame")->durations, (std::vector<int64_t>{50}));
    EXPECT_EQ(FindKey(result.pointers[0], "isp.lost")->unpairedEndCount, 1u);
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
    EXPECT_EQ(result.pointers[0].ppId, 1u);
    EXPECT_EQ(result.pointers[0].keys[0].durations, (std::vector<int64_t>{1}));
    EXPECT_EQ(result.pointers[1].groupId, 1u);
    EXPECT_EQ(result.pointers[1].keys[0].durations, (std::vector<int64_t>{20}));
    EXPECT_EQ(result.pointers[2].groupId, 5u);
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
    EXPECT_EQ(second.keys[0].unpairedEndCount, 1u);
    EXPECT_EQ(second.keys[0].unpairedEndTimes, (std::vector<uint64_t>{195}));
    EXPECT_TRUE(result.unattributedUnpairedEnds.empty());
}

// An Error line of a process marks only its own pointers' Print ENDs
// unpaired; one that names no process may be of any.
TEST_F(PerfCaptureTest, ErrorLinesAndStatisticsBelongToTheirProcess) {
    const std::string lost = "isp,lost end,time:160";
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
    EXPECT_EQ(FindKey(a, "isp.lost")->durations, (std::vector<int64_t>{0}));
    EXPECT_EQ(FindKey(a, "isp.gone")->unpairedEndCount, 1u);
    EXPECT_EQ(result.pointers[1].pid, 100u);
    EXPECT_EQ(result.pointers[1].source, PointerSource::kStatistics);
    EXPECT_EQ(result.pointers[1].desc, "x");
    EXPECT_EQ(result.pointers[1].callCount, 3u);
    const PointerResult& b = result.pointers[2];
    EXPECT_EQ(b.pid, 200u);
    EXPECT_EQ(b.desc, "b");
    EXPECT_EQ(FindKey(b, "isp.lost")->unpairedEndCount, 1u);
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
    EXPECT_FALSE(pointer.hasGroupId);
    EXPECT_EQ(pointer.desc, "a,b");
    EXPECT_EQ(pointer.callCount, 3u);
    ASSERT_EQ(pointer.stats.size(), 1u);
    EXPECT_EQ(pointer.stats[0].key, "isp.frame");
    EXPECT_EQ(pointer.stats[0].callCount, 3u);
    EXPECT_EQ(pointer.stats[0].total, 30);
    EXPECT_EQ(pointer.stats[0].max, 20);
    EXPECT_EQ(pointer.stats[0].average, 10);
    // The Error lines name no pointer: each text is reported once, by key.
    EXPECT_EQ(result.unattributedUnpairedEnds, (std::vector<std::pair<std::string, uint64_t>>{{"isp.lost", 1}}));
}

// Each table holds every figure of the one before: printed again (mid-run,
// then by the destructor), it replaces it, also when its header was lost.
// A table of another start time is another pointer with the same ids (a
// process restarted under its pid): the two add up.
TEST_F(PerfCaptureTest, AStatisticsTablePrintedAgainReplacesTheOneBefore) {
    const std::string header = "I D002BB0/QEL: [PerfPointerBase.cpp]:PrintStatInfo<70>: PPId{4},start time{";
    const auto stat = [](const std::string& key, int count, int total, int max) {
        return "I D002BB0/QEL: [PerfPointData.cpp]:PrintStatInfo<50>: scheduler{4}, " + key +
               " callCount: " + std::to_string(count) + " total: " + std::to_string(total) +
               " max: " + std::to_string(max) + " ave: " + std::to_string(total / count);
    };
    const std::vector<std::string> run = {
        header + "90}, desc:,a, callCount:11",
        stat("isp.frame", 11, 6600, 700),
        header + "90}, desc:,a, callCount:20",
        stat("isp.frame", 20, 11920, 900),
        stat("isp.new", 1, 5, 5),
        // The destructor's table, its header lost.
        stat("isp.frame", 20, 11920, 900),
        stat("isp.new", 2, 12, 7),
    };
    CaptureResult result = Read(run);
    ASSERT_EQ(result.pointers.size(), 1u);
    EXPECT_EQ(result.pointers[0].callCount, 20u);
    ASSERT_EQ(result.pointers[0].stats.size(), 2u);
    EXPECT_EQ(result.pointers[0].stats[0].key, "isp.frame");
    EXPECT_EQ(result.pointers[0].stats[0].callCount, 20u);
    EXPECT_EQ(result.pointers[0].stats[0].total, 11920);
    EXPECT_EQ(result.pointers[0].stats[0].average, 596);
    EXPECT_EQ(result.pointers[0].stats[1].callCount, 2u);

    std::vector<std::string> restarted = run;
    restarted.push_back(header + "5000}, desc:,a, callCount:3");
    restarted.push_back(stat("isp.frame", 4, 80, 1000));
    result = Read(restarted);
    ASSERT_EQ(result.pointers.size(), 1u);
    EXPECT_EQ(result.pointers[0].callCount, 23u);
    ASSERT_EQ(result.pointers[0].stats.size(), 2u);
    EXPECT_EQ(result.pointers[0].stats[0].callCount, 24u);
    EXPECT_EQ(result.pointers[0].stats[0].total, 12000);
    EXPECT_EQ(result.pointers[0].stats[0].max, 1000);
    EXPECT_EQ(result.pointers[0].stats[0].average, 500);
    EXPECT_EQ(result.pointers[0].stats[1].callCount, 2u);
    EXPECT_EQ(result.pointers[0].stats[1].average, 6);

    // Restarted again: the tables before add up, each pointer's last once.
    restarted.push_back(header + "9000}, desc:,a, callCount:1");
    restarted.push_back(stat("isp.frame", 1, 20, 20));
    restarted.push_back(header + "9000}, desc:,a, callCount:2");
    restarted.push_back(stat("isp.frame", 2, 40, 20));
    result = Read(restarted);
    ASSERT_EQ(result.pointers.size(), 1u);
    EXPECT_EQ(result.pointers[0].callCount, 25u);
    ASSERT_EQ(result.pointers[0].stats.size(), 2u);
    EXPECT_EQ(result.pointers[0].stats[0].callCount, 26u);
    EXPECT_EQ(result.pointers[0].stats[0].total, 12040);
    EXPECT_EQ(result.pointers[0].stats[0].average, 463);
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
    EXPECT_EQ(result.firstSkipped,
              "test.log:3: " + Trace("1-0", "end", "isp,frame end,ti") + " (not as the library writes it)");
    ASSERT_EQ(result.pointers.size(), 1u);
    EXPECT_EQ(result.pointers[0].keys[0].normalCount, 1u);
}

// Each damaged line, after the whole lines of a capture, is counted and
// gives no point, span, description or figure; the first is quoted with
// why it was skipped.
TEST_F(PerfCaptureTest, DamagedLinesAreCountedAndNeverRead) {
    constexpr char kStat[] = "I D002BB0/QEL: [PerfPointData.cpp]:PrintStatInfo<50>: scheduler{1}, isp.frame ";
    const std::string wide = "1766400000000000";
    const struct {
        const char* name;
        std::string line;
        const char* why;
    } cases[] = {
        {"cut inside its final time", Trace("1-0", "end", "isp,frame end,time:17664000000"), "fewer digits"},
        {"cut inside the word time", Trace("1-0", "end", "isp,frame end,ti"), "not as the library writes it"},
        {"cut inside a name", Trace("1-0", "end", "isp,fra"), "not as the library writes it"},
        {"cut inside the kind", "I D002BB0/QEL: [PerfPointData.cpp]:AddRecord<75>: 1-0 end rec",
         "not as the library writes it"},
        {"cut inside the line number", "I D002BB0/QEL: [PerfPointData.cpp]:AddRecord<7", "library's prefix"},
        {"cut inside the function", "I D002BB0/QEL: [PerfPointData.cpp]:AddRe", "library's prefix"},
        {"cut inside the file name", "I D002BB0/QEL: [PerfPoin", "library's prefix"},
        {"run into the next line", Trace("1-0", "end", "isp,fr" + Trace("1-0", "end", "isp,frame end,time:" + wide)),
         "another log line"},
        {"cost cut short", Print("1-0", "isp,frame end,time:1766400000000900~1766400000000100,cost:80"),
         "numbers disagree"},
        {"average cut short", std::string(kStat) + "callCount: 4     total: 100   max: 40    ave: 2",
         "numbers disagree"},
        {"Error line cut inside its time", Missing("isp,gone end,time:176640000"), "fewer digits"},
        {"Print END cut inside its time", Print("1-0", "isp,frame end,time:1766"), "fewer digits"},
    };
    const std::vector<std::string> whole = {
        Header(1, ",preview"),
        Trace("1-0", "start", "isp,frame start,time:1766400000000100"),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines = whole;
        lines.push_back(c.line);
        lines.push_back(Trace("1-0", "end", "isp,frame end,time:1766400000000300"));
        const CaptureResult result = Read(lines);
        EXPECT_EQ(result.skippedLines, 1u);
        ASSERT_EQ(result.captures.size(), 1u);
        EXPECT_EQ(result.captures[0].skippedLines, 1u);
        EXPECT_EQ(result.firstSkipped.rfind("test.log:3: " + c.line + " (", 0), 0u) << result.firstSkipped;
        EXPECT_NE(result.firstSkipped.find(c.why), std::string::npos) << result.firstSkipped;
        ASSERT_EQ(result.pointers.size(), 1u) << "a pointer of its own from the damaged line";
        ASSERT_EQ(result.pointers[0].keys.size(), 1u);
        EXPECT_EQ(result.pointers[0].keys[0].durations, (std::vector<int64_t>{200}));
        EXPECT_EQ(result.pointers[0].keys[0].unpairedEndCount, 0u);
        EXPECT_TRUE(result.pointers[0].stats.empty());
        EXPECT_TRUE(result.unattributedUnpairedEnds.empty());
    }

    // A time as wide as the others is read; a wider one is a clock that
    // moved on. The quote of a huge line stops at 200 bytes.
    const std::string huge = Trace("1-0", "end", "isp,frame" + std::string(1 << 20, 'x'));
    const CaptureResult widths = Read({
        Trace("1-0", "start", "isp,frame start,time:99"),
        Trace("1-0", "end", "isp,frame end,time:100"),
        Trace("1-0", "start", "isp,frame start,time:1766400000000000"),
        Trace("1-0", "end", "isp,frame end,time:1766400000000010"),
        huge,
    });
    ASSERT_EQ(widths.pointers.size(), 1u);
    EXPECT_EQ(widths.pointers[0].keys[0].durations, (std::vector<int64_t>{1, 10}));
    EXPECT_EQ(widths.skippedLines, 1u);
    EXPECT_LT(widths.firstSkipped.size(), 300u);
    EXPECT_EQ(widths.firstSkipped, "test.log:5: " + huge.substr(0, 200) + "... (" + std::to_string(huge.size()) +
                                       " bytes) (not as the library writes it)");
}

// What a pointer's keys hold, in no order: a point recovered from a later
// block is taken out of turn.
struct PointSet {
    std::multiset<std::pair<uint64_t, int64_t>> spans;  // start, cost
    std::multiset<uint64_t> normals;
    std::multiset<uint64_t> unpairedEnds;
};

std::map<std::string, PointSet> PointsOf(const PointerResult& pointer) {
    std::map<std::string, PointSet> points;
    for (const KeyData& data : pointer.keys) {
        PointSet& set = points[data.key];
        for (size_t i = 0; i < data.durations.size(); ++i) {
            set.spans.emplace(data.starts[i], data.durations[i]);
        }
        set.normals.insert(data.normalTimes.begin(), data.normalTimes.end());
        set.unpairedEnds.insert(data.unpairedEndTimes.begin(), data.unpairedEndTimes.end());
    }
    return points;
}

// A damaged Print line leaves the other points where they are: a later
// block's copy of the point takes its place, nothing is counted twice and
// no point moves to another key; only a point whose every copy was lost is
// missing.
TEST_F(PerfCaptureTest, DamagedPrintLinesShiftNoOtherPoint) {
    const auto at = [](int micros) { return std::to_string(1766400000000000 + micros); };
    const auto span = [&at](const std::string& name, int start, int end) {
        return Print("1-0", name + " end,time:" + at(end) + "~" + at(start) + ",cost:" + std::to_string(end - start));
    };
    const std::vector<std::vector<std::string>> calls = {
        {Print("1-0", "isp,frame start,time:" + at(100)), Print("1-0", "sensor,vsync,time:" + at(110)),
         Print("1-0", "sensor,vsync,time:" + at(110)),  // two points of one text
         Print("1-0", "isp,demosaic start,time:" + at(120)), span("isp,demosaic", 120, 170),
         span("isp,frame", 100, 200)},
        {Print("1-0", "isp,frame start,time:" + at(300)), Print("1-0", "sensor,vsync,time:" + at(310)),
         Print("1-0", "isp,demosaic start,time:" + at(320)), span("isp,demosaic", 320, 400),
         span("isp,frame", 300, 450), Print("1-0", "isp,lost end,time:" + at(460))},
        {Print("1-0", "isp,frame start,time:" + at(500)), span("isp,frame", 500, 600),
         Print("1-0", "isp,frame start,time:" + at(700)),
         Print("1-0", "isp,frame end,time:" + at(700))},  // the same microsecond: no span part
        {Print("1-0", "isp,frame start,time:" + at(800)), span("isp,frame", 800, 900),
         Print("1-0", "isp,frame start,time:" + at(1000)), Print("1-0", "isp,frame end,time:" + at(1000))},
    };
    std::vector<std::string> whole;
    std::vector<size_t> blockAt;  // of each block's first Print line
    for (size_t call = 0; call < calls.size(); ++call) {
        if (call > 0) {
            whole.push_back(Missing("isp,lost end,time:" + at(460)));
        }
        whole.push_back(Header(1, ",preview"));
        blockAt.push_back(whole.size());
        for (size_t earlier = 0; earlier <= call; ++earlier) {
            whole.insert(whole.end(), calls[earlier].begin(), calls[earlier].end());
        }
    }
    const CaptureResult intact = Read(whole);
    ASSERT_EQ(intact.skippedLines, 0u);
    ASSERT_EQ(intact.pointers.size(), 1u);
    const std::map<std::string, PointSet> all = PointsOf(intact.pointers[0]);
    ASSERT_EQ(all.at("isp.frame").spans.size(), 6u);
    ASSERT_EQ(all.at("sensor.vsync").normals.size(), 3u);
    ASSERT_EQ(all.at("isp.lost").unpairedEnds.size(), 1u);

    const std::string cutPrefix = "I D002BB0/QEL: [PerfPoi";
    const struct {
        const char* name;
        std::vector<std::pair<size_t, std::string>> edits;  // line, damaged form ("" drops it)
        uint64_t skipped;
        uint32_t calls;
        std::vector<std::pair<std::string, int>> lostSpans;  // key, start
        std::vector<std::string> lostNormals;                // key
    } cases[] = {
        {"a span's cost cut short, first block",
         {{blockAt[0] + 4, Print("1-0", "isp,demosaic end,time:" + at(170) + "~" + at(120) + ",cost:5")}},
         1,
         4,
         {},
         {}},
        {"a START cut inside its name, first block", {{blockAt[0], Print("1-0", "isp,fra")}}, 1, 4, {}, {}},
        {"two lines in a row, first block",
         {{blockAt[0] + 3, Print("1-0", "isp,demosaic st")}, {blockAt[0] + 4, Print("1-0", "isp,demo")}},
         2,
         4,
         {},
         {}},
        {"a line of no known pointer, second block", {{blockAt[1] + 3, cutPrefix}}, 1, 4, {}, {}},
        {"a line the log dropped, second block", {{blockAt[1] + 7, ""}}, 0, 4, {}, {}},
        {"a call header, the blocks run together", {{blockAt[1] - 1, cutPrefix}}, 1, 3, {}, {}},
        {"a call header and the first line after it",
         {{blockAt[2] - 1, cutPrefix}, {blockAt[2], cutPrefix}},
         2,
         3,
         {},
         {}},
        // Two points of one text in a block that lost one of them cannot
        // be told apart: counted once.
        {"one of two points of one text, first block",
         {{blockAt[0] + 2, Print("1-0", "sensor,vs")}},
         1,
         4,
         {},
         {"sensor.vsync"}},
        {"an END cut right before its span part, first block",
         {{blockAt[0] + 4, Print("1-0", "isp,demosaic end,time:" + at(170))}},
         1,
         4,
         {},
         {}},
        {"a block's last old line, before its new ones", {{blockAt[2] + 11, ""}}, 0, 4, {}, {}},
        {"the only copy of a point, last block",
         {{blockAt[3] + 19, Print("1-0", "isp,frame end,ti")}},
         1,
         4,
         {{"isp.frame", 1000}},
         {}},
        // The START left open by the lost END is not the one the library
        // paired the END without span part with: that END, as if cut before
        // its span part, is skipped too.
        {"a span and the next START, last block",
         {{blockAt[3] + 17, cutPrefix}, {blockAt[3] + 18, cutPrefix}},
         3,
         4,
         {{"isp.frame", 800}, {"isp.frame", 1000}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines = whole;
        for (auto edit = c.edits.rbegin(); edit != c.edits.rend(); ++edit) {
            if (edit->second.empty()) {
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(edit->first));
            } else {
                lines[edit->first] = edit->second;
            }
        }
        const CaptureResult result = Read(lines);
        EXPECT_EQ(result.skippedLines, c.skipped);
        ASSERT_EQ(result.pointers.size(), 1u);
        EXPECT_EQ(result.pointers[0].callCount, c.calls);
        std::map<std::string, PointSet> expected = all;
        for (const auto& [key, start] : c.lostSpans) {
            std::multiset<std::pair<uint64_t, int64_t>>& spans = expected.at(key).spans;
            const uint64_t startTime = std::stoull(at(start));
            const auto lost =
                std::find_if(spans.begin(), spans.end(),
                             [startTime](const std::pair<uint64_t, int64_t>& s) { return s.first == startTime; });
            ASSERT_NE(lost, spans.end());
            spans.erase(lost);
        }
        for (const std::string& key : c.lostNormals) {
            std::multiset<uint64_t>& normals = expected.at(key).normals;
            normals.erase(normals.begin());
        }
        std::map<std::string, PointSet> got = PointsOf(result.pointers[0]);
        EXPECT_EQ(got.size(), expected.size());
        for (const auto& [key, points] : expected) {
            SCOPED_TRACE(key);
            EXPECT_EQ(got[key].spans, points.spans);
            EXPECT_EQ(got[key].normals, points.normals);
            EXPECT_EQ(got[key].unpairedEnds, points.unpairedEnds);
        }
    }
}

// Each file is a capture: the host lines of two runs are two processes, the
// device lines of one process in two files (a rotated log) one.
TEST_F(PerfCaptureTest, EachFileIsACaptureAndDeviceProcessesJoinAcrossThem) {
    PerfCapture capture(true);
    for (const char* file : {"base.log", "slow.log"}) {
        const uint64_t offset = std::string(file) == "base.log" ? 0 : 1000;
        EXPECT_EQ(capture.BeginCapture(file), std::string(file) == "base.log" ? 1u : 2u);
        uint64_t number = 0;
        for (const std::string& line : {
                 Header(1, ",preview"),
                 Trace("1-0", "start", "isp,frame start,time:" + std::to_string(1100 + offset)),
                 Trace("1-0", "end", "isp,frame end,time:" + std::to_string(1150 + offset)),
                 Device(42, Trace("1-0", "start", "isp,frame start,time:" + std::to_string(1200 + offset))),
                 Device(42, Trace("1-0", "end", "isp,frame end,time:" + std::to_string(1230 + offset))),
                 Device(42, Header(1, ",device")),
             }) {
            capture.AddLine(line, file, ++number);
        }
    }
    // A START in one file closes in the next.
    capture.BeginCapture("rotated.log");
    capture.AddLine(Device(42, Trace("1-0", "start", "isp,open start,time:3000")), "rotated.log", 1);
    capture.BeginCapture("rotated.log.1");
    capture.AddLine(Device(42, Trace("1-0", "end", "isp,open end,time:3007")), "rotated.log.1", 1);
    const CaptureResult result = capture.Finish();

    ASSERT_EQ(result.captures.size(), 4u);
    EXPECT_EQ(result.captures[1].name, "slow.log");
    ASSERT_EQ(result.pointers.size(), 3u);
    const PointerResult& base = result.pointers[0];
    EXPECT_EQ(base.capture, 1u);
    EXPECT_EQ(base.pid, 0u);
    EXPECT_EQ(base.captures, (std::vector<uint32_t>{1}));
    EXPECT_EQ(base.callCount, 1u);
    EXPECT_EQ(FindKey(base, "isp.frame")->starts, (std::vector<uint64_t>{1100}));
    const PointerResult& device = result.pointers[1];
    EXPECT_EQ(device.capture, 0u);
    EXPECT_EQ(device.pid, 42u);
    EXPECT_EQ(device.captures, (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(device.desc, "device");
    EXPECT_EQ(device.callCount, 2u);
    EXPECT_EQ(FindKey(device, "isp.frame")->durations, (std::vector<int64_t>{30, 30}));
    EXPECT_EQ(FindKey(device, "isp.open")->durations, (std::vector<int64_t>{7}));
    const PointerResult& slow = result.pointers[2];
    EXPECT_EQ(slow.capture, 2u);
    EXPECT_EQ(slow.captures, (std::vector<uint32_t>{2}));
    EXPECT_EQ(slow.callCount, 1u);
    EXPECT_EQ(FindKey(slow, "isp.frame")->starts, (std::vector<uint64_t>{2100}));
}

// An END before its START (the clock stepped back) is a span below 0,
// counted per key, from trace lines and from Print lines, whose END shows
// no span part then.
TEST_F(PerfCaptureTest, SpansBelowZeroAreCounted) {
    const std::string start = "isp,frame start,time:1766400000000500";
    const std::string back = "isp,frame end,time:1766400000000400";
    const CaptureResult trace =
        Read({Trace("1-0", "start", start), Trace("1-0", "end", back), Trace("1-0", "start", start),
              Trace("1-0", "end", "isp,frame end,time:1766400000000550")});
    ASSERT_EQ(trace.pointers.size(), 1u);
    EXPECT_EQ(trace.pointers[0].keys[0].durations, (std::vector<int64_t>{-100, 50}));
    EXPECT_EQ(trace.pointers[0].keys[0].negativeSpans, 1u);
    EXPECT_EQ(trace.negativeSpans, 1u);
    const CaptureResult print = Read({Header(1, ",p"), Print("1-0", start), Print("1-0", back),
                                      Print("1-0", "isp,frame start,time:1766400000000600"),
                                      Print("1-0", "isp,frame end,time:1766400000000600")});
    ASSERT_EQ(print.pointers.size(), 1u);
    EXPECT_EQ(print.pointers[0].keys[0].durations, (std::vector<int64_t>{-100, 0}));
    EXPECT_EQ(print.pointers[0].keys[0].starts, (std::vector<uint64_t>{1766400000000500, 1766400000000600}));
    EXPECT_EQ(print.pointers[0].keys[0].negativeSpans, 1u);
    EXPECT_EQ(print.negativeSpans, 1u);
}

TEST_F(PerfCaptureTest, DurationsOnlyWithoutATimeline) {
    const CaptureResult result = Read({Trace("1-0", "start", "m,p start,time:10"),
                                       Trace("1-0", "end", "m,p end,time:30"), Trace("1-0", "normal", "m,q,time:31")},
                                      false);
    ASSERT_EQ(result.pointers.size(), 1u);
    ASSERT_NE(FindKey(result.pointers[0], "m.p"), nullptr);
    EXPECT_EQ(FindKey(result.pointers[0], "m.p")->durations, (std::vector<int64_t>{20}));
    EXPECT_TRUE(FindKey(result.pointers[0], "m.p")->starts.empty());
    EXPECT_EQ(FindKey(result.pointers[0], "m.q")->normalCount, 1u);
    EXPECT_TRUE(FindKey(result.pointers[0], "m.q")->normalTimes.empty());
}

// Dealing the points out to workers by key changes nothing: every pointer
// and key gets the spans, starts and unpaired ENDs of pairing in one place.
TEST_F(PerfCaptureTest, PairingOnWorkerThreadsGivesTheSameResult) {
    std::mt19937 random(11);
    const std::vector<std::string> names = {"a.b,c", "a,b.c", "x,y", "x,z", "m,n", "p,q"};
    std::vector<std::string> lines;
    uint64_t time = 5000;
    for (int i = 0; i < 20000; ++i) {
        const std::string ids = std::to_string(1 + random() % 3) + "-" + std::to_string(random() % 2);
        const std::string& name = names[random() % names.size()];
        time += 1 + random() % 7;
        const int kind = static_cast<int>(random() % 5);
        const std::string when = ",time:" + std::to_string(time);
        const std::string line = kind == 0   ? Trace(ids, "normal", name + when)
                                 : kind <= 2 ? Trace(ids, "start", name + " start" + when)
                                             : Trace(ids, "end", name + " end" + when);
        const uint32_t pid = static_cast<uint32_t>(random() % 3) * 100;  // 0: a host line
        lines.push_back(pid == 0 ? line : Device(pid, line));
    }
    const auto sorted = [](CaptureResult result) {
        for (PointerResult& pointer : result.pointers) {
            std::sort(pointer.keys.begin(), pointer.keys.end(),
                      [](const KeyData& a, const KeyData& b) { return a.key < b.key; });
        }
        return result;
    };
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
        EXPECT_GT(alone.pointers[0].keys[0].unpairedEndCount, 0u);
    }
}

CaptureResult ReadBounded(const std::vector<std::string>& lines, const CaptureLimits& limits) {
    // Pairing threads are not used by a bounded capture.
    PerfCapture capture(true, 3, nullptr, &limits);
    uint64_t number = 0;
    for (const std::string& line : lines) {
        capture.AddLine(line, "test.log", ++number);
    }
    return capture.Finish();
}

// "PPID-GROUP KEY" -> durations, of every key of every pointer.
std::map<std::string, std::vector<int64_t>> Durations(const CaptureResult& result) {
    std::map<std::string, std::vector<int64_t>> durations;
    for (const PointerResult& pointer : result.pointers) {
        for (const KeyData& data : pointer.keys) {
            durations[std::to_string(pointer.ppId) + "-" + std::to_string(pointer.groupId) + " " + data.key] =
                data.durations;
        }
    }
    return durations;
}

// A key (and a pointer) is kept from its first line, a START included, or
// not at all, so each kept key has all its spans.
TEST_F(PerfCaptureTest, BoundedCaptureLeavesOutKeysAndPointersPastItsLimitsWhole) {
    const std::vector<std::string> lines = {
        Trace("1-0", "start", "a,k1 start,time:100"),    Trace("1-0", "end", "a,k1 end,time:110"),
        Trace("1-0", "start", "a,k2 start,time:120"),    Trace("2-1", "start", "a,k1 start,time:130"),
        Trace("2-1", "end", "a,k1 end,time:150"),        Trace("3-2", "start", "a,k1 start,time:160"),
        Trace("3-2", "end", "a,k1 end,time:170"),        Trace("1-0", "start", "a,long_name start,time:180"),
        Trace("1-0", "end", "a,long_name end,time:190"), Trace("1-0", "end", "a,k2 end,time:200"),
        Trace("1-0", "start", "a,k1 start,time:210"),    Trace("1-0", "end", "a,k1 end,time:230"),
    };
    struct Case {
        size_t pointers;
        size_t keys;
        size_t keyNameBytes;
        std::map<std::string, std::vector<int64_t>> kept;
        uint64_t pointerLines;
        uint64_t keyLines;
    };
    const std::vector<int64_t> k1 = {10, 20};
    for (const Case& c : {
             Case{2, 3, 1000, {{"1-0 a.k1", k1}, {"1-0 a.k2", {80}}, {"2-1 a.k1", {20}}}, 2, 2},
             // Four names of 4 bytes fill 16: the long one does not fit.
             Case{8, 8, 16, {{"1-0 a.k1", k1}, {"1-0 a.k2", {80}}, {"2-1 a.k1", {20}}, {"3-2 a.k1", {10}}}, 0, 2},
             Case{1, 8, 1000, {{"1-0 a.k1", k1}, {"1-0 a.k2", {80}}, {"1-0 a.long_name", {10}}}, 4, 0},
         }) {
        SCOPED_TRACE(std::to_string(c.pointers) + " pointers, " + std::to_string(c.keys) + " keys");
        const CaptureResult result = ReadBounded(lines, {c.pointers, c.keys, c.keyNameBytes, 1024, 1 << 20, 100});
        EXPECT_EQ(Durations(result), c.kept);
        EXPECT_EQ(result.leftOut.pointerLines, c.pointerLines);
        EXPECT_EQ(result.leftOut.keyLines, c.keyLines);
        EXPECT_EQ(result.leftOut.any(), c.pointerLines + c.keyLines != 0);
    }
    EXPECT_FALSE(Read(lines).leftOut.any());
}

std::string StatHeader(int ppId, const std::string& desc, int calls) {
    return "I D002BB0/QEL: [PerfPointerBase.cpp]:PrintStatInfo<70>: PPId{" + std::to_string(ppId) +
           "},start time{9}, desc:," + desc + ", callCount:" + std::to_string(calls);
}
std::string Stat(int ppId, const std::string& key, int count, int total, int max) {
    return "I D002BB0/QEL: [PerfPointData.cpp]:PrintStatInfo<50>: scheduler{" + std::to_string(ppId) + "}, " + key +
           " callCount: " + std::to_string(count) + " total: " + std::to_string(total) +
           " max: " + std::to_string(max) + " ave: " + std::to_string(total / count);
}

// A pointer printing its table again, as a live process may every minute,
// takes no more of the keys kept: its keys show the latest figures.
TEST_F(PerfCaptureTest, BoundedCaptureKeepsTheLatestStatisticsOfAKey) {
    const CaptureResult result = ReadBounded(
        {
            StatHeader(4, "preview-stream", 3),
            Stat(4, "isp.a", 1, 10, 10),
            Stat(4, "isp.b", 1, 20, 20),
            StatHeader(4, "preview-stream", 6),
            Stat(4, "isp.a", 2, 30, 20),
            Stat(4, "isp.b", 2, 40, 20),
            StatHeader(5, "still", 1),
            Stat(5, "isp.c", 1, 5, 5),
        },
        {8, 2, 1000, 7, 1 << 20, 100});
    ASSERT_EQ(result.pointers.size(), 2u);
    const PointerResult& four = result.pointers[0];
    EXPECT_EQ(four.desc, "preview...");
    EXPECT_EQ(four.callCount, 6u);
    ASSERT_EQ(four.stats.size(), 2u);
    EXPECT_EQ(four.stats[0].key, "isp.a");
    EXPECT_EQ(four.stats[0].callCount, 2u);
    EXPECT_EQ(four.stats[0].total, 30);
    EXPECT_EQ(four.stats[1].key, "isp.b");
    EXPECT_EQ(four.stats[1].total, 40);
    EXPECT_EQ(result.pointers[1].desc, "still");
    EXPECT_TRUE(result.pointers[1].stats.empty());
    EXPECT_EQ(result.leftOut.keyLines, 1u);
    EXPECT_EQ(result.leftOut.cutDescriptions, 1u);
}

// Texts are kept for matching Error lines to unpaired ENDs while they fit;
// what can no longer be matched is counted, never listed as a fact.
TEST_F(PerfCaptureTest, BoundedCaptureMatchesOnlyTheTextsItKept) {
    const std::string lost = "isp,lost end,time:10";
    const std::vector<std::string> lines = {
        Device(7, Missing(lost + "9")),  // no END of it
        Device(7, Trace("1-0", "end", lost + "1")),
        Device(7, Trace("1-0", "end", lost + "2")),
        Device(7, Trace("1-0", "end", lost + "3")),
        Device(7, Missing(lost + "1")),
        Device(7, Missing(lost + "1")),  // the next call's pass names it again
        Device(7, Missing(lost + "2")),
        Device(7, Missing(lost + "3")),
        Device(7, Print("2-1", "isp,zero start,time:150")),
        Device(7, Print("2-1", "isp,zero end,time:150")),
    };
    const CaptureResult whole = Read(lines);
    EXPECT_EQ(whole.unattributedUnpairedEnds, (std::vector<std::pair<std::string, uint64_t>>{{"isp.lost", 1}}));
    EXPECT_EQ(Durations(whole)["2-1 isp.zero"], (std::vector<int64_t>{0}));

    // Room for two texts of each kind.
    const CaptureResult bounded = ReadBounded(lines, {8, 8, 1000, 1024, 2 * (lost.size() + 1 + 64), 100});
    ASSERT_EQ(bounded.pointers.size(), 2u);
    EXPECT_EQ(FindKey(bounded.pointers[0], "isp.lost")->unpairedEndCount, 3u);
    EXPECT_TRUE(bounded.unattributedUnpairedEnds.empty());
    EXPECT_EQ(bounded.leftOut.errorLines, 2u);       // ...102 and ...103
    EXPECT_EQ(bounded.leftOut.unpairedTexts, 1u);    // ...103
    EXPECT_EQ(bounded.leftOut.undecidedErrors, 1u);  // ...109: its END may be one whose text was left out
    // No Error line named it, as far as the texts kept tell: that is not
    // enough to call it a span.
    EXPECT_EQ(bounded.leftOut.unjudgedEnds, 1u);
    EXPECT_EQ(FindKey(bounded.pointers[1], "isp.zero"), nullptr);
}

// An Error line whose END is in the log but was left out by a limit is not
// said to match no pointer's points: once anything that may hold it was
// left out, an Error text matching nothing kept is undecided.
TEST_F(PerfCaptureTest, BoundedCaptureCallsAnErrorLineUndecidedOnceItsEndMayBeLeftOut) {
    const std::string lost = "m,lost end,time:200";
    const std::vector<std::string> span = {Trace("1-0", "start", "m,a start,time:100"),
                                           Trace("1-0", "end", "m,a end,time:110")};
    const std::vector<std::string> print = {Print("2-1", "m,b start,time:140"),
                                            Print("2-1", "m,b end,time:150~140,cost:10")};
    struct Case {
        const char* name;
        std::vector<std::string> lost;  // after the span
        CaptureLimits limits;
        bool endInLog;
        uint64_t leftOut;  // of the limit the case is about
    };
    for (const Case& c : {
             Case{"key", {Trace("1-0", "end", lost), Missing(lost)}, {8, 1, 1000, 1024, 1 << 20, 100}, true, 1},
             Case{"pointer", {Trace("2-1", "end", lost), Missing(lost)}, {1, 8, 1000, 1024, 1 << 20, 100}, true, 1},
             Case{"Print point",
                  {print[0], print[1], Missing(lost), Print("2-1", lost)},
                  {8, 8, 1000, 1024, 1 << 20, 2},
                  true,
                  1},
             Case{"nothing", {Missing(lost)}, {8, 8, 1000, 1024, 1 << 20, 100}, false, 0},
         }) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines = span;
        lines.insert(lines.end(), c.lost.begin(), c.lost.end());
        const std::vector<std::pair<std::string, uint64_t>> none;
        const std::vector<std::pair<std::string, uint64_t>> listed = {{"m.lost", 1}};
        EXPECT_EQ(Read(lines).unattributedUnpairedEnds, c.endInLog ? none : listed);

        const CaptureResult bounded = ReadBounded(lines, c.limits);
        EXPECT_EQ(bounded.leftOut.keyLines + bounded.leftOut.pointerLines + bounded.leftOut.printPoints, c.leftOut);
        EXPECT_EQ(bounded.unattributedUnpairedEnds, c.endInLog ? none : listed);
        EXPECT_EQ(bounded.leftOut.undecidedErrors, c.endInLog ? 1u : 0u);
    }
}

// A line left out for its key takes no room of the pointers: a later
// pointer whose key fits is kept.
TEST_F(PerfCaptureTest, BoundedCaptureGivesAPointerRoomOnlyWithALineKept) {
    const CaptureResult result = ReadBounded(
        {
            Trace("1-0", "start", "a,k1 start,time:100"), Trace("1-0", "end", "a,k1 end,time:110"),
            Trace("2-1", "start", "a,long_name start,time:120"),  // past the key names' bytes
            Stat(5, "isp.long_name", 1, 10, 10),                  // the same
            Trace("3-2", "start", "a,k2 start,time:130"), Trace("3-2", "end", "a,k2 end,time:150"),
            Trace("4-3", "start", "a,k3 start,time:160"),  // past the two pointers
        },
        {2, 8, 8, 1024, 1 << 20, 100});
    EXPECT_EQ(Durations(result), (std::map<std::string, std::vector<int64_t>>{{"1-0 a.k1", {10}}, {"3-2 a.k2", {20}}}));
    EXPECT_EQ(result.pointers.size(), 2u);
    EXPECT_EQ(result.leftOut.keyLines, 2u);
    EXPECT_EQ(result.leftOut.pointerLines, 1u);
}

TEST_F(PerfCaptureTest, BoundedCaptureRemembersPrintPointsUpToItsLimit) {
    const std::vector<std::string> a = {Print("1-0", "isp,a start,time:100"),
                                        Print("1-0", "isp,a end,time:150~100,cost:50")};
    const std::vector<std::string> b = {Print("1-0", "isp,b start,time:200"),
                                        Print("1-0", "isp,b end,time:260~200,cost:60")};
    std::vector<std::string> lines = {Header(1, ",p")};
    lines.insert(lines.end(), a.begin(), a.end());
    for (int call = 0; call < 2; ++call) {
        lines.push_back(Header(1, ",p"));
        lines.insert(lines.end(), a.begin(), a.end());
        lines.insert(lines.end(), b.begin(), b.end());
    }
    const CaptureResult result = ReadBounded(lines, {8, 8, 1000, 1024, 1 << 20, 3});
    ASSERT_EQ(result.pointers.size(), 1u);
    EXPECT_EQ(result.pointers[0].callCount, 3u);
    EXPECT_EQ(Durations(result), (std::map<std::string, std::vector<int64_t>>{{"1-0 isp.a", {50}}}));
    EXPECT_EQ(result.leftOut.printPoints, 2u);  // b's END, in each of the two blocks
}

}  // namespace
}  // namespace perf
}  // namespace QEL
