#include "live/LiveFollower.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cwchar>

#include <sstream>
#include <string>
#include <vector>

#include "pair/PerfCapture.h"
#include "report/Utf8Repair.h"

namespace QEL {
namespace perf {
namespace {

std::string Trace(const std::string& ids, const std::string& kind, const std::string& text) {
    return "I D002BB0/QEL: [PerfPointData.cpp]:AddRecord<75>: " + ids + " " + kind + " record: " + text;
}

// `keys` keys of pointer 1-0, key i with i + 1 spans of 1000 + i us.
void AddSpans(PerfCapture& capture, int keys) {
    uint64_t time = 1000;
    for (int key = 0; key < keys; ++key) {
        const std::string name = "stage,step" + std::to_string(key);
        for (int span = 0; span <= key; ++span) {
            capture.AddLine(Trace("1-0", "start", name + " start,time:" + std::to_string(time)), "test", 1);
            time += 1000 + static_cast<uint64_t>(key);
            capture.AddLine(Trace("1-0", "end", name + " end,time:" + std::to_string(time)), "test", 1);
        }
    }
    capture.Flush();
}

// The screen's lines without the escape sequences.
std::vector<std::string> Lines(const std::string& screen) {
    std::string plain;
    for (size_t i = 0; i < screen.size(); ++i) {
        if (screen[i] == '\x1b') {
            i = screen.find_first_of("HKJ", i);
        } else if (screen[i] != '\r') {
            plain += screen[i];
        }
    }
    std::vector<std::string> lines;
    std::istringstream in(plain);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(LiveFollowerTest, ScreenFitsTheTerminal) {
    LiveFollower view;
    PerfCapture capture(false, 0, &view);
    AddSpans(capture, 30);
    struct Case {
        size_t width;
        size_t rows;
        bool p90;  // both p90 columns kept
        bool p50;  // both p50 columns kept
        bool max;  // both max columns kept
    };
    for (const Case& c :
         {Case{200, 40, true, true, true}, Case{80, 24, true, true, true}, Case{64, 12, false, true, true},
          Case{40, 8, false, false, false}, Case{20, 3, false, false, false}}) {
        SCOPED_TRACE("width " + std::to_string(c.width));
        const std::vector<std::string> lines = Lines(view.Screen("title", 1.0, c.width, c.rows));
        ASSERT_EQ(lines.size(), std::min<size_t>(c.rows, 3 + 30));  // the title, two header lines, the keys
        for (const std::string& line : lines) {
            EXPECT_LE(line.size(), c.width) << line;
        }
        const std::string& header = lines[2];
        const auto count = [&header](const std::string& word) {
            size_t found = 0;
            for (size_t at = header.find(word); at != std::string::npos; at = header.find(word, at + 1)) {
                ++found;
            }
            return found;
        };
        if (c.width >= 40) {
            EXPECT_EQ(count("count"), 2u) << header;
            EXPECT_EQ(count("p99"), 2u) << header;
        }
        EXPECT_EQ(count("p90"), c.p90 ? 2u : 0u) << header;
        EXPECT_EQ(count("p50"), c.p50 ? 2u : 0u) << header;
        EXPECT_EQ(count("max"), c.max ? 2u : 0u) << header;
    }
}

// The columns a terminal gives a line, as the C library's wcwidth counts
// them; SIZE_MAX for a line that is not UTF-8 or holds a control character.
size_t Columns(const std::string& line) {
    std::mbstate_t state{};
    size_t columns = 0;
    for (size_t at = 0; at < line.size();) {
        wchar_t c = 0;
        const size_t length = std::mbrtowc(&c, line.data() + at, line.size() - at, &state);
        if (length == 0 || length > line.size() - at || wcwidth(c) < 0) {
            return SIZE_MAX;
        }
        columns += static_cast<size_t>(wcwidth(c));
        at += length;
    }
    return columns;
}

TEST(LiveFollowerTest, NamesOfAnyBytesKeepTheScreenInShape) {
    // For Columns; the locale before is back at the end, however the test ends.
    struct Utf8Locale {
        const std::string before = std::setlocale(LC_CTYPE, nullptr);
        const bool set = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
        ~Utf8Locale() { std::setlocale(LC_CTYPE, before.c_str()); }
    } locale;
    ASSERT_TRUE(locale.set);
    LiveFollower view;
    PerfCapture capture(false, 0, &view);
    // Characters of two to four bytes, some two columns wide, an escape
    // sequence that would clear the screen, a byte that is not UTF-8.
    for (const std::string name :
         {"caf\xC3\xA9s \xE6\xB8\xAC\xE6\xB8\xAC\xE6\xB8\xAC\xF0\x9F\x93\xB7", "esc\x1b[2Jape", "bad\xFF"}) {
        capture.AddLine(Trace("1-0", "start", "isp," + name + " start,time:1000"), "test", 1);
        capture.AddLine(Trace("1-0", "end", "isp," + name + " end,time:2000"), "test", 1);
    }
    capture.Flush();
    for (const size_t width : {120, 40, 27, 26, 21}) {
        SCOPED_TRACE("width " + std::to_string(width));
        const std::string screen = view.Screen("title", 1.0, width, 10);
        const std::vector<std::string> lines = Lines(screen);
        ASSERT_EQ(lines.size(), 6u);
        for (const std::string& line : lines) {
            EXPECT_LE(Columns(line), width) << line;
        }
        // Every row as wide as the header: the figures stay in their columns.
        for (size_t i = 3; i < lines.size(); ++i) {
            EXPECT_EQ(Columns(lines[i]), Columns(lines[2])) << lines[i];
        }
    }
    const std::vector<std::string> lines = Lines(view.Screen("title", 1.0, 120, 10));
    const std::string r = kReplacementCharacter;
    const std::string all = lines[3] + lines[4] + lines[5];
    for (const std::string& shown :
         std::vector<std::string>{"isp.caf\xC3\xA9s \xE6\xB8\xAC\xE6\xB8\xAC\xE6\xB8\xAC\xF0\x9F\x93\xB7 (1-0)",
                                  "isp.esc" + r + "[2Jape (1-0)", "isp.bad" + r + " (1-0)"}) {
        EXPECT_NE(all.find(shown), std::string::npos) << shown;
    }
}

TEST(LiveFollowerTest, BusiestKeysFirstAndTheRestCounted) {
    LiveFollower view;
    PerfCapture capture(false, 0, &view);
    AddSpans(capture, 30);
    const std::vector<std::string> lines = Lines(view.Screen("title", 1.0, 120, 10));
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[3].rfind("stage.step29 (1-0)", 0), 0u) << lines[3];
    EXPECT_EQ(lines[8].rfind("stage.step24 (1-0)", 0), 0u) << lines[8];
    EXPECT_EQ(lines[9], "... 24 more keys");

    // The next interval: the run's counts stay, the interval's start again.
    view.NextInterval();
    const std::string block = view.Block("title", 1.0);
    EXPECT_NE(block.find("  stage.step29 (1-0)    30 1029 1029 1029 1029 |     0   -   -   -   -\n"), std::string::npos)
        << block;
}

TEST(LiveFollowerTest, PrintSideShownUntilTraceLinesCome) {
    LiveFollower view;
    PerfCapture capture(false, 0, &view);
    capture.AddLine("I D002BB0/QEL: [PerfPointerBase.cpp]:FinishOneCall<60>: scheduler{1},start time{90}, p", "t", 1);
    capture.AddLine("I D002BB0/QEL: [PerfPointData.cpp]:Print<120>: 1-0 a,b end,time:150~100,cost:50", "t", 2);
    capture.Flush();
    EXPECT_NE(view.Block("t", 1.0).find("a.b (1-0)"), std::string::npos);
    AddSpans(capture, 1);
    const std::string block = view.Block("t", 1.0);
    EXPECT_EQ(block.find("a.b (1-0)"), std::string::npos) << block;
    EXPECT_NE(block.find("stage.step0 (1-0)"), std::string::npos) << block;
}

TEST(LiveFollowerTest, FinalSummaryFromTheHistograms) {
    LiveFollower view;
    PerfCapture capture(false, 0, &view);
    AddSpans(capture, 3);
    const std::string summary = view.FinalSummary(capture.Finish());
    EXPECT_NE(summary.find("  stage.step2                      3      1002      1002      1002      1002      1002"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("perf pointer 1-0"), std::string::npos);
}

// Keys past the capture's limit are not shown, and every output says how
// many lines it left out; with nothing left out none says a word of it.
TEST(LiveFollowerTest, WhatTheCaptureLeftOutIsSaid) {
    const CaptureLimits limits{8, 2, 1000, 1024, 1 << 20, 100};
    LiveFollower view;
    PerfCapture capture(false, 0, &view, &limits);
    AddSpans(capture, 4);  // keys 2 and 3 left out: 3 + 4 spans of two lines each
    // An Error line of an END of a key left out: it may match it.
    capture.AddLine(
        "E D002BB0/QEL: [PerfPointData.cpp]:CalcDuration<99>: not found startRecord for endRecord : stage,step3 "
        "end,time:99999",
        "test", 1);
    const std::string note = "left out to bound memory: 14 lines of keys past the first 2";
    EXPECT_EQ(LeftOutLine(capture.leftOut()), note);

    const std::vector<std::string> lines = Lines(view.Screen("title", 1.0, 120, 6, capture.leftOut()));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[3].rfind("stage.step1 (1-0)", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4], "... 1 more keys");
    EXPECT_EQ(lines[5], note);
    const std::string block = view.Block("title", 1.0, capture.leftOut());
    EXPECT_NE(block.find("\n  " + note + "\n"), std::string::npos) << block;
    EXPECT_EQ(block.find("stage.step2"), std::string::npos) << block;

    const std::string summary = view.FinalSummary(capture.Finish());
    EXPECT_NE(summary.find("left out by --follow to keep its memory bounded (the figures above are of the lines "
                           "kept):\n  14 lines of keys past the first 2 (or 1000 bytes of key names)\n"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("\n  1 Error text matching none of the unpaired ENDs kept: the END may be in a line or "
                           "text left out above"),
              std::string::npos)
        << summary;
    EXPECT_EQ(summary.find("match no pointer's points:"), std::string::npos) << summary;

    LiveFollower within;
    PerfCapture fits(false, 0, &within, &limits);
    AddSpans(fits, 2);
    EXPECT_EQ(within.Block("title", 1.0, fits.leftOut()).find("left out"), std::string::npos);
    EXPECT_EQ(within.FinalSummary(fits.Finish()).find("left out"), std::string::npos);
}

TEST(LiveFollowerTest, IntervalSeconds) {
    struct Case {
        const char* text;
        bool valid;
        double seconds;
    };
    for (const Case& c : {Case{"1", true, 1}, Case{"0.25", true, 0.25}, Case{"3600", true, 3600}, Case{"0", false, 0},
                          Case{"0.01", false, 0}, Case{"3601", false, 0}, Case{"-1", false, 0}, Case{"1s", false, 0},
                          Case{"", false, 0}, Case{"nan", false, 0}, Case{"1e3", false, 0}}) {
        double seconds = -1;
        EXPECT_EQ(ParseInterval(c.text, seconds), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(seconds, c.seconds) << c.text;
        }
    }
}

}  // namespace
}  // namespace perf
}  // namespace QEL
