// Drives perf pointers and the reference model of test/support/PerfPointModel
// with the same seeded random sequences and compares, operation by
// operation, the lines the library logs with the lines the model says it
// must log. The wall clock is scripted (ScriptedWallClock), so every time,
// cost and statistic is known in advance.
//
//   QEL_DIFF_SECONDS  length of the time-bounded run in seconds (default 3)
//   QEL_DIFF_SEED     run only this seed there, e.g. the one a failure names
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "LogCapture.h"
#include "PerfPointModel.h"
#include "PerfPointerBase.h"
#include "PerfPointerConfig.h"
#include "QELLog.h"
#include "ScopedSwitches.h"
#include "ScriptedWallClock.h"

namespace QEL {
namespace {

using test::CompareLog;
using test::ExpectedLine;
using test::ExpectedLog;
using test::LogCapture;
using test::LogLine;
using test::ModelSettings;
using test::ParseLogLine;
using test::PerfPointerModel;
using test::ScopedLogLevel;
using test::ScopedSwitches;
using test::ScriptedWallClock;
using test::Switches;
using namespace std::string_literals;

constexpr uint64_t kEpochMicros = 1700000000000000u;  // late 2023

// Name pairs a sequence marks. Some share a key: "a.b"+"c" and "a"+"b.c" are
// both a.b.c, ""+"." and "."+"" are both "..". Some are empty, some pass
// the short-string length of 15, one key passes the 25 columns of the
// statistics line, one carries format characters that must print as they
// are, and "nul\0a" is another point than "nul" although both print as nul.
const std::pair<std::string, std::string> kNamePairs[] = {
    {"a.b", "c"},
    {"a", "b.c"},
    {"", ""},
    {"", "."},
    {".", ""},
    {"cam", "frame"},
    {"isp", "temporal_noise_reduction"},
    {"pipeline", "deliver_to_consumer"},
    {"fifteen_chars_m", "p"},
    {"sixteen_chars_mo", "p"},
    {"%d%%{public}s", "%u"},
    {"nul\0a"s, "p"},
    {"nul", "p"},
};
const char* const kModules[] = {"a", "a.b", "", "cam", "sixteen_chars_mo", "m"};
const char* const kPoints[] = {"c", "b.c", "", "frame", "p", "a_point_name_longer_than_fifteen"};
// Besides the plain ones, values that a field of 2, 8 or 16 bits would turn
// into NORMAL, START or END.
const int32_t kOutOfRangeTypes[] = {
    3,   4,     5,     6,     7,     -1,        -2,        255,           257,
    258, 65536, 65537, 65538, 65539, INT32_MAX, INT32_MIN, INT32_MIN + 1, INT32_MIN + 2};
const std::string kDescriptions[] = {"", "", "preview", "a", "%s%d", "with space, and comma", "with\0nul"s};

// Clock steps at the edges of the widths a time or time difference might be
// kept in.
const uint64_t kWidthEdges[] = {127,
                                128,
                                255,
                                256,
                                32767,
                                32768,
                                65535,
                                65536,
                                (uint64_t{1} << 22) - 1,
                                uint64_t{1} << 22,
                                (uint64_t{1} << 22) + 1,
                                (uint64_t{1} << 31) - 1,
                                uint64_t{1} << 31,
                                (uint64_t{1} << 32) - 1,
                                uint64_t{1} << 32,
                                (uint64_t{1} << 32) + 1,
                                (uint64_t{1} << 63) - 1,
                                uint64_t{1} << 63};

constexpr size_t kMaxAlive = 3;
constexpr size_t kMaxPoints = 150;

// How often each kind of line was compared, to show that the sequences reach
// every output and not only an empty log.
using Coverage = std::map<std::string, size_t>;

void Count(const std::vector<ExpectedLine>& lines, Coverage& coverage) {
    for (const ExpectedLine& line : lines) {
        std::string kind = line.function;
        if (line.function == "PrintStatInfo") {
            kind += line.file == "PerfPointerBase.cpp" ? " header" : " table";
        }
        coverage[kind] += 1;
        if (line.function == "Print" && line.message.find('~') != std::string::npos) {
            coverage["Print of a paired END"] += 1;
        }
        if (line.anyOrderGroup != 0) {
            if (line.message.find(" total: -") != std::string::npos) {
                coverage["statistics with a negative total"] += 1;
            }
            if (line.message.find("a.b.c ") != std::string::npos) {
                coverage["statistics of a shared key"] += 1;
            }
        }
    }
}

struct DerivedPerfPointer : PerfPointerBase {
    char tag = 'd';
};

class Differential {
public:
    Differential(uint64_t seed, Coverage& coverage)
        : seed_(seed), coverage_(coverage), rng_(seed), clock_(kEpochMicros) {}

