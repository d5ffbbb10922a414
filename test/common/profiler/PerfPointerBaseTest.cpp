#include "PerfPointerBase.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "ScopedSwitches.h"

namespace QEL {
namespace {

using test::LogCapture;
using test::LogLine;
using test::ScopedLogLevel;
using test::ScopedSwitches;
using test::Switches;
using Strings = std::vector<std::string>;

// The values are positional: the second turns on the trace lines, the third the summary and point
// lines of each call, the fourth the statistics. The tests using the defaults rely on statistics
// being on while trace and info are off.
constexpr Switches kDefaults{};
constexpr Switches kInfoAndStat{false, false, true, true};
constexpr Switches kAllOff{false, false, false, false};

// Reads the wall clock in whole microseconds, the unit of the logged start time, so the two can be
// compared directly. The division truncates: 1 s and 2500999 ns give 1002500.
uint64_t NowMicros() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

// The statistics header a perf pointer prints when it is destroyed.
struct Header {
    // Tells a missing header from a real one whose call count is 0 and whose description is empty.
    bool found = false;
    uint32_t ppId = 0;
    uint64_t startTime = 0;
    std::string desc;
    uint32_t callCount = 0;
};

// Returns the last matching header if several were logged, or a default Header with found false if
// none was.
Header FindHeader(const std::vector<LogLine>& lines) {
    // The greedy desc group runs up to the last ", callCount:", so commas in a description
    // survive: "PPId{7},start time{100}, desc:,a,b, callCount:3" yields ",a,b" and 3.
    static const std::regex pattern(R"(^PPId\{([0-9]+)\},start time\{([0-9]+)\}, desc:(.*), callCount:([0-9]+)$)");
    Header header;
    for (const LogLine& line : lines) {
        std::smatch match;
        // The file name is needed because the statistics table lines carry the same function name,
        // PrintStatInfo, but come from PerfPointData.cpp.
        if (line.severity == 'I' && line.function == "PrintStatInfo" && line.file == "PerfPointerBase.cpp" &&
            std::regex_match(line.message, match, pattern)) {
            header = {true, static_cast<uint32_t>(std::stoul(match[1])), std::stoull(match[2]), match[3],
                      static_cast<uint32_t>(std::stoul(match[4]))};
        }
    }
    return header;
}

// Keeps the order in which the lines were logged, so callers may compare the result with an
// ordered list.
Strings WithFunction(const std::vector<LogLine>& lines, const std::string& file, const std::string& function) {
    Strings messages;
    for (const LogLine& line : lines) {
        if (line.file == file && line.function == function) {
            messages.push_back(line.message);
        }
    }
    return messages;
}

class PerfPointerBaseTest : public ::testing::Test {
protected:
    // Level 2 lets the information lines through. A test that needs another level nests its own
    // ScopedLogLevel inside this one.
    ScopedLogLevel level_{2};
    LogCapture capture_;
};

TEST_F(PerfPointerBaseTest, NewPerfPointerIsEmptyAndStampedAtCreation) {
    ScopedSwitches switches(kDefaults);
    const uint64_t before = NowMicros();
    auto perf = CreatePerfPointer();
    const uint64_t after = NowMicros();
    ASSERT_NE(perf, nullptr);
    // The header is written at destruction, after both clock readings. A start time inside the
    // bracket therefore proves that the stamp was taken at creation, not at printing.
    perf.reset();
    const Header header = FindHeader(capture_.Lines());
    ASSERT_TRUE(header.found);
    EXPECT_GE(header.startTime, before);
    EXPECT_LE(header.startTime, after);
    EXPECT_EQ(header.desc, "");
    EXPECT_EQ(header.callCount, 0u);
    EXPECT_EQ(capture_.Lines().size(), 1u) << "an empty table prints no line";
}

// An empty text adds nothing, not even its comma: "a", "" and "b" give ",a,b", not ",a,,b".
TEST_F(PerfPointerBaseTest, DescriptionPutsACommaBeforeEachText) {
    ScopedSwitches switches(kInfoAndStat);
    auto perf = CreatePerfPointer();
    perf->AddDescription("a");
    perf->AddDescription("");
    perf->AddDescription("b");
    perf->FinishOneCall();
    perf->FinishOneCall();
    perf->FinishOneCall();
    perf.reset();
    const std::vector<LogLine> lines = capture_.Lines();
    const Header header = FindHeader(lines);
    ASSERT_TRUE(header.found);
    EXPECT_EQ(header.desc, ",a,b");
    EXPECT_EQ(header.callCount, 3u);
    // The separator ", " after the start time is followed by the description with its own leading
    // comma, hence "}, ,a,b".
    const std::string summary =
        "scheduler{" + std::to_string(header.ppId) + "},start time{" + std::to_string(header.startTime) + "}, ,a,b";
    EXPECT_EQ(WithFunction(lines, "PerfPointerBase.cpp", "FinishOneCall"), (Strings{summary, summary, summary}));
    EXPECT_EQ(lines.size(), 4u) << "no points: only the summary lines and the header";
}

TEST_F(PerfPointerBaseTest, WithoutDescriptionTheLinesEndInTheirSeparators) {
    ScopedSwitches switches(kInfoAndStat);
    auto perf = CreatePerfPointer();
    perf->FinishOneCall();
    perf.reset();
    const std::vector<LogLine> lines = capture_.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message.substr(lines[0].message.size() - 3), "}, ");
    EXPECT_NE(lines[1].message.find(", desc:, callCount:1"), std::string::npos) << lines[1].message;
}

// The NORMAL point "mark" has no duration and gets no table line, so two lines remain at the end:
// the header and the one for mod.step.
TEST_F(PerfPointerBaseTest, DefaultSwitchesFoldStatisticsAndPrintThemAtDestruction) {
    ScopedSwitches switches(kDefaults);
    auto perf = CreatePerfPointer();
    for (int call = 0; call < 3; ++call) {
        perf->PerfPoint("mod", "step", PerfPointType::START);
        perf->PerfPoint("mod", "mark", PerfPointType::NORMAL);
        perf->PerfPoint("mod", "step", PerfPointType::END);
        perf->FinishOneCall();
    }
    EXPECT_TRUE(capture_.Lines().empty()) << "no trace, no summary, no Print";
    perf.reset();
    const std::vector<LogLine> lines = capture_.Lines();
    ASSERT_EQ(lines.size(), 2u);
    const Header header = FindHeader(lines);
    EXPECT_EQ(header.callCount, 3u);
    // The key is padded to 25 columns: mod.step has 8 characters, so 17 spaces follow. The
    // durations come from the real clock, so only their form is checked.
    const std::regex table("^scheduler\\{" + std::to_string(header.ppId) +
                           "\\}, mod\\.step {17} callCount: 3 {5}total: [0-9]+ +max: [0-9]+ +ave: [0-9]+ *$");
    EXPECT_TRUE(std::regex_match(lines[1].message, table)) << lines[1].message;
    EXPECT_EQ(lines[1].file, "PerfPointData.cpp");
}

// A pair marked once is one call of its key, however many calls follow.
TEST_F(PerfPointerBaseTest, APairIsCountedOnceAcrossLaterCalls) {
    ScopedSwitches switches(kDefaults);
    auto perf = CreatePerfPointer();
    perf->PerfPoint("mod", "step", PerfPointType::START);
    perf->PerfPoint("mod", "step", PerfPointType::END);
    perf->FinishOneCall();
    perf->FinishOneCall();
    perf.reset();
    const std::vector<LogLine> lines = capture_.Lines();
    ASSERT_EQ(lines.size(), 2u);
    // The two counts differ on purpose: the header counts FinishOneCall calls, here 2, while the
    // table counts finished pairs of the key, here 1.
    EXPECT_EQ(FindHeader(lines).callCount, 2u);
    EXPECT_NE(lines[1].message.find("callCount: 1 "), std::string::npos) << lines[1].message;
}

// Points are held across calls, so the lines are summary, START, then summary, START again and
// END: five in all.
TEST_F(PerfPointerBaseTest, InfoPrintsEveryPointHeldAfterTheSummary) {
    ScopedSwitches switches(kInfoAndStat);
    auto perf = CreatePerfPointer();
    perf->PerfPoint("mod", "step", PerfPointType::START);
    perf->FinishOneCall();
    perf->PerfPoint("mod", "step", PerfPointType::END);
    perf->FinishOneCall();
    const std::vector<LogLine> lines = capture_.Lines();
    ASSERT_EQ(lines.size(), 5u);
    const std::string ids = std::to_string(FindHeader(lines).ppId);  // not printed yet
    EXPECT_EQ(lines[0].function, "FinishOneCall");
    EXPECT_EQ(lines[1].function, "Print");
    EXPECT_EQ(lines[2].function, "FinishOneCall");
    const std::regex start("^[0-9]+-[0-9]+ mod,step start,time:[0-9]+$");
    const std::regex end("^[0-9]+-[0-9]+ mod,step end,time:[0-9]+(~[0-9]+,cost:[0-9]+)?$");
    EXPECT_TRUE(std::regex_match(lines[1].message, start)) << lines[1].message;
    EXPECT_EQ(lines[3].message, lines[1].message) << "the second call prints the first call's point again";
    EXPECT_TRUE(std::regex_match(lines[4].message, end)) << lines[4].message;
    EXPECT_EQ(lines[0].message.substr(0, 10), "scheduler{");
    // "scheduler{" has 10 characters, so the id lies between position 10 and the closing brace.
    // For "scheduler{7}" the brace is at 11, which leaves one character, "7", to equal the digits
    // before the dash of the point line.
    EXPECT_EQ(lines[1].message.substr(0, lines[1].message.find('-')),
              lines[0].message.substr(10, lines[0].message.find('}') - 10));
}

// The switches ask for summary, points and statistics, so the empty log is due to the level alone.
TEST_F(PerfPointerBaseTest, InfoAtLevelOneWritesNothing) {
    ScopedLogLevel belowInfo(1);
    ScopedSwitches switches(kInfoAndStat);
    auto perf = CreatePerfPointer();
    perf->PerfPoint("mod", "step", PerfPointType::NORMAL);
    perf->FinishOneCall();
    perf.reset();
    EXPECT_TRUE(capture_.Lines().empty());
}

TEST_F(PerfPointerBaseTest, StatOffAtDestructionPrintsNothing) {
    // Created outside the inner scope so that it outlives the default switches. Statistics are
    // gathered while they are on, and the switch that counts for printing is the one in force at
    // destruction.
    auto perf = CreatePerfPointer();
    {
        ScopedSwitches switches(kDefaults);
        perf->PerfPoint("mod", "step", PerfPointType::START);
        perf->PerfPoint("mod", "step", PerfPointType::END);
        perf->FinishOneCall();
    }
    ScopedSwitches switches(kAllOff);
    perf.reset();
    EXPECT_TRUE(capture_.Lines().empty());
}

// The report does not depend on the switches, which are all off here. The START marked later does
// not pair with the earlier END, so the third call reports it again.
TEST_F(PerfPointerBaseTest, AnEndWithoutStartIsReportedAtEveryCall) {
    ScopedSwitches switches(kAllOff);
    auto perf = CreatePerfPointer();
    perf->PerfPoint("mod", "step", PerfPointType::END);
    perf->FinishOneCall();
    perf->FinishOneCall();
    perf->PerfPoint("mod", "step", PerfPointType::START);
    perf->FinishOneCall();
    const Strings errors = WithFunction(capture_.Lines(), "PerfPointData.cpp", "CalcDuration");
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0], errors[2]);
    // The first 54 characters stop just short of the end of "time", before the value that differs
    // from run to run.
    EXPECT_EQ(errors[0].substr(0, 54), "not found startRecord for endRecord : mod,step end,tim");
    // One statement writes the line, at the first call and at every later
    // one.
    std::set<int> sourceLines;
    for (const LogLine& line : capture_.Lines()) {
        sourceLines.insert(line.line);
    }
    EXPECT_EQ(sourceLines.size(), 1u);
}

