#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ConfigNode.h"
#include "LogCapture.h"
#include "QELLog.h"
#include "hilog/log.h"
#include "properties.h"

namespace {

using OHOS::HiviewDFX::HiLog;
using OHOS::HiviewDFX::HiLogLabel;
using QEL::test::LogCapture;

constexpr HiLogLabel kLabel = {LOG_CORE, 0xD002BB0, "QEL"};

TEST(HostHiLogTest, WritesOneLineWithSeverityDomainTagAndExpandedMessage) {
    LogCapture capture;
    HiLog::Error(kLabel, "[%{public}s]:%{public}s<%{public}d>: Configfile parse failed!", "JsonConfigNode.cpp", "Init",
                 61);
    HiLog::Warn(kLabel, "does not contain idx: %{public}d", -1);
    // Flags and width follow the {public} mark: -6s pads "key" to six characters on the right, and
    // 5u pads 42 to five on the left. "%%" becomes one percent sign, and a {public} that follows
    // no conversion stays as text. The domain 0xabc prints as upper-case hex.
    HiLog::Info(HiLogLabel{LOG_CORE, 0xabc, "cam"}, "%{public}-6s|%{public}5u|%%{public}|{public}", "key", 42u);
    const std::vector<std::string> expected = {
        "E D002BB0/QEL: [JsonConfigNode.cpp]:Init<61>: Configfile parse failed!",
        "W D002BB0/QEL: does not contain idx: -1",
        "I ABC/cam: key   |   42|%{public}|{public}",
    };
    std::vector<std::string> raw;
    for (const auto& line : capture.Lines()) {
        raw.push_back(line.raw);
    }
    EXPECT_EQ(raw, expected);
}

TEST(HostHiLogTest, WritesToStandardErrorInOneWriteWithoutSink) {
    std::FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    // The real standard error is kept in a duplicate so it can be put back before any expectation
    // reports a failure.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(::fileno(sink), STDERR_FILENO);
    // 5000 characters make any shorter fixed limit on a line visible in the comparison.
    const std::string longText(5000, 'x');
    HiLog::Info(kLabel, "%{public}s", longText.c_str());
    HiLog::Error(kLabel, "second");
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);

    // The log lines went in through a descriptor that shares this file's offset, which now stands
    // at the end, so reading has to start over.
    std::rewind(sink);
    std::string written;
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), sink)) > 0) {
        written.append(buffer, got);
    }
    std::fclose(sink);
    EXPECT_EQ(written, "I D002BB0/QEL: " + longText + "\nE D002BB0/QEL: second\n");
}

TEST(HostPropertyTest, GetAndSetFollowTheBufferContract) {
    char value[PROP_VALUE_MAX];
    // Filling the buffer with 'z' makes a missing terminator or an untouched buffer show up in the
    // string comparisons.
    std::memset(value, 'z', sizeof(value));
    // With no default, an unset key gives length 0 and an empty string; with one, the default is
    // copied and its length returned, 8 for "fallback".
    EXPECT_EQ(property_get("host.test.unset", value, nullptr), 0);
    EXPECT_STREQ(value, "");
    EXPECT_EQ(property_get("host.test.unset", value, "fallback"), 8);
    EXPECT_STREQ(value, "fallback");

    EXPECT_EQ(property_set("host.test.key", "2"), 0);
    EXPECT_EQ(property_get("host.test.key", value, "fallback"), 1);
    EXPECT_STREQ(value, "2");

    // The longest value leaves one byte of PROP_VALUE_MAX for the terminator; one character more
    // is refused below with a negative result.
    const std::string longest(PROP_VALUE_MAX - 1, 'v');
    EXPECT_EQ(property_set("host.test.key", longest.c_str()), 0);
    EXPECT_EQ(property_get("host.test.key", value, nullptr), PROP_VALUE_MAX - 1);
    EXPECT_EQ(std::string(value), longest);

    const std::string tooLong(PROP_VALUE_MAX, 'v');
    EXPECT_LT(property_set("host.test.key", tooLong.c_str()), 0);
    EXPECT_LT(property_set(nullptr, "1"), 0);
    EXPECT_LT(property_set("host.test.key", nullptr), 0);
    EXPECT_EQ(property_get("host.test.key", value, nullptr), PROP_VALUE_MAX - 1) << "a rejected set keeps the value";

    // A default that is too long is cut to fit, unlike a value passed to property_set, which is
    // refused whole.
    const std::string longDefault(200, 'd');
    EXPECT_EQ(property_get("host.test.unset", value, longDefault.c_str()), PROP_VALUE_MAX - 1);
    EXPECT_EQ(std::strlen(value), static_cast<size_t>(PROP_VALUE_MAX - 1));
}