    // Runs `steps` random operations, then destroys every perf pointer left.
    // False after the first difference, which is reported as a test failure.
    bool Run(size_t steps) {
        if (!FollowIdCounters()) {
            return false;
        }
        Apply();
        for (size_t step = 0; step < steps; ++step) {
            if (!Do(step, Pick())) {
                return false;
            }
        }
        for (size_t step = steps; !slots_.empty(); ++step) {
            if (!Do(step, Destroy(slots_.size() - 1))) {
                return false;
            }
        }
        return true;
    }

    // One perf pointer with more distinct name pairs than 16 bits can count,
    // enough points to fill many blocks of any size, a pair that spans all of
    // them and an END without START that every call reports again.
    bool Wide(size_t pairs) {
        if (!FollowIdCounters()) {
            return false;
        }
        replayable_ = false;
        settings_ = ModelSettings{false, false, true, 2};
        Apply();
        size_t step = 0;
        bool agrees = Do(step++, Create());
        agrees = agrees && Do(step++, PointWith(0, "span", "across", 1, false));
        agrees = agrees && Do(step++, PointWith(0, "lonely", "end", 2, false));
        for (size_t i = 0; agrees && i < pairs; ++i) {
            agrees = Do(step++, PointWith(0, "wide", "p" + std::to_string(i), 1, i % 2 == 0));
        }
        agrees = agrees && Do(step++, Finish(0));
        for (size_t i = 0; agrees && i < pairs; ++i) {
            agrees = Do(step++, PointWith(0, "wide", "p" + std::to_string(pairs - 1 - i), 2, i % 3 == 0));
        }
        agrees = agrees && Do(step++, PointWith(0, "span", "across", 2, false));
        agrees = agrees && Do(step++, Finish(0));
        agrees = agrees && Do(step++, Finish(0));
        return agrees && Do(step++, Destroy(0));
    }

    // Points on every position of a group of 32 and across blocks, with what
    // a compact entry cannot hold put where a group starts or ends: a type
    // outside 0-2, a name not seen lately, a clock stepped back, a step of
    // 2^22 us or about it. Every point is printed at every call.
    bool Boundaries(size_t points) {
        if (!FollowIdCounters()) {
            return false;
        }
        replayable_ = false;
        settings_ = ModelSettings{false, true, true, 2};
        Apply();
        const uint64_t kSteps[] = {1, (uint64_t{1} << 22) - 1, uint64_t{1} << 22, (uint64_t{1} << 22) + 1};
        size_t step = 0;
        bool agrees = Do(step++, Create());
        uint64_t time = kEpochMicros;
        for (size_t i = 0; agrees && i < points; ++i) {
            const size_t position = i % 32;
            const size_t group = i / 32;
            int32_t type = static_cast<int32_t>(i % 3);
            std::string point = "p" + std::to_string(i % 5);
            time += 3;
            if (position == 0 || position == 1 || position == 31) {
                time += kSteps[group % 4] - 1;
                if (group % 5 == 2) {
                    time -= 1000;
                }
            }
            if (position == 0 && group % 3 == 0) {
                type = 7;
            } else if (position == 0 && group % 3 == 1) {
                point = "new" + std::to_string(i);
            }
            agrees = Do(step++, PointAt(0, "m", point, type, time));
            if (i % 1000 == 999) {
                agrees = agrees && Do(step++, Finish(0));
            }
        }
        agrees = agrees && Do(step++, Finish(0));
        return agrees && Do(step++, Destroy(0));
    }

private:
    struct Slot {
        std::shared_ptr<PerfPointerBase> perf;
        PerfPointerModel model;
        std::string lastModule;
        std::string lastPoint;
        size_t pointsAtLastFinish = 0;
    };
    using Action = std::pair<std::string, std::function<void()>>;

    uint64_t Below(uint64_t n) { return rng_() % n; }

    template <typename T, size_t N>
    const T& PickFrom(const T (&items)[N]) {
        return items[Below(N)];
    }