// Names written as literals or held in char arrays become std::strings,
// read up to their first NUL; what is kept is what the std::string call keeps.
TEST_F(PerfPointerBaseTest, LiteralNamesAreKeptAsTheStringCallKeepsThem) {
    ScopedLogLevel level(2);
    ScopedSwitches switches(Switches{false, true, false, false});
    auto perf = CreatePerfPointer();
    char buffer[16] = "cam";  // read up to its first NUL, as std::string reads it
    // The array holds four chars with its terminator, but a string call reads it as "a", so the
    // literal path must not take its length from the array size.
    const char withNul[] = "a\0b";
    perf->PerfPoint("camera", "process", PerfPointType::START);
    perf->PerfPoint(buffer, "", PerfPointType::END);
    perf->PerfPoint(withNul, "p", PerfPointType::NORMAL);
    perf->PerfPoint(std::string("camera"), std::string("process"), PerfPointType::START);
    perf->PerfPoint(std::string("cam"), std::string(), PerfPointType::END);
    perf->PerfPoint(std::string("a"), std::string("p"), PerfPointType::NORMAL);
    // Removes the ids in front and the time behind: "3-2 start record: camera,process
    // start,time:17" becomes "start record: camera,process start,".
    const std::regex idsAndTime("^[0-9]+-[0-9]+ |time:[0-9]+");
    Strings traced;
    for (const LogLine& line : capture_.Lines()) {
        traced.push_back(std::regex_replace(line.message, idsAndTime, ""));
    }
    const Strings once = {"start record: camera,process start,", "end record: cam, end,", "normal record: a,p,"};
    // The first three calls pass character arrays and the last three the same names as
    // std::string, so the trace must be the same three lines twice.
    Strings twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(traced, twice);
}

