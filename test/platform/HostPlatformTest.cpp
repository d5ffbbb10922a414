#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "LogCapture.h"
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
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(::fileno(sink), STDERR_FILENO);
    const std::string longText(5000, 'x');
    HiLog::Info(kLabel, "%{public}s", longText.c_str());
    HiLog::Error(kLabel, "second");
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);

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
    std::memset(value, 'z', sizeof(value));
    EXPECT_EQ(property_get("host.test.unset", value, nullptr), 0);
    EXPECT_STREQ(value, "");
    EXPECT_EQ(property_get("host.test.unset", value, "fallback"), 8);
    EXPECT_STREQ(value, "fallback");

    EXPECT_EQ(property_set("host.test.key", "2"), 0);
    EXPECT_EQ(property_get("host.test.key", value, "fallback"), 1);
    EXPECT_STREQ(value, "2");

    const std::string longest(PROP_VALUE_MAX - 1, 'v');
    EXPECT_EQ(property_set("host.test.key", longest.c_str()), 0);
    EXPECT_EQ(property_get("host.test.key", value, nullptr), PROP_VALUE_MAX - 1);
    EXPECT_EQ(std::string(value), longest);

    const std::string tooLong(PROP_VALUE_MAX, 'v');
    EXPECT_LT(property_set("host.test.key", tooLong.c_str()), 0);
    EXPECT_LT(property_set(nullptr, "1"), 0);
    EXPECT_LT(property_set("host.test.key", nullptr), 0);
    EXPECT_EQ(property_get("host.test.key", value, nullptr), PROP_VALUE_MAX - 1) << "a rejected set keeps the value";

    const std::string longDefault(200, 'd');
    EXPECT_EQ(property_get("host.test.unset", value, longDefault.c_str()), PROP_VALUE_MAX - 1);
    EXPECT_EQ(std::strlen(value), static_cast<size_t>(PROP_VALUE_MAX - 1));
}

}  // namespace