    void Apply() {
        PerfPointerConfig& config = PerfPointerConfig::Instance();
        config.perfOpen = open_;
        config.perfTrace = settings_.trace;
        config.perfInfo = settings_.info;
        config.perfStat = settings_.stat;
        QELLog::GetInstance().level.store(settings_.level);
    }

    // Every perf pointer of this executable is made here, one at a time, so
    // after one probe the next ids are known: each new perf pointer takes the
    // next of both counters. The probe's trace line also shows whether the
    // scripted clock reaches the library.
    bool FollowIdCounters() {
        constexpr uint64_t kProbeTime = 1234567890123456u;
        settings_ = ModelSettings{true, false, false, 2};
        Apply();
        clock_.Set(kProbeTime);
        capture_.Clear();
        auto probe = CreatePerfPointer();
        probe->PerfPoint("probe", "ids", PerfPointType::NORMAL);
        const std::vector<LogLine> lines = capture_.Lines();
        probe.reset();
        static const std::regex trace(R"(^([0-9]+)-([0-9]+) normal record: probe,ids,time:([0-9]+)$)");
        std::smatch match;
        if (lines.size() != 1 || !std::regex_match(lines[0].message, match, trace)) {
            ADD_FAILURE() << "seed " << seed_ << ": the probe's trace line is missing or malformed: "
                          << (lines.empty() ? std::string("(no line)") : lines[0].raw);
            return false;
        }
        if (std::stoull(match[3]) != kProbeTime) {
            ADD_FAILURE() << "the scripted wall clock does not reach the library (it no longer reads "
                             "clock_gettime(CLOCK_REALTIME)?): "
                          << lines[0].raw;
            return false;
        }
        nextPpId_ = static_cast<uint32_t>(std::stoul(match[1])) + 1;
        nextGroupId_ = static_cast<uint32_t>(std::stoul(match[2])) + 1;
        settings_ = ModelSettings{false, false, true, static_cast<int32_t>(Below(4))};
        open_ = false;
        clock_.Set(kEpochMicros + Below(1000000));
        return true;
    }

    // The clock mostly moves on by a little, sometimes not at all (cost 0),
    // sometimes back (negative cost), sometimes far, across 2^63 or around
    // 2^64.
    uint64_t NextTime() {
        uint64_t now = clock_.Now();
        const uint64_t r = Below(100);
        if (r < 12) {
        } else if (r < 78) {
            now += 1 + Below(1000);
        } else if (r < 86) {
            now -= 1 + Below(1000);
        } else if (r < 89) {
            const uint64_t edge = PickFrom(kWidthEdges);
            now = Below(2) == 0 ? now + edge : now - edge;
        } else if (r < 91) {
            now += (uint64_t{1} << 32) + Below(uint64_t{1} << 40);
        } else if (r < 94) {
            now = UINT64_MAX - Below(2000);
        } else if (r < 97) {
            now = (uint64_t{1} << 63) - 1000 + Below(2000);
        } else if (r < 98) {
            now = rng_();
        } else {
            now = kEpochMicros + Below(1000000);
        }
        clock_.Set(now);
        return now;
    }

    size_t PickSlot() { return static_cast<size_t>(Below(slots_.size())); }

    std::string Name(size_t slot) const { return "#" + std::to_string(slots_[slot].model.ppId()); }

    // Long names are shortened in the step list only; lines are compared whole.
    static std::string Quoted(const std::string& text) {
        std::string shown;
        for (const char c : text.substr(0, 40)) {
            shown += c == '\0' ? std::string("\\0") : std::string(1, c);
        }
        if (text.size() > 40) {
            return "\"" + shown.substr(0, 20) + "...\" (" + std::to_string(text.size()) + " characters)";
        }
        return "\"" + shown + "\"";
    }

    // Mostly through CreatePerfPointer; sometimes made on its own or as the
    // base of a derived class, so the perf pointer's fields lie in other
    // kinds of storage.
    Action Create() {
        const uint64_t time = NextTime();
        const uint32_t ppId = nextPpId_++;
        const uint32_t groupId = nextGroupId_++;
        const uint64_t how = Below(5);
        const char* const ways[] = {"CreatePerfPointer()", "CreatePerfPointer()", "CreatePerfPointer()",
                                    "new PerfPointerBase", "make_shared<derived>"};
        return {std::string(ways[how]) + " -> #" + std::to_string(ppId) + " at " + std::to_string(time),
                [this, ppId, groupId, time, how] {
                    std::shared_ptr<PerfPointerBase> perf;
                    if (how == 3) {
                        perf.reset(new PerfPointerBase());
                    } else if (how == 4) {
                        perf = std::make_shared<DerivedPerfPointer>();
                    } else {
                        perf = CreatePerfPointer();
                    }
                    slots_.push_back({perf, PerfPointerModel(ppId, groupId, time), "", "", 0});
                }};
    }