// A class that overrides PerfPoint gets every call made through a base
// reference, names written as literals included.
TEST_F(PerfPointerBaseTest, AnOverrideReceivesLiteralCallsThroughTheBase) {
    struct Recording : PerfPointerBase {
        // Does not pass the call on, so the test depends on the calls vector and not on the log.
        void PerfPoint(const std::string& module, const std::string& point, PerfPointType type) override {
            calls.push_back(module + "." + point + ":" + std::to_string(static_cast<int>(type)));
        }
        Strings calls;
    };
    auto recording = std::make_shared<Recording>();
    PerfPointerBase& base = *recording;
    char buffer[8] = "isp";
    base.PerfPoint("camera", "process", PerfPointType::START);
    base.PerfPoint(buffer, "frame", PerfPointType::END);
    base.PerfPoint(std::string("s"), "literal", PerfPointType::NORMAL);
    // The override hides other overloads of the name in the base, so this call converts the
    // literals to std::string and reaches the override directly.
    recording->PerfPoint("derived", "call", PerfPointType::START);
    EXPECT_EQ(recording->calls, (Strings{"camera.process:1", "isp.frame:2", "s.literal:0", "derived.call:1"}));
}

// The usual override passes a point of its own on to the base with
// literals: that keeps it in the base, and the override runs once a call,
// however the call was made.
TEST_F(PerfPointerBaseTest, AnOverrideMayPassLiteralPointsOnToTheBase) {
    struct Wrapping : PerfPointerBase {
        void PerfPoint(const std::string& module, const std::string& point, PerfPointType type) override {
            PerfPointerBase::PerfPoint("wrapper", "enter", type);
            calls.push_back(module + "." + point);
            if (module == "throwing") {
                throw std::runtime_error("from the override");
            }
        }
        Strings calls;
    };
    ScopedSwitches switches(Switches{false, true, false, false});
    auto wrapping = std::make_shared<Wrapping>();
    PerfPointerBase& base = *wrapping;
    base.PerfPoint("camera", "process", PerfPointType::START);
    EXPECT_THROW(base.PerfPoint("throwing", "end", PerfPointType::END), std::runtime_error);
    base.PerfPoint(std::string("s"), std::string("p"), PerfPointType::NORMAL);
    wrapping->PerfPoint("isp", "frame", PerfPointType::NORMAL);
    EXPECT_EQ(wrapping->calls, (Strings{"camera.process", "throwing.end", "s.p", "isp.frame"}));
    const std::regex idsAndTime("^[0-9]+-[0-9]+ |time:[0-9]+");
    Strings kept;
    for (const LogLine& line : capture_.Lines()) {
        kept.push_back(std::regex_replace(line.message, idsAndTime, ""));
    }
    EXPECT_EQ(kept, (Strings{"start record: wrapper,enter start,", "end record: wrapper,enter end,",
                             "normal record: wrapper,enter,", "normal record: wrapper,enter,"}));
}

