#include "read/PerfLogLine.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace QEL {
namespace perf {
namespace {

constexpr char kHost[] = "I D002BB0/QEL: ";
constexpr char kDevice[] = "12-22 18:00:00.123  1234  1250 I C02bb0/QEL: ";

// The parsed views point into the line: keeps every line parsed alive.
class Lines {
public:
    PerfLogLine Parse(std::string text) {
        texts_.push_back(std::move(text));
        return ParsePerfLogLine(texts_.back());
    }

private:
    std::deque<std::string> texts_;
};

TEST(PerfLogLineTest, ReadsEveryPerfLineBehindHostAndDevicePrefixes) {
    Lines lines;
    for (const std::string prefix : {kHost, kDevice}) {
        SCOPED_TRACE(prefix);
        PerfLogLine line =
            lines.Parse(prefix + "[PerfPointData.cpp]:AddRecord<75>: 3-7 start record: isp,frame start,time:120");
        ASSERT_EQ(line.kind, PerfLineKind::kTrace);
        EXPECT_EQ(line.schedulerId, 3u);
        EXPECT_EQ(line.groupId, 7u);
        EXPECT_EQ(line.record.module, "isp");
        EXPECT_EQ(line.record.point, "frame");
        EXPECT_EQ(line.record.type, PerfPointType::START);
        EXPECT_EQ(line.record.time, 120u);

        line = lines.Parse(prefix + "[PerfPointData.cpp]:Print<120>: 3-7 isp,frame end,time:870~120,cost:750");
        ASSERT_EQ(line.kind, PerfLineKind::kPrint);
        EXPECT_EQ(line.record.type, PerfPointType::END);
        EXPECT_TRUE(line.record.hasSpan);
        EXPECT_EQ(line.record.time, 870u);
        EXPECT_EQ(line.record.startTime, 120u);
        EXPECT_EQ(line.record.cost, 750);

        line = lines.Parse(prefix +
                           "[PerfPointData.cpp]:CalcDuration<99>: not found startRecord for endRecord : "
                           "isp,lost end,time:160");
        ASSERT_EQ(line.kind, PerfLineKind::kMissingStart);
        EXPECT_EQ(line.record.text, "isp,lost end,time:160");

        line = lines.Parse(prefix + "[PerfPointerBase.cpp]:FinishOneCall<60>: scheduler{3},start time{90}, ,a,b");
        ASSERT_EQ(line.kind, PerfLineKind::kCallHeader);
        EXPECT_EQ(line.schedulerId, 3u);
        EXPECT_EQ(line.startTime, 90u);
        EXPECT_EQ(line.desc, ",a,b");

        line = lines.Parse(prefix +
                           "[PerfPointerBase.cpp]:PrintStatInfo<70>: PPId{3},start time{90}, desc:, callCount: x, "
                           "callCount:12");
        ASSERT_EQ(line.kind, PerfLineKind::kStatHeader);
        EXPECT_EQ(line.desc, ", callCount: x");
        EXPECT_EQ(line.callCount, 12u);

        line = lines.Parse(prefix +
                           "[PerfPointData.cpp]:PrintStatInfo<50>: scheduler{3}, isp.frame                 "
                           "callCount: 2     total: 110   max: 60    ave: 55   ");
        ASSERT_EQ(line.kind, PerfLineKind::kStatEntry);
        EXPECT_EQ(line.key, "isp.frame");
        EXPECT_EQ(line.callCount, 2u);
        EXPECT_EQ(line.total, 110);
        EXPECT_EQ(line.max, 60);
        EXPECT_EQ(line.average, 55);
    }
}

// The process id is the first number after a device log's time; any other
// prefix names no process.
TEST(PerfLogLineTest, ProcessIdComesFromADeviceLogPrefixOnly) {
    const struct {
        const char* prefix;
        uint32_t pid;
    } cases[] = {
        {"12-22 18:00:00.123  1234  1250 I C02bb0/QEL: ", 1234},
        {"12-22 18:00:00.123 7 8 E C02bb0/QEL: ", 7},
        {"12-22 18:00:00.123\t\t42\t43 I C02bb0/QEL: ", 42},
        {"12-22 18:00:00.123456  99  100 I C02bb0/QEL: ", 99},    // finer fractions
        {"12-22 18:00:00.123 +0800  55  56 I C02bb0/QEL: ", 55},  // a word before it
        {"12-22 18:00:00.123  4294967295  1 I C02bb0/QEL: ", 4294967295u},
        {"12-22 18:00:00.123  4294967296  1 I C02bb0/QEL: ", 0},  // too large: not an id
        {"12-22 18:00:00.123  99999999999999999999999  1 I C02bb0/QEL: ", 0},
        {"12-22 18:00:00.123  12a  13 I C02bb0/QEL: ", 0},  // a broken pid field
        {"12-22 18:00:00.123 I C02bb0/QEL: ", 0},           // no number at all
        {"12-22 18:00:00  1234  1250 I C02bb0/QEL: ", 0},   // no fraction
        {"12-22 18:00:00.  1234  1250 I C02bb0/QEL: ", 0},
        {"12-22 18:00:00.123x 1234  1250 I C02bb0/QEL: ", 0},
        {"2026-12-22 18:00:00.123  1234  1250 I C02bb0/QEL: ", 0},  // not the shape hilog prints
        {" 12-22 18:00:00.123  1234  1250 I C02bb0/QEL: ", 0},
        {"1234  1250 I C02bb0/QEL: ", 0},
        {"I D002BB0/QEL: ", 0},
        {"08:00:00.123 5 I D002BB0/QEL: ", 0},
    };
    Lines lines;
    for (const auto& c : cases) {
        const std::string prefix = c.prefix;
        const PerfLogLine print = lines.Parse(prefix + "[PerfPointData.cpp]:Print<1>: 1-0 m,p,time:1");
        ASSERT_EQ(print.kind, PerfLineKind::kPrint) << prefix;
        EXPECT_EQ(print.pid, c.pid) << prefix;
    }
    // Every kind of perf line carries it.
    for (const std::string message :
         {"[PerfPointData.cpp]:AddRecord<75>: 3-7 start record: isp,frame start,time:120",
          "[PerfPointData.cpp]:CalcDuration<99>: not found startRecord for endRecord : isp,lost end,time:160",
          "[PerfPointerBase.cpp]:FinishOneCall<60>: scheduler{3},start time{90}, ,a",
          "[PerfPointerBase.cpp]:PrintStatInfo<70>: PPId{3},start time{90}, desc:,a, callCount:1",
          "[PerfPointData.cpp]:PrintStatInfo<50>: scheduler{3}, isp.frame callCount: 2 total: 1 max: 1 ave: 0"}) {
        const PerfLogLine line = lines.Parse(kDevice + message);
        EXPECT_NE(line.kind, PerfLineKind::kMalformed) << message;
        EXPECT_EQ(line.pid, 1234u) << message;
    }
}

TEST(PerfLogLineTest, NamesWithCommasSplitAtTheFirstOneAndKeepTheirSuffixWords) {
    Lines lines;
    PerfLogLine line =
        lines.Parse(std::string(kHost) + "[PerfPointData.cpp]:AddRecord<75>: 1-0 normal record: a,b, c end,time:5");
    ASSERT_EQ(line.kind, PerfLineKind::kTrace);
    EXPECT_EQ(line.record.type, PerfPointType::NORMAL);  // the message, not the text, gives the type
    EXPECT_EQ(line.record.module, "a");
    EXPECT_EQ(line.record.point, "b, c end");

    line = lines.Parse(std::string(kHost) + "[PerfPointData.cpp]:Print<1>: 1-0 m,,time:x,time:9");
    ASSERT_EQ(line.kind, PerfLineKind::kPrint);
    EXPECT_EQ(line.record.point, ",time:x");
    EXPECT_EQ(line.record.time, 9u);

    line = lines.Parse(std::string(kHost) + "[PerfPointData.cpp]:Print<1>: 1-0 ,,time:9");
    ASSERT_EQ(line.kind, PerfLineKind::kPrint);
    EXPECT_EQ(line.record.module, "");
    EXPECT_EQ(line.record.point, "");
}

TEST(PerfLogLineTest, IdsAndSumsReadBackWhetherPrintedSignedOrUnsigned) {
    Lines lines;
    const PerfLogLine print =
        lines.Parse(std::string(kHost) + "[PerfPointData.cpp]:Print<1>: -2147483648-4294967295 m,p,time:1");
    const PerfLogLine trace = lines.Parse(
        std::string(kHost) + "[PerfPointData.cpp]:AddRecord<1>: 2147483648-4294967295 normal record: m,p,time:1");
    ASSERT_EQ(print.kind, PerfLineKind::kPrint);
    ASSERT_EQ(trace.kind, PerfLineKind::kTrace);
    EXPECT_EQ(print.schedulerId, 2147483648u);
    EXPECT_EQ(print.schedulerId, trace.schedulerId);
    EXPECT_EQ(print.groupId, trace.groupId);

    for (const std::string total : {"-10", "18446744073709551606"}) {
        const PerfLogLine stat = lines.Parse(std::string(kHost) +
                                             "[PerfPointData.cpp]:PrintStatInfo<1>: scheduler{1}, "
                                             "a.key.longer.than.twenty-five callCount: 2     total: " +
                                             total + " max: 0     ave: -5");
        ASSERT_EQ(stat.kind, PerfLineKind::kStatEntry) << total;
        EXPECT_EQ(stat.key, "a.key.longer.than.twenty-five");
        EXPECT_EQ(stat.total, -10);
        EXPECT_EQ(stat.average, -5);
    }
}

TEST(PerfLogLineTest, BrokenPerfLinesAreMalformedAndOtherLinesAreIgnored) {
    const std::vector<std::string> malformed = {
        "[PerfPointData.cpp]:AddRecord<75>: 1-0 end record: isp,frame end,ti",
        "[PerfPointData.cpp]:AddRecord<75>: 1-0 end record: isp,frame end,time:",
        "[PerfPointData.cpp]:AddRecord<75>: 1-0 end record: isp,frame start,time:5",
        "[PerfPointData.cpp]:AddRecord<75>: 1-0 end record: isp,frame end,time:9~5,cost:4",
        "[PerfPointData.cpp]:AddRecord<75>: 1-0 begin record: isp,frame,time:5",
        "[PerfPointData.cpp]:AddRecord<75>: 1 start record: isp,frame start,time:5",
        "[PerfPointData.cpp]:AddRecord<75>: 1-0 start record: isp start,time:5",
        "[PerfPointData.cpp]:Print<1>: 1-0 isp,frame end,time:9~5,cost:",
        "[PerfPointData.cpp]:Print<1>: 1-0 isp,frame start,time:9~5,cost:4",
        "[PerfPointData.cpp]:Print<1>: 1-0 isp,frame,time:99999999999999999999",
        "[PerfPointData.cpp]:Print<1>: x-0 isp,frame,time:9",
        "[PerfPointData.cpp]:CalcDuration<1>: not found startRecord for endRecord : isp,frame start,time:9",
        "[PerfPointData.cpp]:PrintStatInfo<1>: scheduler{1}, isp.frame callCount: 2 total: 1 max: 1",
        "[PerfPointData.cpp]:PrintStatInfo<1>: scheduler{1},                  callCount: 2 total: 1 max: 1 ave: 0",
        "[PerfPointerBase.cpp]:PrintStatInfo<1>: PPId{1},start time{5}, desc:x",
        "[PerfPointerBase.cpp]:FinishOneCall<1>: scheduler{1},start time{}, x",
        "[PerfPointData.cpp]:Unknown<1>: 1-0 m,p,time:1",
    };
    for (const std::string& text : malformed) {
        EXPECT_EQ(ParsePerfLogLine(kHost + text).kind, PerfLineKind::kMalformed) << text;
    }
    const std::vector<std::string> other = {
        "",
        "hello [PerfPointData.cpp] world",
        "I D002BB0/QEL: [JsonConfigNode.cpp]:GetValue<40>: path 'a' selects nothing",
        "I D002BB0/QEL: [Camera.cpp]:Print<3>: 1-0 m,p,time:1",
        "I D002BB0/QEL: [PerfPointData.cpp]:Print<>: 1-0 m,p,time:1",
        "I D002BB0/QEL: [PerfPointData.cpp]:Print<3>:1-0 m,p,time:1",
        // The library's shape under another component's label, or none.
        "[PerfPointData.cpp]:Print<3>: 1-0 m,p,time:1",
        "12-22 18:00:00.001  1234  1250 I C01510/CameraService: [PerfPointData.cpp]:Print<3>: 1-0 m,p,time:1",
        "12-22 18:00:00.001  1234  1250 I C02bb0/OTHER: [PerfPointData.cpp]:Print<3>: 1-0 m,p,time:1",
        "12-22 18:00:00.001  1234  1250 I C02bb1/QEL: [PerfPointData.cpp]:Print<3>: 1-0 m,p,time:1",
    };
    for (const std::string& text : other) {
        EXPECT_EQ(ParsePerfLogLine(text).kind, PerfLineKind::kOther) << text;
    }
}

// The input's last line, without its newline, was cut while it was
// written: a perf line, or one cut inside the library's label, is damaged.
TEST(PerfLogLineTest, LastLineWithoutNewlineCutInsideTheLabelOrLaterIsDamaged) {
    const std::string trace = "[PerfPointData.cpp]:AddRecord<75>: 1-0 end record: isp,frame end,time:5";
    struct Case {
        std::string line;
        bool damaged;
        Damage damage;
    };
    for (const Case& c : {
             Case{kHost + trace, true, Damage::kNoNewline},
             Case{kDevice + trace, true, Damage::kNoNewline},
             Case{kHost + trace.substr(0, 20), true, Damage::kCutPrefix},
             Case{"I D002BB0/QEL: [", true, Damage::kCutPrefix},
             Case{"I D002BB0/QEL: ", true, Damage::kNoNewline},
             Case{"I D002BB0/QE", true, Damage::kNoNewline},
             Case{"I D002BB0/", true, Damage::kNoNewline},
             Case{"I D002BB0", true, Damage::kNoNewline},
             Case{"12-22 18:00:00.123  1234  1250 E C02bb0/Q", true, Damage::kNoNewline},
             Case{kHost + std::string("[PerfPointData.cpp]:AddRecord<75>: 1-0 end record: isp,frame end,ti"), true,
                  Damage::kUnparsed},
             // Before the domain names the library, or not a label at all.
             Case{"I D002B", false, Damage::kNone},
             Case{"12-22 18:00:00.123  1234  1250 I ", false, Damage::kNone},
             Case{"address 0x7f002bb0", false, Damage::kNone},
             Case{"I D002BB1/", false, Damage::kNone},
             Case{"I D002BB0/OTHER", false, Damage::kNone},
             Case{"IX D002BB0/", false, Damage::kNone},
             Case{"I D002BB0/QEL: [JsonConfigNode.cpp]:GetValue<40>: path", false, Damage::kNone},
             Case{"", false, Damage::kNone},
         }) {
        const PerfLogLine parsed = ParseLastLine(c.line);
        EXPECT_EQ(parsed.kind, c.damaged ? PerfLineKind::kMalformed : PerfLineKind::kOther) << c.line;
        EXPECT_EQ(parsed.damage, c.damage) << c.line;
        // With its newline, the same line is read as it always was.
        EXPECT_EQ(ParsePerfLogLine(c.line).kind == PerfLineKind::kOther,
                  !c.damaged || (c.damage == Damage::kNoNewline && c.line.find('[') == std::string::npos))
            << c.line;
    }
}

}  // namespace
}  // namespace perf
}  // namespace QEL