    Action Destroy(size_t slot) {
        return {"destroy " + Name(slot), [this, slot] {
                    slots_[slot].model.PrintStatInfo(settings_, expected_);
                    slots_[slot].perf.reset();
                    slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(slot));
                }};
    }

    Action Point(size_t slot) {
        // Reusing the names of the pointer's last point makes START/END
        // pairs, and replaced STARTs, frequent.
        std::string module = slots_[slot].lastModule;
        std::string point = slots_[slot].lastPoint;
        if (slots_[slot].model.PointCount() > 0 && Below(10) < 4) {
        } else if (Below(10) < 8) {
            const auto& pair = PickFrom(kNamePairs);
            module = pair.first;
            point = pair.second;
        } else if (Below(2) == 0) {
            module = PickFrom(kModules);
            point = PickFrom(kPoints);
        } else {
            module = std::string(40 + Below(300), static_cast<char>('a' + Below(26)));
            point = PickFrom(kPoints);
        }
        const uint64_t r = Below(100);
        const int32_t type = r < 20 ? 0 : r < 55 ? 1 : r < 90 ? 2 : PickFrom(kOutOfRangeTypes);
        return PointWith(slot, module, point, type, Below(4) == 0);
    }

    // With `inPlace` the names reach PerfPoint in two strings that live
    // through the whole sequence and are overwritten for each point, so the
    // same objects, often with the same buffers, carry other names each
    // time: a perf pointer must go by the text, never by where it lies.
    Action PointWith(size_t slot, const std::string& module, const std::string& point, int32_t type, bool inPlace) {
        return PointWith(slot, module, point, type, inPlace, NextTime());
    }

    Action PointAt(size_t slot, const std::string& module, const std::string& point, int32_t type, uint64_t time) {
        clock_.Set(time);
        return PointWith(slot, module, point, type, false, time);
    }

    Action PointWith(size_t slot, const std::string& module, const std::string& point, int32_t type, bool inPlace,
                     uint64_t time) {
        return {Name(slot) + " PerfPoint(" + Quoted(module) + ", " + Quoted(point) + ", " + std::to_string(type) +
                    ") at " + std::to_string(time) + (inPlace ? " in place" : ""),
                [this, slot, module, point, type, time, inPlace] {
                    Slot& s = slots_[slot];
                    s.lastModule = module;
                    s.lastPoint = point;
                    if (inPlace) {
                        moduleInPlace_.assign(module);
                        pointInPlace_.assign(point);
                        s.perf->PerfPoint(moduleInPlace_, pointInPlace_, static_cast<PerfPointType>(type));
                    } else {
                        s.perf->PerfPoint(module, point, static_cast<PerfPointType>(type));
                    }
                    s.model.PerfPoint(module, point, type, time, settings_, expected_);
                }};
    }

    Action Finish(size_t slot) {
        return {Name(slot) + " FinishOneCall()", [this, slot] {
                    Slot& s = slots_[slot];
                    if (s.model.PointCount() == s.pointsAtLastFinish) {
                        coverage_["FinishOneCall with nothing new"] += 1;
                    }
                    s.pointsAtLastFinish = s.model.PointCount();
                    s.perf->FinishOneCall();
                    s.model.FinishOneCall(settings_, expected_);
                }};
    }

    Action Describe(size_t slot) {
        std::string text = PickFrom(kDescriptions);
        if (Below(10) == 0) {
            text = std::string(100 + Below(200), 'd');
        }
        return {Name(slot) + " AddDescription(" + Quoted(text) + ")", [this, slot, text] {
                    slots_[slot].perf->AddDescription(text);
                    slots_[slot].model.AddDescription(text);
                }};
    }

    Action PrintStat(size_t slot) {
        return {Name(slot) + " PrintStatInfo()", [this, slot] {
                    slots_[slot].perf->PrintStatInfo();
                    slots_[slot].model.PrintStatInfo(settings_, expected_);
                }};
    }

