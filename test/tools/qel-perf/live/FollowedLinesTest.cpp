#include "live/FollowedLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "live/LiveFollower.h"

namespace QEL {
namespace perf {
namespace {

std::string Trace(const std::string& kind, const std::string& text) {
    return "I D002BB0/QEL: [PerfPointData.cpp]:AddRecord<75>: 1-0 " + kind + " record: " + text;
}

// Spans of isp.frame, the lines ended.
std::string Spans(int count, uint64_t first) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        const uint64_t start = first + static_cast<uint64_t>(i) * 1000;
        text += Trace("start", "isp,frame start,time:" + std::to_string(start)) + "\n";
        text += Trace("end", "isp,frame end,time:" + std::to_string(start + 100)) + "\n";
    }
    return text;
}

// Feeds `text` in pieces of `piece` bytes, as reads hand it over.
void Feed(FollowedLines& lines, const std::string& text, size_t piece) {
    for (size_t at = 0; at < text.size(); at += piece) {
        lines.pending().append(text, at, piece);
        lines.TakeLines();
    }
}

// A line longer than kFollowLineBytes is let go whatever the pieces it came
// in, and counted when it starts as a perf line; the lines around it are
// taken, their numbers counting it.
TEST(FollowedLinesTest, LinesOverTheLimitAreLetGoAndCountedWhenTheyArePerfLines) {
    const std::string longName(kFollowLineBytes, 'n');
    const std::string description(2 * kFollowLineBytes, 'd');
    struct Case {
        const char* name;
        std::string line;
        uint64_t counted;
    };
    for (const Case& c : {
             Case{"a key's point", Trace("start", "isp," + longName + " start,time:5000"), 1},
             Case{"a statistics header",
                  "I D002BB0/QEL: [PerfPointerBase.cpp]:PrintStatInfo<70>: PPId{1},start time{9}, desc:," +
                      description + ", callCount:3",
                  1},
             Case{"another program's line", "other program " + description, 0},
             Case{"at the limit, kept",
                  Trace("start", "isp," + longName.substr(0, kFollowLineBytes - 200) + " start,time:5000"), 0},
         }) {
        for (const size_t piece : {size_t{1} << 16, size_t{3} << 20}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            LiveFollower view;
            PerfCapture capture(false, 0, &view, &kFollowLimits);
            FollowedLines lines(capture, "test");
            Feed(lines, Spans(2, 1000) + c.line + "\n" + Spans(3, 9000) + "x,time:1", piece);
            lines.TakeLast();
            const CaptureResult result = capture.Finish();
            EXPECT_EQ(result.leftOut.longLines, c.counted);
            EXPECT_EQ(view.spans(), 5u);
            EXPECT_TRUE(lines.readAny());
        }
    }
}

TEST(FollowedLinesTest, TheLastLineIsCutAndTheNumbersStartAgainAfterARestart) {
    LiveFollower view;
    PerfCapture capture(false, 0, &view, &kFollowLimits);
    FollowedLines lines(capture, "test");
    EXPECT_FALSE(lines.readAny());
    Feed(lines, Spans(1, 1000) + "I D002BB0/", 1 << 16);
    lines.TakeLast(true);
    Feed(lines, Spans(1, 5000) + Trace("end", "isp,frame end,time:51"), 1 << 16);
    lines.TakeLast();
    const CaptureResult result = capture.Finish();
    EXPECT_EQ(result.skippedLines, 2u);
    EXPECT_EQ(result.firstSkipped, "test:3: I D002BB0/ (ends the file without a newline: cut short)");
    EXPECT_EQ(view.spans(), 2u);
}

// A line let go may hold the END an Error line names: the Error line is
// then undecided, not listed as matching no pointer's points.
TEST(FollowedLinesTest, AnErrorLineWhoseEndMayBeInALineLetGoIsUndecided) {
    LiveFollower view;
    PerfCapture capture(false, 0, &view, &kFollowLimits);
    FollowedLines lines(capture, "test");
    const std::string name(kFollowLineBytes, 'n');
    Feed(lines,
         Spans(1, 1000) + Trace("end", "isp," + name + " end,time:7000") + "\n" +
             "E D002BB0/QEL: [PerfPointData.cpp]:CalcDuration<99>: not found startRecord for endRecord : isp,other "
             "end,time:7000\n",
         1 << 16);
    lines.TakeLast();
    const CaptureResult result = capture.Finish();
    EXPECT_EQ(result.leftOut.longLines, 1u);
    EXPECT_EQ(result.leftOut.undecidedErrors, 1u);
    EXPECT_TRUE(result.unattributedUnpairedEnds.empty());
}

}  // namespace
}  // namespace perf
}  // namespace QEL