class MockPerfPointer : public PerfPointerBase {
public:
    // Mocks the std::string signature, the one a literal call through the base must end up in,
    // with the names compared by their text.
    MOCK_METHOD(void, PerfPoint, (const std::string& module, const std::string& point, PerfPointType type), (override));
    MOCK_METHOD(void, FinishOneCall, (), (override));
};

TEST_F(PerfPointerBaseTest, AMockReceivesLiteralCallsThroughTheBase) {
    MockPerfPointer mock;
    PerfPointerBase& base = mock;
    ::testing::InSequence inOrder;
    EXPECT_CALL(mock, PerfPoint("camera", "process", PerfPointType::START));
    EXPECT_CALL(mock, PerfPoint("camera", "process", PerfPointType::END));
    EXPECT_CALL(mock, FinishOneCall());
    base.PerfPoint("camera", "process", PerfPointType::START);
    base.PerfPoint("camera", "process", PerfPointType::END);
    base.FinishOneCall();
}

TEST_F(PerfPointerBaseTest, PerfPointersMadeDirectlyOrDerivedBehaveTheSame) {
    struct Counting : PerfPointerBase {
        void PerfPoint(const std::string& module, const std::string& point, PerfPointType type) override {
            ++points;
            // Hands on std::string names, which the base must keep itself. Dispatching them back
            // to the override would recurse, and the count of 2 below shows that each call enters
            // it once.
            PerfPointerBase::PerfPoint(module, point, type);
        }
        int points = 0;
    };
    ScopedSwitches switches(kDefaults);
    std::shared_ptr<PerfPointerBase> perf = std::make_shared<Counting>();
    perf->PerfPoint("m", "p", PerfPointType::START);
    perf->PerfPoint("m", "p", PerfPointType::END);
    perf->FinishOneCall();
    EXPECT_EQ(static_cast<Counting&>(*perf).points, 2);
    perf.reset();
    EXPECT_EQ(capture_.Lines().size(), 2u);
}

