#include "report/Utf8Repair.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QEL {
namespace perf {
namespace {

TEST(Utf8RepairTest, EachIllFormedPartBecomesOneReplacementAndNothingElseChanges) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const std::string r = kReplacementCharacter;
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"valid UTF-8 kept", "caf\xC3\xA9 \xE6\xB8\xAC \xF0\x9F\x93\xB7", "caf\xC3\xA9 \xE6\xB8\xAC \xF0\x9F\x93\xB7"},
        // Unlike a page, JSON can carry these: they are escaped, not lost.
        {"controls and NUL kept", std::string("a\0\x01\x7F\xC2\x85z", 6), std::string("a\0\x01\x7F\xC2\x85z", 6)},
        {"a lead byte before ASCII", "a\xC3(b", "a" + r + "(b"},
        {"cut short, three bytes", "fr\xE2\x82x", "fr" + r + "x"},
        {"cut short at the end", "x\xF0\x9F\x93", "x" + r},
        {"overlong", "\xC0\xAF", r + r},
        {"surrogate", "\xED\xA0\x80", r + r + r},
        {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"lone bytes", "\x80\xFF", r + r},
    };
    for (const Case& c : cases) {
        std::string out = "kept ";
        AppendRepairedUtf8(out, c.in);
        EXPECT_EQ(out, "kept " + c.out) << c.name;
        EXPECT_EQ(IsValidUtf8(c.in), c.in == c.out) << c.name;
        std::string scratch;
        EXPECT_EQ(RepairedUtf8(c.in, scratch), c.out) << c.name;
    }
}

// For a terminal every control character goes too, each as one U+FFFD:
// no escape sequence of a log sets the window's title or clears the
// screen, and a NUL ends no C string early.
TEST(Utf8RepairTest, TerminalTextHasNoControlCharacters) {
    const std::string r = kReplacementCharacter;
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"plain", "isp.frame", "isp.frame"},
        {"UTF-8 kept", "fr\xC3\xA9me \xE5\x9B\xBE", "fr\xC3\xA9me \xE5\x9B\xBE"},
        {"OSC title and CSI clear", "evil\x1B]0;PWNED\x07\x1B[2J", "evil" + r + "]0;PWNED" + r + r + "[2J"},
        {"NUL, tab, CR, LF", std::string("a\0b\tc\rd\ne", 9), "a" + r + "b" + r + "c" + r + "d" + r + "e"},
        {"DEL", "a\x7F", "a" + r},
        {"C1 controls (CSI, NEL)",
         "a\xC2\x9B"
         "2J\xC2\x85",
         "a" + r + "2J" + r},
        {"after C1, NBSP kept", "\xC2\x9F\xC2\xA0", r + "\xC2\xA0"},
        {"ill-formed bytes", "a\xC3(b\xFF", "a" + r + "(b" + r},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TerminalText(c.in), c.out) << c.name;
    }
}

TEST(Utf8RepairTest, ValidTextIsNotCopied) {
    const std::string text = "isp.fr\xC3\xA9me";
    std::string scratch;
    EXPECT_EQ(RepairedUtf8(text, scratch).data(), text.data());
    EXPECT_TRUE(scratch.empty());
}

}  // namespace
}  // namespace perf
}  // namespace QEL
