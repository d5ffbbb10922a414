/*
 * Checks the text of trace marker lines, the search for a tracefs mount and the conditions that
 * leave markers off. The formatting and mount tests call static helpers on fixed input and need no
 * tracefs. The last tests go through CreatePerfPointer in a child process, because the outcome of
 * opening the marker file is kept for the whole process.
 */
#include "profiler/SystraceMarker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "PerfPointerBase.h"
#include "properties.h"

namespace QEL {
namespace {

std::string Format(const std::string& module, const std::string& point, PerfPointType type, uint32_t ppId) {
    char line[SystraceMarker::kMaxLine];
    // FormatLine returns the length it wrote, and the string takes just that many bytes, so no
    // terminator is needed. The fixed 4321 becomes the second field of each line.
    return std::string(line, SystraceMarker::FormatLine(line, module, point, type, ppId, 4321));
}

TEST(SystraceMarkerTest, EachTypeHasItsMarkerForm) {
    // Values outside the enum, here 9 and -1, take the same "I" form as NORMAL.
    const struct {
        PerfPointType type;
        const char* expected;
    } cases[] = {
        {PerfPointType::START, "S|4321|isp.frame|7"},           {PerfPointType::END, "F|4321|isp.frame|7"},
        {PerfPointType::NORMAL, "I|4321|isp.frame|7"},          {static_cast<PerfPointType>(9), "I|4321|isp.frame|7"},
        {static_cast<PerfPointType>(-1), "I|4321|isp.frame|7"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Format("isp", "frame", c.type, 7), c.expected) << static_cast<int>(c.type);
    }
    // 4294967295 is the largest uint32_t, so a cookie printed as signed would come out as -1.
    // Empty names still leave the dot between them.
    EXPECT_EQ(Format("", "", PerfPointType::START, 4294967295u), "S|4321|.|4294967295");
}

// A viewer closes a span by name and cookie: a cut name must be cut the same
// way at both ends, and the cookie must survive.
TEST(SystraceMarkerTest, ALongNameIsCutAndKeepsItsCookie) {
    const std::string module(3000, 'm');
    const std::string start = Format(module, "p", PerfPointType::START, 12);
    const std::string end = Format(module, "p", PerfPointType::END, 12);
    EXPECT_EQ(start.size(), SystraceMarker::kMaxLine);
    EXPECT_EQ(start.substr(0, 7), "S|4321|");
    EXPECT_EQ(start.substr(start.size() - 3), "|12");
    // Only the first letter, S or F, may differ between the two ends; the cut name and the cookie
    // after it must match byte for byte.
    EXPECT_EQ(start.substr(1), end.substr(1));
}

TEST(SystraceMarkerTest, FindsTracefsMountPointsInMountLines) {
    // The type field decides, and must match exactly: "tracefs /mnt/data ext4" has tracefs only as
    // its source, and "tracefsx" is another type. A line that ends right after the type is refused
    // too. The mount table writes a space in a path as the octal escape \040, which has to be
    // decoded.
    const struct {
        const char* line;
        const char* expected;  // nullptr: not a tracefs mount
    } cases[] = {
        {"nodev /sys/kernel/tracing tracefs rw,relatime 0 0", "/sys/kernel/tracing"},
        {"tracefs /mnt/my\\040trace tracefs rw 0 0", "/mnt/my trace"},
        {"debugfs /sys/kernel/debug debugfs rw 0 0", nullptr},
        {"tracefs /mnt/data ext4 rw 0 0", nullptr},
        {"nodev /x tracefsx rw 0 0", nullptr},
        {"nodev /x tracefs", nullptr},
        {"garbage", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        char dir[64];
        const bool found = SystraceMarker::TracefsMountPoint(c.line, dir, sizeof(dir));
        EXPECT_EQ(found, c.expected != nullptr) << c.line;
        // The buffer is compared only after a successful search, since it starts uninitialised.
        if (found && c.expected != nullptr) {
            EXPECT_STREQ(dir, c.expected) << c.line;
        }
    }
    // "/sys/kernel/tracing" needs 19 bytes plus a terminator, and only 8 are offered.
    char small[8];
    EXPECT_FALSE(SystraceMarker::TracefsMountPoint("nodev /sys/kernel/tracing tracefs rw 0 0", small, sizeof(small)))
        << "a mount point that does not fit is not taken cut";
}

TEST(SystraceMarkerTest, OffUnlessThePropertyIsOne) {
    // "10" starts with a 1 but is refused, so the whole value counts and not its first character.
    for (const char* value : {"", "0", "yes", "10", "true"}) {
        ASSERT_EQ(property_set("debug.qel.systrace", value), 0);
        EXPECT_EQ(SystraceMarker::ForNewPerfPointer(), nullptr) << '"' << value << '"';
    }
}

// The file is opened once per process, so each case runs in a fresh copy
// of this binary. Several perf pointers asking give one Warn line, and
// their points are kept as ever.
void MarkWithInstance(const char* instance) {
    // Both properties must be set before the first perf pointer is created, as that is when the
    // file is tried.
    property_set("debug.qel.systrace", "1");
    property_set("debug.qel.systrace.instance", instance);
    for (int i = 0; i < 3; ++i) {
        std::shared_ptr<PerfPointerBase> perf = CreatePerfPointer();
        perf->PerfPoint("isp", "frame", PerfPointType::START);
        perf->PerfPoint("isp", "frame", PerfPointType::END);
        perf->FinishOneCall();
    }
    // Exit code 0 means that markers stayed off. _Exit leaves at once, without returning to the
    // test framework in the child.
    std::_Exit(SystraceMarker::ForNewPerfPointer() == nullptr ? 0 : 1);
}

TEST(SystraceMarkerTest, AnInstanceThatIsNotANameGivesOneWarnLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is anchored at both ends, so a second Warn line from the other perf pointers
    // would fail the match.
    EXPECT_EXIT(MarkWithInstance("../escape"), testing::ExitedWithCode(0),
                "^W D002BB0/QEL: \\[SystraceMarker.cpp\\]:SystraceMarker<[0-9]+>: systrace markers off: "
                "debug.qel.systrace.instance \"../escape\" is not an instance name\n$");
}

TEST(SystraceMarkerTest, AMissingMarkerFileGivesOneWarnLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both endings are accepted because the host may have no tracefs mounted, or have one without
    // this instance.
    EXPECT_EXIT(MarkWithInstance("qel_no_such_instance"), testing::ExitedWithCode(0),
                "^W D002BB0/QEL: \\[SystraceMarker.cpp\\]:SystraceMarker<[0-9]+>: systrace markers off: "
                "(no tracefs mount in /proc/mounts|cannot open [^\n]*/instances/qel_no_such_instance/trace_marker: "
                "No such file or directory)\n$");
}

}  // namespace
}  // namespace QEL