// The child starts with fresh counters, whatever ran before in this binary.
void CheckFirstIdsOfAProcess() {
    ScopedLogLevel level(2);
    ScopedSwitches switches(Switches{false, true, false, true});
    LogCapture capture;
    auto perf = CreatePerfPointer();
    perf->PerfPoint("m", "p", PerfPointType::NORMAL);
    const Strings messages = capture.Messages();
    // The perf pointer is still alive, so its trace line is the sole line expected. The prefix
    // gives severity I, perf pointer id 1 and group id 0; the time after it is left open.
    const bool ok = messages.size() == 1 && messages[0].rfind("I 1-0 normal record: m,p,time:", 0) == 0;
    // Ends the child at once, without running destructors, and carries the result to the parent in
    // the exit code.
    std::_Exit(ok ? 0 : 1);
}

TEST(PerfPointerIdTest, FirstPerfPointerOfAProcessIsOneWithGroupZero) {
    // The threadsafe style runs the test binary anew for the child. A plain fork would inherit
    // counters already advanced by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CheckFirstIdsOfAProcess(), ::testing::ExitedWithCode(0), "");
}

TEST(PerfPointerIdTest, PerfPointersMadeOnManyThreadsGetDistinctConsecutiveIds) {
    ScopedLogLevel level(2);
    // Info must be on because the ids are read from the Print lines.
    ScopedSwitches switches(kInfoAndStat);
    LogCapture capture;
    constexpr int kThreads = 8;
    constexpr int kPerThread = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < kPerThread; ++i) {
                auto perf = CreatePerfPointer();
                perf->PerfPoint("m", "p", PerfPointType::NORMAL);
                perf->FinishOneCall();
            }
        });
    }
    // Joining first ensures that every thread has logged all its lines before they are read.
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::set<uint32_t> ppIds;
    std::set<uint32_t> groupIds;
    for (const LogLine& line : capture.Lines()) {
        if (line.function == "Print") {
            const size_t dash = line.message.find('-');
            ppIds.insert(static_cast<uint32_t>(std::stoul(line.message.substr(0, dash))));
            // Conversion stops at the first character that is not a digit, so "12-11 m,p,time:5"
            // gives 12 before the dash and 11 after it.
            groupIds.insert(static_cast<uint32_t>(std::stoul(line.message.substr(dash + 1))));
        }
    }
    constexpr size_t kTotal = kThreads * kPerThread;
    // Sets drop duplicates, so 8 threads times 50 pointers must leave 400 entries. This is an
    // ASSERT because the range checks below dereference the first and last element.
    ASSERT_EQ(ppIds.size(), kTotal);
    EXPECT_EQ(groupIds.size(), kTotal);
    // With 400 distinct ids, a span of exactly 400 leaves no room for a gap: 5 to 404 gives 404 -
    // 5 + 1 = 400. The first id itself depends on what ran before.
    EXPECT_EQ(*ppIds.rbegin() - *ppIds.begin() + 1, kTotal) << "no number of the range is skipped";
    EXPECT_EQ(*groupIds.rbegin() - *groupIds.begin() + 1, kTotal);
}

}  // namespace
}  // namespace QEL
