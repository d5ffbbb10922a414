#include "PerfReport.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "PerfTraceWriter.h"
#include "QELLog.h"

namespace QEL {
namespace perf {
namespace {

// Returns a START line and its END line for module "isp", without a final newline, so callers put
// one between the pieces they join. The group id is ppId - 1, which makes Span(1, ...) belong to
// pointer "1-0" and Span(2, ...) to "2-1".
std::string Span(int ppId, const std::string& point, uint64_t start, uint64_t end) {
    const std::string ids = std::to_string(ppId) + "-" + std::to_string(ppId - 1);
    return "I D002BB0/QEL: [PerfPointData.cpp]:AddRecord<75>: " + ids + " start record: isp," + point +
           " start,time:" + std::to_string(start) + "\nI D002BB0/QEL: [PerfPointData.cpp]:AddRecord<75>: " + ids +
           " end record: isp," + point + " end,time:" + std::to_string(end);
}

// The comma before desc is the one that the library's descriptions begin with. Reports show the
// text without it, as "preview".
std::string Desc(int ppId, const std::string& desc) {
    return "I D002BB0/QEL: [PerfPointerBase.cpp]:FinishOneCall<60>: scheduler{" + std::to_string(ppId) +
           "},start time{1}, ," + desc;
}

CaptureResult Read(const std::string& text) {
    const int32_t saved = QELLog::GetInstance().level.exchange(-1);
    PerfCapture capture(false);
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
    EXPECT_EQ(FormatSummary(Read(""), BuildReport(Read(""))), "no perf lines in the input\n");
}

TEST(PerfReportTest, AProcessIdIsNamedOnlyWhenTheLinesCarryOne) {
    const std::string device = "12-22 18:00:00.123  1234  1250 I C02bb0/QEL: ";
    const CaptureResult capture =
        Read(Desc(1, "preview") + "\n" + Span(1, "frame", 0, 10) + "\n" + device +
             "[PerfPointerBase.cpp]:FinishOneCall<60>: scheduler{1},start time{1}, ,preview" + "\n" + device +
             "[PerfPointData.cpp]:AddRecord<75>: 1-0 normal record: isp,x,time:5");
    const std::vector<PointerReport> report = BuildReport(capture);
    ASSERT_EQ(report.size(), 2u);
    const std::string text = FormatSummary(capture, report);
    EXPECT_NE(text.find("perf pointer 1-0 \"preview\": 1 calls, from trace lines\n"), std::string::npos) << text;
    EXPECT_NE(text.find("perf pointer 1-0 pid 1234 \"preview\": 1 calls, from trace lines\n"), std::string::npos)
        << text;
    const Json::Value json = SummaryJson(capture, report);
    EXPECT_FALSE(json["pointers"][0].isMember("pid"));
    EXPECT_EQ(json["pointers"][1]["pid"].asUInt(), 1234u);
    EXPECT_EQ(json["pointers"][1]["id"].asString(), "1-0");

    // Both pointers are named "1-0": the trace gives each a process of its own.
    std::ostringstream trace;
    ASSERT_TRUE(WriteTrace(capture, trace));
    Json::Value root;
    std::istringstream in(trace.str());
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, nullptr));
    std::map<int, std::string> processes;
    for (const Json::Value& event : root["traceEvents"]) {
        if (event["name"] == "process_name") {
            processes[event["pid"].asInt()] = event["args"]["name"].asString();
        }
    }
    std::vector<std::string> names;
    for (const auto& entry : processes) {
        names.push_back(entry.second);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"1-0 preview", "1-0 pid 1234 preview"}));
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
}

}  // namespace
}  // namespace perf
}  // namespace QEL
