#include "report/HtmlReport.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "QELLog.h"
#include "report/HtmlText.h"
#include "report/PerfReport.h"

namespace QEL {
namespace perf {
namespace {

CaptureResult Read(const std::string& text, const std::string& source = "t") {
    const int32_t saved = QELLog::GetInstance().level.exchange(-1);
    PerfCapture capture(true);
    capture.BeginCapture(source);
    size_t from = 0;
    uint64_t number = 0;
    while (from < text.size()) {
        const size_t end = std::min(text.find('\n', from), text.size());
        capture.AddLine(std::string_view(text).substr(from, end - from), source, ++number);
        from = end + 1;
    }
    CaptureResult result = capture.Finish();
    QELLog::GetInstance().level.store(saved);
    return result;
}

std::string Trace(const std::string& ids, const std::string& text, uint64_t time) {
    return "I D002BB0/QEL: [PerfPointData.cpp]:AddRecord<75>: " + ids + " " + text + ",time:" + std::to_string(time) +
           "\n";
}

// Names from the log in every place the page shows them: no tag, quote or
// script of theirs, and the page's one script its own.
TEST(HtmlReportTest, NamesFromTheLogAreTextEverywhere) {
    const std::string hostile = "<img src=x onerror=alert(1)>&\"'</script><script>alert(2)</script>\xFF";
    const std::string desc = "<b>desc</b>\"'\xC3";
    std::string log =
        "I D002BB0/QEL: [PerfPointerBase.cpp]:FinishOneCall<60>: scheduler{1},start time{1}, ," + desc + "\n";
    for (uint64_t i = 0; i < 5; ++i) {
        log += Trace("1-0", "start record: " + hostile + "mod," + hostile + " start", 1000 + i * 100);
        log += Trace("1-0", "end record: " + hostile + "mod," + hostile + " end", 1010 + i * 100 + i);
    }
    log += Trace("1-0", "end record: isp,<orphan> end", 9000);
    const std::string file = "<file>&\"\xFE.log";
    const CaptureResult capture = Read(log, file);
    const std::vector<PointerReport> report = BuildReport(capture);
    const std::vector<KeyComparison> comparison = Compare(capture, capture);
    ASSERT_FALSE(comparison.empty());
    const HtmlComparison compared{"<base>\"\xFF.log", &capture, &comparison, true, 10};
    const std::string page = HtmlReport(capture, report, "1.0 <v>", &compared);

    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_EQ(page.find("<b>desc"), std::string::npos);
    EXPECT_EQ(page.find("<orphan>"), std::string::npos);
    EXPECT_EQ(page.find("<file>"), std::string::npos);
    EXPECT_EQ(page.find("<base>"), std::string::npos);
    EXPECT_EQ(page.find("<v>"), std::string::npos);
    EXPECT_EQ(page.find("alert(2)</script>"), std::string::npos);
    EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt;&amp;&quot;&#39;&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(page.find("&lt;b&gt;desc&lt;/b&gt;&quot;&#39;\xEF\xBF\xBD"), std::string::npos);
    // One script, the page's own, and one </script>, its end.
    const std::regex scriptTag("<script", std::regex::icase);
    EXPECT_EQ(std::distance(std::sregex_iterator(page.begin(), page.end(), scriptTag), std::sregex_iterator()), 1);
    EXPECT_EQ(page.find("</script>"), page.rfind("</script>"));
    // The page is UTF-8 throughout: the invalid bytes became U+FFFD.
    for (const char bad : {'\xFF', '\xFE'}) {
        EXPECT_EQ(page.find(bad), std::string::npos);
    }
    // Every quoted attribute value closes where it should: none holds a
    // raw quote or angle bracket (but the security policy's own quotes).
    const std::regex attribute(R"re(\s([a-z-]+)="([^"]*)")re");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), attribute); it != std::sregex_iterator(); ++it) {
        const std::string value = (*it)[2];
        EXPECT_EQ(value.find_first_of((*it)[1] == "content" ? "<>" : "<>'"), std::string::npos) << value;
    }
}

TEST(HtmlReportTest, FiguresAreThoseOfTheSummary) {
    std::string log;
    for (uint64_t i = 0; i < 7; ++i) {
        log += Trace("1-0", "start record: isp,frame start", 1000 + i * 100);
        log += Trace("1-0", "end record: isp,frame end", 1000 + i * 100 + 10 + i * i);
    }
    const CaptureResult capture = Read(log);
    const std::vector<PointerReport> report = BuildReport(capture);
    const std::string page = HtmlReport(capture, report, "1", nullptr);
    const DurationSummary& d = report[0].keys[0].durations;
    for (const auto& [column, value] : std::vector<std::pair<std::string, std::string>>{{"count", "7"},
                                                                                        {"p50", std::to_string(d.p50)},
                                                                                        {"p99", std::to_string(d.p99)},
                                                                                        {"max", std::to_string(d.max)},
                                                                                        {"mean", "23.0"}}) {
        EXPECT_NE(page.find("data-col=\"" + column + "\" data-v=\"" + value + "\">" + value + "<"), std::string::npos)
            << column;
    }
    // The bars hold every span; the slowest is circled.
    const std::regex bar("class=\"bar\"[^>]*data-n=\"(\\d+)\"");
    uint64_t drawn = 0;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), bar); it != std::sregex_iterator(); ++it) {
        drawn += std::stoull((*it)[1]);
    }
    EXPECT_EQ(drawn, 7u);
    EXPECT_NE(page.find("class=\"slowest\""), std::string::npos);
    EXPECT_NE(page.find("data-v=\"" + std::to_string(d.max) + "\"><title>slowest span"), std::string::npos);
}

// The host lines of two LOGs are two pointers named alike: the Keys table
// and the key sections tell them apart by their files, and a name no other
// pointer has stays as it is.
TEST(HtmlReportTest, PointersNamedAlikeShowTheirFiles) {
    const int32_t saved = QELLog::GetInstance().level.exchange(-1);
    PerfCapture reader(true);
    for (const auto& [source, ids] :
         std::vector<std::pair<std::string, std::string>>{{"a.log", "1-0"}, {"b.log", "1-0"}, {"c.log", "2-0"}}) {
        reader.BeginCapture(source);
        std::string start = Trace(ids, "start record: isp,frame start", 1000);
        std::string end = Trace(ids, "end record: isp,frame end", 1010);
        start.pop_back();
        end.pop_back();
        reader.AddLine(start, source, 1);
        reader.AddLine(end, source, 2);
    }
    const CaptureResult capture = reader.Finish();
    QELLog::GetInstance().level.store(saved);
    const std::vector<PointerReport> report = BuildReport(capture);
    ASSERT_EQ(report.size(), 3u);
    const std::string page = HtmlReport(capture, report, "1", nullptr);
    for (const char* label : {"1-0 in a.log", "1-0 in b.log", "2-0"}) {
        EXPECT_NE(page.find(std::string("<td class=\"t\">") + label + "</td>"), std::string::npos) << label;
        EXPECT_NE(page.find(std::string("<small>pointer ") + label + " &quot;"), std::string::npos) << label;
    }
    EXPECT_EQ(page.find("2-0 in c.log"), std::string::npos);
}

// Many keys: all in the table, the charts for those of the largest totals.
TEST(HtmlReportTest, ChartsTheKeysOfTheLargestTotals) {
    std::string log;
    for (uint64_t k = 0; k < 230; ++k) {
        const std::string point = "step" + std::to_string(k);
        log += Trace("1-0", "start record: isp," + point + " start", 1000 + k * 1000);
        log += Trace("1-0", "end record: isp," + point + " end", 1000 + k * 1000 + 1 + k);
    }
    const CaptureResult capture = Read(log);
    const std::vector<PointerReport> report = BuildReport(capture);
    const std::string page = HtmlReport(capture, report, "1", nullptr);
    const auto count = [&page](const std::string& what) {
        size_t n = 0;
        for (size_t at = page.find(what); at != std::string::npos; at = page.find(what, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(count("<article class=\"key\""), 200u);
    EXPECT_EQ(count("<tr data-row=\"0."), 230u);
    EXPECT_NE(page.find("Charted: the 200 keys of the largest totals; the 30 others"), std::string::npos);
    EXPECT_NE(page.find("aria-label=\"distribution of pointer 1-0 &quot;&quot; isp.step229\""), std::string::npos);
    EXPECT_EQ(page.find("aria-label=\"distribution of pointer 1-0 &quot;&quot; isp.step29\""), std::string::npos);
}

}  // namespace
}  // namespace perf
}  // namespace QEL
