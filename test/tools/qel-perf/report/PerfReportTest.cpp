#include "report/PerfReport.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "QELLog.h"
#include "report/PerfTraceWriter.h"

namespace QEL {
namespace perf {
namespace {

std::string Span(int ppId, const std::string& point, uint64_t start, uint64_t end) {
    const std::string ids = std::to_string(ppId) + "-" + std::to_string(ppId - 1);
    return "I D002BB0/QEL: [PerfPointData.cpp]:AddRecord<75>: " + ids + " start record: isp," + point +
           " start,time:" + std::to_string(start) + "\nI D002BB0/QEL: [PerfPointData.cpp]:AddRecord<75>: " + ids +
           " end record: isp," + point + " end,time:" + std::to_string(end);
}

std::string Desc(int ppId, const std::string& desc) {
    return "I D002BB0/QEL: [PerfPointerBase.cpp]:FinishOneCall<60>: scheduler{" + std::to_string(ppId) +
           "},start time{1}, ," + desc;
}

CaptureResult Read(const std::string& text) {
    const int32_t saved = QELLog::GetInstance().level.exchange(-1);
    PerfCapture capture(true);
    size_t from = 0;
    uint64_t number = 0;
    while (from <= text.size()) {
        const size_t end = std::min(text.find('\n', from), text.size());
        capture.AddLine(std::string_view(text).substr(from, end - from), "t", ++number);
        from = end + 1;
    }
    CaptureResult result = capture.Finish();
    QELLog::GetInstance().level.store(saved);
    return result;
}

TEST(PerfReportTest, KeysSortByTotalAndStatisticsHaveNoPercentiles) {
    const CaptureResult capture = Read(Span(1, "small", 0, 10) + "\n" + Span(1, "big", 20, 120) + "\n" +
                                       Span(1, "small", 200, 210) + "\n" + Span(1, "small", 300, 330) + "\n" +
                                       "I D002BB0/QEL: [PerfPointData.cpp]:PrintStatInfo<50>: scheduler{9}, "
                                       "isp.stat callCount: 2 total: 30 max: 20 ave: 15");
    const std::vector<PointerReport> report = BuildReport(capture);
    ASSERT_EQ(report.size(), 2u);
    ASSERT_EQ(report[0].keys.size(), 2u);
    EXPECT_EQ(report[0].keys[0].key, "isp.big");
    EXPECT_EQ(report[0].keys[1].key, "isp.small");
    EXPECT_EQ(report[0].keys[1].durations.p50, 10);
    EXPECT_EQ(report[0].keys[1].durations.total, 50);
    EXPECT_FALSE(report[1].keys[0].hasPercentiles);

    const std::string text = FormatSummary(capture, report);
    EXPECT_NE(text.find("perf pointer 9 \"\": 0 calls, from statistics lines (percentiles need trace or Print lines)"),
              std::string::npos)
        << text;
    const Json::Value json = SummaryJson(capture, report);
    EXPECT_EQ(json["pointers"][0]["keys"][1]["p90"].asInt64(), 30);
    EXPECT_TRUE(json["pointers"][1]["keys"][0]["p50"].isNull());
    EXPECT_EQ(json["pointers"][1]["keys"][0]["total"].asInt64(), 30);
    // The library's integer average, shown as it printed it.
    EXPECT_NE(text.find("  isp.stat                         2         -         -         -         -        20        "
                        "15        30       -        -\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(json["pointers"][1]["keys"][0]["mean"].isInt64());
    EXPECT_NE(WriteJson(json).find("\"mean\" : 15,"), std::string::npos);

    EXPECT_TRUE(HasPerfLines(capture));
    EXPECT_TRUE(HasPoints(capture));
    EXPECT_FALSE(HasPerfLines(Read("")));
    EXPECT_FALSE(
        HasPoints(Read("I D002BB0/QEL: [PerfPointData.cpp]:PrintStatInfo<50>: scheduler{9}, "
                       "isp.stat callCount: 2 total: 30 max: 20 ave: 15")));
}

// A mean that is not whole is rounded to 0.1 us in the JSON, as in the text.
TEST(PerfReportTest, JsonFiguresAreRoundedToATenth) {
    const CaptureResult capture =
        Read(Span(1, "frame", 1000, 3075) + "\n" + Span(1, "frame", 4000, 6075) + "\n" + Span(1, "frame", 7000, 9076));
    const std::string json = WriteJson(SummaryJson(capture, BuildReport(capture)));
    EXPECT_NE(json.find("\"mean\" : 2075.3,"), std::string::npos) << json;
    EXPECT_NE(FormatSummary(capture, BuildReport(capture)).find(" 2075.3 "), std::string::npos);
    const std::string compare = WriteJson(ComparisonJson(Compare(Read(Span(1, "frame", 1000, 1003)), capture)));
    EXPECT_NE(compare.find("\"percent\" : 69077.8\n"), std::string::npos) << compare;
}

TEST(PerfReportTest, AProcessIdIsNamedOnlyWhenTheLinesCarryOne) {
    const std::string device = "12-22 18:00:00.123  1234  1250 I C02bb0/QEL: ";
    const CaptureResult capture =
        Read(Desc(1, "preview") + "\n" + Span(1, "frame", 0, 10) + "\n" + device +
             "[PerfPointerBase.cpp]:FinishOneCall<60>: scheduler{1},start time{1}, ,preview" + "\n" + device +
             "[PerfPointData.cpp]:AddRecord<75>: 1-0 normal record: isp,x,time:50\n"
             "12-22 18:00:00.123  1  2 I C02bb0/QEL: [PerfPointData.cpp]:AddRecord<75>: 1-0 normal record: "
             "isp,y,time:60");
    const std::vector<PointerReport> report = BuildReport(capture);
    ASSERT_EQ(report.size(), 3u);
    const std::string text = FormatSummary(capture, report);
    EXPECT_NE(text.find("perf pointer 1-0 \"preview\": 1 calls, from trace lines, in t\n"), std::string::npos) << text;
    EXPECT_NE(text.find("perf pointer 1-0 pid 1234 \"preview\": 1 calls, from trace lines, in t\n"), std::string::npos)
        << text;
    const Json::Value json = SummaryJson(capture, report);
    EXPECT_FALSE(json["pointers"][0].isMember("pid"));
    ASSERT_EQ(json["pointers"][0]["files"].size(), 1u);
    EXPECT_EQ(json["pointers"][0]["files"][0].asString(), "t");
    EXPECT_EQ(json["pointers"][2]["pid"].asUInt(), 1234u);
    EXPECT_EQ(json["pointers"][2]["id"].asString(), "1-0");
    EXPECT_EQ(json["captures"][0]["file"].asString(), "t");

    // The trace's pid is the device's; the host lines get one no device
    // process has. Every pointer is named "1-0": its tracks say so.
    std::ostringstream trace;
    ASSERT_TRUE(WriteTrace(capture, trace));
    Json::Value root;
    std::istringstream in(trace.str());
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, nullptr));
    std::map<int, std::string> processes;
    std::map<int, std::vector<std::string>> tracks;
    for (const Json::Value& event : root["traceEvents"]) {
        if (event["name"] == "process_name") {
            processes[event["pid"].asInt()] = event["args"]["name"].asString();
        } else if (event["name"] == "thread_name") {
            tracks[event["pid"].asInt()].push_back(event["args"]["name"].asString());
        }
    }
    EXPECT_EQ(processes, (std::map<int, std::string>{{1, "pid 1 in t"}, {2, "t"}, {1234, "pid 1234 in t"}}));
    EXPECT_EQ(tracks, (std::map<int, std::vector<std::string>>{
                          {1, {"1-0: isp.y"}}, {2, {"1-0 preview: isp.frame"}}, {1234, {"1-0 preview: isp.x"}}}));
}

// A span below 0 is counted and flagged in the summary, the JSON and the
// timeline, where it is an instant mark, never a span.
TEST(PerfReportTest, SpansBelowZeroAreFlaggedInEveryOutput) {
    const CaptureResult capture = Read(Span(1, "frame", 500, 400) + "\n" + Span(1, "frame", 600, 650));
    const std::vector<PointerReport> report = BuildReport(capture);
    EXPECT_NE(FormatSummary(capture, report)
                  .find("  isp.frame: 1 span below 0 (an END earlier than its START: the wall clock stepped back), in "
                        "the figures above\n"),
              std::string::npos)
        << FormatSummary(capture, report);
    const Json::Value json = SummaryJson(capture, report);
    EXPECT_EQ(json["pointers"][0]["keys"][0]["negativeSpans"].asUInt64(), 1u);
    EXPECT_EQ(json["pointers"][0]["keys"][0]["min"].asInt64(), -100);
    EXPECT_EQ(json["negativeSpans"].asUInt64(), 1u);

    std::ostringstream trace;
    ASSERT_TRUE(WriteTrace(capture, trace));
    Json::Value root;
    std::istringstream in(trace.str());
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, nullptr));
    std::vector<std::string> events;
    for (const Json::Value& event : root["traceEvents"]) {
        if (event["ph"] == "X") {
            events.push_back("X " + event["ts"].asString() + " " + event["dur"].asString());
        } else if (event["ph"] == "i") {
            events.push_back("i " + event["ts"].asString() + " " + event["args"]["type"].asString() + " " +
                             event["args"]["negativeSpan"].asString() + " " + event["args"]["start"].asString() + " " +
                             event["args"]["cost"].asString());
        }
    }
    EXPECT_EQ(events, (std::vector<std::string>{"i 400 END true 500 -100", "X 600 50"}));
}

TEST(PerfReportTest, CompareMatchesDescriptionAndKey) {
    // The pointers' ids differ between the runs; their descriptions do not.
    const CaptureResult base = Read(Desc(1, "preview") + "\n" + Span(1, "frame", 0, 10) + "\n" +
                                    Span(1, "frame", 100, 120) + "\n" + Span(1, "gone", 200, 201));
    const CaptureResult current =
        Read(Desc(2, "preview") + "\n" + Span(2, "frame", 0, 15) + "\n" + Span(2, "frame", 100, 130) + "\n" +
             Span(2, "frame", 200, 230) + "\n" + Span(2, "new", 300, 301));
    const std::vector<KeyComparison> comparison = Compare(base, current);
    ASSERT_EQ(comparison.size(), 1u);
    EXPECT_EQ(comparison[0].desc, "preview");
    EXPECT_EQ(comparison[0].key, "isp.frame");
    EXPECT_EQ(FormatComparison("base.log", comparison),
              "compared with base.log (base -> this capture; description and key in both):\n"
              "  \"preview\" isp.frame: count 2 -> 3 (+1, +50.0%), p50 10 -> 30 (+20, +200.0%), "
              "p99 20 -> 30 (+10, +50.0%), mean 15.0 -> 25.0 (+10.0, +66.7%)\n");
    const Json::Value json = ComparisonJson(comparison);
    EXPECT_EQ(json[0]["p50"]["change"].asInt64(), 20);
    EXPECT_DOUBLE_EQ(json[0]["p50"]["percent"].asDouble(), 200.0);
    EXPECT_EQ(json[0]["count"]["base"].asInt64(), 2);
    EXPECT_EQ(FormatComparison("b", Compare(base, Read(""))),
              "compared with b (base -> this capture; description and key in both):\n  no key in common\n");

    // Only what grew by more than the limit fails: p50 +200%, p99 +50%,
    // mean +66.7%.
    for (const auto& [limit, expected] : std::vector<std::pair<double, std::vector<std::string>>>{
             {0,
              {"\"preview\" isp.frame: p50 10 -> 30 (+20, +200.0%), p99 20 -> 30 (+10, +50.0%), mean 15.0 -> 25.0 "
               "(+10.0, +66.7%)"}},
             {60, {"\"preview\" isp.frame: p50 10 -> 30 (+20, +200.0%), mean 15.0 -> 25.0 (+10.0, +66.7%)"}},
             {200, {}},
         }) {
        EXPECT_EQ(Increases(comparison, limit), expected) << limit;
    }
    EXPECT_TRUE(Increases(Compare(current, base), 0).empty());
}

// Statistics lines carry the library's integer average; pointers of one
// description are taken together as the library would have averaged them.
TEST(PerfReportTest, StatisticsMeansCompareAsTheLibraryAverages) {
    const auto stats = [](int ppId, int count, int total) {
        return "I D002BB0/QEL: [PerfPointerBase.cpp]:PrintStatInfo<70>: PPId{" + std::to_string(ppId) +
               "},start time{1}, desc:,a, callCount:1\nI D002BB0/QEL: [PerfPointData.cpp]:PrintStatInfo<50>: "
               "scheduler{" +
               std::to_string(ppId) + "}, isp.frame callCount: " + std::to_string(count) +
               " total: " + std::to_string(total) + " max: 3 ave: " + std::to_string(total / count);
    };
    const CaptureResult base = Read(stats(1, 2, 5) + "\n" + stats(2, 1, 2));
    const CaptureResult current = Read(stats(1, 3, 10));
    const std::vector<KeyComparison> comparison = Compare(base, current);
    ASSERT_EQ(comparison.size(), 1u);
    EXPECT_EQ(FormatComparison("b", comparison),
              "compared with b (base -> this capture; description and key in both):\n"
              "  \"a\" isp.frame: count 3 -> 3 (+0, +0.0%), p50 n/a, p99 n/a, mean 2 -> 3 (+1, +50.0%)\n");
    EXPECT_EQ(ComparisonJson(comparison)[0]["mean"]["base"].asInt64(), 2);
    EXPECT_EQ(Increases(comparison, 49.9), (std::vector<std::string>{"\"a\" isp.frame: mean 2 -> 3 (+1, +50.0%)"}));
    EXPECT_TRUE(Increases(comparison, 50).empty());
}

}  // namespace
}  // namespace perf
}  // namespace QEL