// The file is read at the first property call of a process, so each case
// runs in a fresh copy of this binary, started with the variable set.
class HostPropertyFileTest : public testing::Test {
protected:
    // The threadsafe style runs the binary again for the child, instead of continuing from a fork
    // that may already have read its properties.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    void TearDown() override {
        ::unsetenv("QEL_HOST_PROPERTIES");
        // Empty when the test did not call UseFile, so there is no file to remove.
        if (!path_.empty()) {
            std::remove(path_.c_str());
        }
    }

    // Writes `text` to a file of its own and names it in the variable.
    void UseFile(const std::string& text) {
        // The child repeats the test body up to its exit statement and calls this again. A path
        // made from the test name is the same in both processes, so the child rewrites the same
        // file and the parent removes it.
        path_ = testing::TempDir() + "host_properties_" + testing::UnitTest::GetInstance()->current_test_info()->name();
        std::FILE* file = std::fopen(path_.c_str(), "w");
        // A failed assertion returns from this helper only; the test itself goes on.
        ASSERT_NE(file, nullptr);
        std::fputs(text.c_str(), file);
        std::fclose(file);
        ::setenv("QEL_HOST_PROPERTIES", path_.c_str(), 1);
    }

    std::string path_;
};

// Exits 0 when every key holds its value (nullptr: unset), else names the
// first that does not.
[[noreturn]] void ExitWithValues(const std::vector<std::pair<const char*, const char*>>& expected) {
    for (const auto& [key, want] : expected) {
        char value[PROP_VALUE_MAX];
        const int length = property_get(key, value, nullptr);
        // Length 0 stands for unset, and a key with an empty value reads the same, which is why
        // callers expect nullptr for "empty.value=".
        const bool same = want == nullptr ? length == 0 : std::string(value) == want;
        if (!same) {
            // This text also breaks the callers' patterns for standard error, so a failure shows
            // which key was wrong.
            std::fprintf(stderr, "%s holds \"%s\"\n", key, value);
            std::_Exit(1);
        }
    }
    std::_Exit(0);
}

TEST_F(HostPropertyFileTest, SetsEachKeyValueLineAndSkipsCommentsAndBlankLines) {
    // Blanks around key and value are dropped, including the carriage return. The first equals
    // sign splits the line, so "with.equals" holds "a=b", and a later line for the same key wins.
    UseFile(
        "# settings for one run\n"
        "\n"
        "debug.qel=2\n"
        "  spaced.key \t=  spaced value \r\n"
        "   # an indented comment=not a setting\n"
        "with.equals=a=b\n"
        "empty.value=\n"
        "twice=first\n"
        "twice=second\n"
        "no.newline.at.end=last");
    // The empty pattern requires silence: none of these lines may be reported as malformed.
    EXPECT_EXIT(ExitWithValues({{"debug.qel", "2"},
                                {"spaced.key", "spaced value"},
                                {"with.equals", "a=b"},
                                {"empty.value", nullptr},
                                {"twice", "second"},
                                {"no.newline.at.end", "last"},
                                {"# an indented comment", nullptr}}),
                testing::ExitedWithCode(0), "^$");
}

TEST_F(HostPropertyFileTest, ReportsEachMalformedLineOnceAndKeepsTheOthers) {
    UseFile(
        "good.first=1\n"
        "no equals sign\n"
        " = no key\n"
        "two words=x\n" +
        std::string("too.long=") + std::string(PROP_VALUE_MAX, 'v') + "\n" + "good.last=2\n");
    // Every property read after the first re-reads nothing, so the four
    // reports stand alone on standard error.
    const std::string file = "host_properties_ReportsEachMalformedLineOnceAndKeepsTheOthers";
    EXPECT_EXIT(ExitWithValues({{"good.first", "1"},
                                {"good.last", "2"},
                                {"two words", nullptr},
                                {"too.long", nullptr},
                                {"good.first", "1"}}),
                testing::ExitedWithCode(0),
                "^QEL_HOST_PROPERTIES: [^\n]*" + file + ":2: no '=' \\(expected key=value\\); line skipped\n" +
                    "QEL_HOST_PROPERTIES: [^\n]*" + file + ":3: empty key; line skipped\n" +
                    "QEL_HOST_PROPERTIES: [^\n]*" + file + ":4: blank inside the key; line skipped\n" +
                    "QEL_HOST_PROPERTIES: [^\n]*" + file + ":5: value longer than 91 bytes; line skipped\n$");
}

TEST_F(HostPropertyFileTest, AFileThatCannotBeOpenedIsReportedAndSetsNothing) {
    ::setenv("QEL_HOST_PROPERTIES", "/nonexistent/props.txt", 1);
    // The open failure is reported but does not stop the process, which still answers lookups with
    // the key unset.
    EXPECT_EXIT(ExitWithValues({{"debug.qel", nullptr}}), testing::ExitedWithCode(0),
                "^QEL_HOST_PROPERTIES: cannot open /nonexistent/props.txt: No such file or directory; "
                "no property read from it\n$");
}

// What the file is for: a built program picks up the log level at its next
// CreateConfigNode.
TEST_F(HostPropertyFileTest, SetsTheLibraryLogLevelOfABuiltProgram) {
    // 3 differs from the starting level of 1, so the child exits with 0 only if the file's value
    // reached the logger.
    UseFile("debug.qel=3\n");
    EXPECT_EXIT(
        {
            QEL::CreateConfigNode(QEL::ConfigType::JSON);
            std::_Exit(QELLog::GetInstance().level.load() == 3 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^$");
}

}  // namespace