    bool& Switch(uint64_t which) {
        return which == 0 ? open_ : which == 1 ? settings_.trace : which == 2 ? settings_.info : settings_.stat;
    }

    Action Toggle() {
        const uint64_t which = Below(4);
        const char* const names[] = {"perfOpen", "perfTrace", "perfInfo", "perfStat"};
        return {std::string(names[which]) + (Switch(which) ? " off" : " on"), [this, which] {
                    Switch(which) = !Switch(which);
                    Apply();
                }};
    }

    Action Level() {
        const int32_t level = static_cast<int32_t>(Below(4));
        return {"log level " + std::to_string(level), [this, level] {
                    settings_.level = level;
                    Apply();
                }};
    }

    Action Pick() {
        if (slots_.empty()) {
            return Create();
        }
        const size_t slot = PickSlot();
        const uint64_t r = Below(100);
        if (r < 45) {
            return slots_[slot].model.PointCount() < kMaxPoints ? Point(slot) : Destroy(slot);
        }
        if (r < 63) {
            return Finish(slot);
        }
        if (r < 68) {
            return Describe(slot);
        }
        if (r < 71) {
            return PrintStat(slot);
        }
        if (r < 81) {
            return Toggle();
        }
        if (r < 88) {
            return Level();
        }
        if (r < 95) {
            return slots_.size() < kMaxAlive ? Create() : Finish(slot);
        }
        return Destroy(slot);
    }

    bool Do(size_t step, const Action& action) {
        history_.push_back(std::to_string(step) + ": " + action.first);
        if (history_.size() > 25) {
            history_.pop_front();
        }
        expected_.Clear();
        capture_.Clear();
        action.second();
        const std::string difference = CompareLog(expected_.lines(), capture_.Lines());
        Count(expected_.lines(), coverage_);
        if (difference.empty()) {
            return true;
        }
        std::ostringstream steps;
        for (const std::string& line : history_) {
            steps << "  " << line << "\n";
        }
        ADD_FAILURE() << "seed " << seed_
                      << (replayable_ ? " (replay: QEL_DIFF_SEED=" + std::to_string(seed_) + ")" : "") << ", step "
                      << step << ": " << action.first << "\n"
                      << difference << "last steps:\n"
                      << steps.str();
        return false;
    }

