/*
 * Checks which log lines pass at each level, how their prefix is built and how the debug.qel
 * property changes the level. Most tests set a level with ScopedLogLevel, log while a LogCapture
 * is alive and compare the captured lines. The level belongs to the process, so its starting value
 * is checked in a child process.
 */
#include "QELLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ConfigNode.h"
#include "LogCapture.h"

namespace {

using QEL::test::LogCapture;
using QEL::test::LogLine;
using QEL::test::ScopedLogLevel;

void EmitOneOfEach() {
    QEL_LOGE("error line");
    QEL_LOGW("warn line");
    QEL_LOGI("info line");
}

TEST(QELLogTest, EachLevelAdmitsItsSeverities) {
    struct Case {
        int32_t level;
        std::vector<std::string> expected;
    };
    // Errors pass even at level 0. Level 3 adds nothing to level 2 for these three severities.
    const Case cases[] = {
        {0, {"E error line"}},
        {1, {"E error line", "W warn line"}},
        {2, {"E error line", "W warn line", "I info line"}},
        {3, {"E error line", "W warn line", "I info line"}},
    };
    for (const Case& c : cases) {
        ScopedLogLevel level(c.level);
        LogCapture capture;
        EmitOneOfEach();
        EXPECT_EQ(capture.Messages(), c.expected) << "level " << c.level;
    }
}

TEST(QELLogTest, PrefixNamesBaseFileFunctionAndLine) {
    ScopedLogLevel level(2);
    LogCapture capture;
    // The log statement must stay on the very next line, or the expected number no longer matches.
    const int expectedLine = __LINE__ + 1;
    QEL_LOGI("value %{public}d and %{public}s", 7, "text");
    const std::vector<LogLine> lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].raw,
              "I D002BB0/QEL: [QELLogTest.cpp]:TestBody<" + std::to_string(expectedLine) + ">: value 7 and text");
}

TEST(QELLogTest, SuppressedLineEvaluatesNoArgument) {
    ScopedLogLevel level(1);
    LogCapture capture;
    int evaluated = 0;
    // The increment sits inside the macro argument, so the counter shows whether the argument was
    // evaluated at all.
    QEL_LOGI("%{public}d", ++evaluated);
    EXPECT_EQ(evaluated, 0);
    EXPECT_TRUE(capture.Lines().empty());
    QEL_LOGW("%{public}d", ++evaluated);
    EXPECT_EQ(evaluated, 1);
}

TEST(QELLogTest, RefreshLevelReadsDebugQelAsAnUnsignedDecimal) {
    struct Case {
        const char* value;
        int32_t before;
        int32_t after;
    };
    // Leading blanks and a plus sign are accepted, and reading stops at the first non-digit:
    // "2abc" gives 2 and "abc" gives 0. A result outside 0 to 3, such as 4 or 10, leaves the level
    // alone, as does an empty value. 4294967298 is 2^32 + 2 and comes out as 2, its low 32 bits.
    const Case cases[] = {
        {"0", 1, 0},
        {"2", 1, 2},
        {"3", 1, 3},
        {"  2", 0, 2},
        {"+2", 0, 2},
        {"2abc", 0, 2},
        {"abc", 2, 0},
        {"4", 2, 2},
        {"10", 0, 0},
        {"-1", 1, 1},
        {"4294967298", 0, 2},
        {"", 3, 3},
        {"18446744073709551617", 1, 1},
    };
    for (const Case& c : cases) {
        ScopedLogLevel level(c.before);
        ASSERT_EQ(property_set("debug.qel", c.value), 0);
        QELLog::RefreshLevel();
        EXPECT_EQ(QELLog::GetInstance().level.load(), c.after) << "debug.qel=\"" << c.value << "\"";
    }
    // An empty value leaves the level unchanged, so later CreateConfigNode calls are not affected
    // by the last case.
    property_set("debug.qel", "");
}

TEST(QELLogTest, PropertyTakesEffectAtTheNextCreateConfigNode) {
    ScopedLogLevel level(1);
    ASSERT_EQ(property_set("debug.qel", "2"), 0);
    LogCapture capture;
    QEL_LOGI("before");
    // The type 5 is no real choice here; the call matters only because it refreshes the level.
    QEL::CreateConfigNode(static_cast<QEL::ConfigType>(5));
    QEL_LOGI("after");
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"I after"});
    property_set("debug.qel", "");
}

// Runs in a child process, where nothing has touched the level yet.
void CheckFreshProcessLevel() {
    // No ScopedLogLevel here: setting a level would hide the starting value under test.
    LogCapture capture;
    QEL::CreateConfigNode(QEL::ConfigType::JSON);  // debug.qel unset: the level stays
    EmitOneOfEach();
    const std::vector<std::string> expected = {"E error line", "W warn line"};
    const bool ok = QELLog::GetInstance().level.load() == 1 && capture.Messages() == expected;
    std::_Exit(ok ? 0 : 1);
}

TEST(QELLogTest, FreshProcessStartsAtLevelOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CheckFreshProcessLevel(), ::testing::ExitedWithCode(0), "");
}

// Last in the file: the #line directive renames everything after it.
TEST(QELLogTest, BaseNameIsTheTextAfterTheLastSlash) {
    // Being static_assert, these checks also require BaseName to work at compile time.
    static_assert(std::string_view(QELLog::BaseName("a/b/c.cpp")) == "c.cpp");
    static_assert(std::string_view(QELLog::BaseName("plain.cpp")) == "plain.cpp");
    static_assert(std::string_view(QELLog::BaseName("dir/")).empty());

    // The directive below gives the line right after it the number 77, so the log statement has to
    // follow it directly.
    LogCapture capture;
#line 77 "noslash.cpp"
    QEL_LOGE("moved");
    const std::vector<LogLine> lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].file, "noslash.cpp");
    EXPECT_EQ(lines[0].line, 77);
}

}  // namespace