    uint64_t seed_;
    bool replayable_ = true;  // a random sequence, which QEL_DIFF_SEED repeats
    Coverage& coverage_;
    std::mt19937_64 rng_;
    ScriptedWallClock clock_;
    LogCapture capture_;
    ModelSettings settings_;
    bool open_ = false;
    uint32_t nextPpId_ = 0;
    uint32_t nextGroupId_ = 0;
    std::vector<Slot> slots_;
    std::string moduleInPlace_;
    std::string pointInPlace_;
    ExpectedLog expected_;
    std::deque<std::string> history_;
};

class PerfPointDifferentialTest : public ::testing::Test {
protected:
    // Whatever a sequence leaves set is put back for the next test.
    ScopedSwitches switches_{Switches{}};
    ScopedLogLevel level_{1};
};

constexpr size_t kSteps = 400;

TEST_F(PerfPointDifferentialTest, FixedSeedsAgreeWithTheModel) {
    Coverage coverage;
    for (uint64_t seed = 1; seed <= 60; ++seed) {
        if (!Differential(seed, coverage).Run(kSteps)) {
            return;
        }
    }
    const char* const kinds[] = {"AddRecord",
                                 "CalcDuration",
                                 "FinishOneCall",
                                 "FinishOneCall with nothing new",
                                 "Print",
                                 "PrintStatInfo header",
                                 "PrintStatInfo table",
                                 "Print of a paired END",
                                 "statistics with a negative total",
                                 "statistics of a shared key"};
    for (const char* kind : kinds) {
        EXPECT_GT(coverage[kind], 0u) << "the fixed seeds never compared a line of this kind: " << kind;
    }
}

TEST_F(PerfPointDifferentialTest, ManyDistinctNamesAgreeWithTheModel) {
    Coverage coverage;
    EXPECT_TRUE(Differential(7, coverage).Wide(70000));
    EXPECT_EQ(coverage["PrintStatInfo table"], 70002u);
}

TEST_F(PerfPointDifferentialTest, GroupAndBlockBoundariesAgreeWithTheModel) {
    Coverage coverage;
    EXPECT_TRUE(Differential(11, coverage).Boundaries(2 * 4096 + 100));
}

TEST_F(PerfPointDifferentialTest, RandomSeedsForABoundedTime) {
    Coverage coverage;
    if (const char* replay = std::getenv("QEL_DIFF_SEED")) {
        const uint64_t seed = std::strtoull(replay, nullptr, 10);
        std::cout << "replaying seed " << seed << std::endl;
        Differential(seed, coverage).Run(kSteps);
        return;
    }
    double seconds = 3;
    if (const char* text = std::getenv("QEL_DIFF_SECONDS")) {
        seconds = std::strtod(text, nullptr);
    }
    const uint64_t base = (uint64_t{std::random_device{}()} << 32) | std::random_device{}();
    std::cout << "random seeds from " << base << " for " << seconds << " s" << std::endl;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    uint64_t runs = 0;
    do {
        if (!Differential(base + runs, coverage).Run(kSteps)) {
            break;
        }
        ++runs;
    } while (std::chrono::steady_clock::now() < until);
    std::cout << runs << " seeds agreed with the model" << std::endl;
}

// The scripted values reach the library's own clock reads, all 64 bits of
// them, and other reads still get the real clock.
TEST(ScriptedWallClockTest, ReachesTheLibraryAndLeavesOtherReadsAlone) {
    ScopedSwitches switches(Switches{false, true, false, true});
    ScopedLogLevel level(2);
    LogCapture capture;
    {
        ScriptedWallClock clock(1234567890123456u);
        auto perf = CreatePerfPointer();
        clock.Set(UINT64_MAX);
        perf->PerfPoint("m", "p", PerfPointType::NORMAL);
        clock.Set(0);
        perf->PerfPoint("m", "p", PerfPointType::NORMAL);
        perf.reset();
    }
    const std::vector<std::string> messages = capture.Messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_NE(messages[0].find("normal record: m,p,time:18446744073709551615"), std::string::npos) << messages[0];
    EXPECT_NE(messages[1].find("normal record: m,p,time:0"), std::string::npos) << messages[1];
    EXPECT_NE(messages[2].find(",start time{1234567890123456}, desc:"), std::string::npos) << messages[2];

    struct timespec now {};
    ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &now), 0);
    EXPECT_LE(std::llabs(static_cast<long long>(now.tv_sec) - static_cast<long long>(time(nullptr))), 5);
    EXPECT_EQ(clock_gettime(static_cast<clockid_t>(-100), &now), -1) << "a bad clock id still fails";
}

// The comparison itself: a statistics table may come in any order, nothing
// else may, and a missing, extra or changed line is a difference.
TEST(CompareLogTest, OrderIsFreeOnlyInsideAStatisticsTable) {
    auto line = [](const std::string& function, const std::string& message) {
        return ParseLogLine("I D002BB0/QEL: [PerfPointData.cpp]:" + function + "<12>: " + message);
    };
    ExpectedLog expected;
    expected.Add('I', "PerfPointData.cpp", "Print", "1-0 m,p,time:1");
    expected.Add('I', "PerfPointData.cpp", "Print", "1-0 m,p,time:2");
    expected.BeginAnyOrder();
    expected.Add('I', "PerfPointData.cpp", "PrintStatInfo", "x");
    expected.Add('I', "PerfPointData.cpp", "PrintStatInfo", "y");
    expected.EndAnyOrder();
    const LogLine one = line("Print", "1-0 m,p,time:1");
    const LogLine two = line("Print", "1-0 m,p,time:2");
    const LogLine x = line("PrintStatInfo", "x");
    const LogLine y = line("PrintStatInfo", "y");
    struct Case {
        const char* what;
        std::vector<LogLine> written;
        bool agrees;
    };
    const Case cases[] = {
        {"as expected", {one, two, x, y}, true},
        {"table in the other order", {one, two, y, x}, true},
        {"ordered lines swapped", {two, one, x, y}, false},
        {"a table line twice", {one, two, x, x}, false},
        {"a line missing", {one, two, x}, false},
        {"a line too many", {one, two, x, y, y}, false},
        {"another function", {line("AddRecord", "1-0 m,p,time:1"), two, x, y}, false},
        {"not a library line", {ParseLogLine("stray text"), two, x, y}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareLog(expected.lines(), c.written).empty(), c.agrees) << c.what;
    }
}

}  // namespace
}  // namespace QEL
