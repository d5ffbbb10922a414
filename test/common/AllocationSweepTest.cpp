// Runs every public operation once for each of its heap allocations with
// that one allocation failing (FailingAllocator), then uses the same object
// again and compares what it shows with two controls: the operation done
// with memory to spare, and the operation left out. An operation must
// either complete (the object then matches the first control) or throw
// std::bad_alloc and nothing else (the object then matches the second);
// PrintStatInfo, the destructor and Init throw nothing at all.
//
// The binary is built twice: once with the host log library, whose own
// allocations fail as well (its lines must then be dropped), and once with a
// log that never allocates, so that every failure hits the library's own
// code. Both capture lines in FixedLogLines, which allocates nothing.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ConfigNode.h"
#include "FailingAllocator.h"
#include "FixedLogLines.h"
#include "PathConfig.h"
#include "PerfPointerBase.h"
#include "PerfPointerConfig.h"
#include "Profiler.h"
#include "QELLog.h"
#include "ScriptedWallClock.h"
#include "config/JsonConfigNode.h"
#include "hilog/log.h"
#include "profiler/SystraceMarker.h"
#include "properties.h"

#if QEL_SWEEP_HOST_LOG
#include "hilog/host_log_sink.h"
#endif

namespace QEL {
namespace {

using test::FailAllocation;
using test::FixedLogLines;
using test::ScriptedWallClock;
using test::StopFailing;

constexpr uint64_t kEpochMicros = 1700000000000000u;
constexpr uint64_t kHourMicros = 3600u * 1000000u;

// Sends the lines of the log library under test to FixedLogLines.
class CaptureLines {
public:
    CaptureLines() {
#if QEL_SWEEP_HOST_LOG
        previous_ = OHOS::HiviewDFX::SetHostLogSink([](std::string_view line) { FixedLogLines::Add(line); });
#endif
        FixedLogLines::Clear();
    }
    ~CaptureLines() {
#if QEL_SWEEP_HOST_LOG
        OHOS::HiviewDFX::SetHostLogSink(std::move(previous_));
#endif
    }
    CaptureLines(const CaptureLines&) = delete;
    CaptureLines& operator=(const CaptureLines&) = delete;

private:
#if QEL_SWEEP_HOST_LOG
    OHOS::HiviewDFX::HostLogSink previous_;
#endif
};

struct Settings {
    bool trace = false;
    bool info = false;
    bool stat = true;
    int32_t level = 1;
};

void Apply(const Settings& settings) {
    PerfPointerConfig& config = PerfPointerConfig::Instance();
    config.perfTrace = settings.trace;
    config.perfInfo = settings.info;
    config.perfStat = settings.stat;
    QELLog::GetInstance().level.store(settings.level);
}

// The captured lines with what differs from one object to the next (perf
// pointer and group ids) taken out. Statistics lines follow a hash map
// whose order may differ with entries that never counted a call, so each
// run of them is sorted.
std::string TakeLines() {
    static const std::regex ids(R"((PPId\{|scheduler\{)[0-9]+\}|>: [0-9]+-[0-9]+ )");
    std::vector<std::string> lines;
    for (size_t i = 0; i < FixedLogLines::Count(); ++i) {
        std::string line(FixedLogLines::Line(i));
        lines.push_back(std::regex_replace(line, ids, "$1#"));
    }
    auto isStat = [](const std::string& line) {
        return line.find("[PerfPointData]:PrintStatInfo") != std::string::npos;
    };
    for (auto begin = lines.begin(); begin != lines.end();) {
        if (!isStat(*begin)) {
            ++begin;
            continue;
        }
        auto end = std::find_if_not(begin, lines.end(), isStat);
        std::sort(begin, end);
        begin = end;
    }
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    if (FixedLogLines::Overflow() != 0) {
        text += "and " + std::to_string(FixedLogLines::Overflow()) + " more\n";
    }
    FixedLogLines::Clear();
    return text;
}

// One operation under test: `setup` brings the object to the state the
// operation starts from, `operation` is the call whose allocations fail,
// `look` uses the object again and says what it shows.
template <typename Context>
struct Case {
    std::string name;
    std::function<void(Context&)> setup;
    std::function<void(Context&)> operation;
    std::function<std::string(Context&)> look;
    bool neverThrows = false;
    bool allocates = true;  // with memory to spare
};

struct Run {
    bool threw = false;
    bool other = false;
    std::string otherWhat;
    bool reached = false;
    size_t linesWritten = 0;
    std::string shown;
};

template <typename Context>
Run RunOnce(const Case<Context>& c, long failAt) {
    Context context;
    c.setup(context);
    Run run;
    FixedLogLines::Clear();
    if (failAt > 0) {
        FailAllocation(failAt);
    }
    try {
        c.operation(context);
    } catch (const std::bad_alloc&) {
        run.threw = true;
    } catch (const std::exception& error) {
        StopFailing();
        run.other = true;
        run.otherWhat = error.what();
    } catch (...) {
        StopFailing();
        run.other = true;
        run.otherWhat = "an exception of unknown type";
    }
    run.reached = StopFailing();
    run.linesWritten = FixedLogLines::Count() + FixedLogLines::Overflow();
    FixedLogLines::Clear();
    run.shown = c.look(context);
    return run;
}

// Sweeps one case over every allocation it makes; returns the number of
// allocation points tried.
template <typename Context>
long Sweep(const Case<Context>& c) {
    const Run done = RunOnce(c, 0);
    EXPECT_FALSE(done.threw || done.other) << c.name << ": fails with memory to spare";
    Case<Context> leftOut = c;
    leftOut.operation = [](Context&) {};
    const std::string asBefore = RunOnce(leftOut, 0).shown;
    long failAt = 1;
    for (;; ++failAt) {
        const Run run = RunOnce(c, failAt);
        if (!run.reached) {
            EXPECT_FALSE(run.threw || run.other) << c.name;
            EXPECT_EQ(run.shown, done.shown) << c.name;
            break;
        }
        if (run.other) {
            ADD_FAILURE() << c.name << ", allocation " << failAt << " failed: " << run.otherWhat << " escaped";
            continue;
        }
        if (run.threw) {
            EXPECT_FALSE(c.neverThrows) << c.name << ", allocation " << failAt << " failed: std::bad_alloc escaped";
            EXPECT_EQ(run.shown, asBefore)
                << c.name << ", allocation " << failAt << " failed: std::bad_alloc escaped and the object changed";
            // Lines are written once nothing can fail any more, so none
            // tells of a call that did not happen.
            EXPECT_EQ(run.linesWritten, 0u)
                << c.name << ", allocation " << failAt << " failed: std::bad_alloc escaped after lines were written";
        } else {
            EXPECT_EQ(run.shown, done.shown)
                << c.name << ", allocation " << failAt << " failed: the call completed with another result";
        }
        if (::testing::Test::HasFailure()) {
            break;  // the first point that fails says enough
        }
    }
    return failAt;
}

// ---------------------------------------------------------------------------
// Perf pointers.

struct PerfContext {
    PerfContext() : clock(kEpochMicros) {}
    ScriptedWallClock clock;
    std::shared_ptr<PerfPointerBase> perf;
    // What the object is looked at with: the switches and level while it is
    // used again, and whether every held point is printed (not for the
    // cases that hold tens of thousands).
    bool printAll = true;
    size_t marked = 0;
};

void Mark(PerfContext& c, const std::string& module, const std::string& point, PerfPointType type) {
    c.clock.Set(c.clock.Now() + 7);
    c.perf->PerfPoint(module, point, type);
    ++c.marked;
}

const std::pair<std::string, std::string> kOperationNames[] = {
    {"new_module", "new_point"},
    {"a_module_name_past_fifteen", "new"},
    {"boundary", "point"},
    {"traced", "point"},
    {"camera", "process"},
    {"unseen", "end"},
    {"new", "pair"},
};

// The object used again: points of known and new names, with new and old
// ENDs to pair, a description, a call, and the statistics (also those the
// destructor prints). Every Info line is on, Print as `printAll` says.
std::string LookAtPerf(PerfContext& c) {
    if (!c.perf) {
        return "no perf pointer\n" + TakeLines();
    }
    // From a time of its own, after every point of the setup: the
    // operation may have moved the clock.
    c.clock.Set(kEpochMicros + 500000);
    Apply({true, c.printAll, true, 2});
    Mark(c, "cam", "frame", PerfPointType::START);
    // Two points for the side list: an odd type, a clock stepped an hour.
    Mark(c, "odd", "type", static_cast<PerfPointType>(5));
    c.clock.Set(c.clock.Now() + kHourMicros);
    Mark(c, "isp", "stage_with_a_long_name", PerfPointType::END);
    Mark(c, "cam", "frame", PerfPointType::END);
    Mark(c, "fresh", "name", PerfPointType::START);
    Mark(c, "fresh", "name", PerfPointType::END);
    // The names the operations mark, once more: a name whose interning
    // failed must come out as a name of its own.
    for (const auto& [module, point] : kOperationNames) {
        Mark(c, module, point, PerfPointType::START);
        Mark(c, module, point, PerfPointType::END);
    }
    Mark(c, "name7", "p", PerfPointType::END);
    c.perf->AddDescription("again");
    c.perf->FinishOneCall();
    c.perf->PrintStatInfo();
    c.perf.reset();
    return TakeLines();
}

// A perf pointer that has seen `names` pairs of names: each pair started,
// most ended, one END without a START, one call finished.
void SetUpPerf(PerfContext& c, int names) {
    Apply({});
    c.perf = CreatePerfPointer();
    c.perf->AddDescription("first");
    Mark(c, "isp", "stage_with_a_long_name", PerfPointType::START);
    for (int i = 0; i < names; ++i) {
        Mark(c, "name" + std::to_string(i), "p", PerfPointType::START);
        if (i % 3 != 2) {
            Mark(c, "name" + std::to_string(i), "p", PerfPointType::END);
        }
    }
    Mark(c, "lonely", "end", PerfPointType::END);
    c.perf->FinishOneCall();
    Mark(c, "cam", "frame", PerfPointType::START);
    Mark(c, "cam", "frame", PerfPointType::END);
}

Case<PerfContext> PerfCase(std::string name, std::function<void(PerfContext&)> setup, Settings during,
                           std::function<void(PerfContext&)> operation, bool neverThrows = false) {
    Case<PerfContext> c;
    c.name = std::move(name);
    c.setup = [setup, during](PerfContext& context) {
        setup(context);
        Apply(during);
    };
    c.operation = std::move(operation);
    c.look = LookAtPerf;
    c.neverThrows = neverThrows;
    return c;
}

std::vector<Case<PerfContext>> PerfCases() {
    auto few = [](PerfContext& c) { SetUpPerf(c, 3); };
    // Eight pairs (five numbered ones and three others) fill the name
    // table's lists and half its first index: the next new name grows all
    // of them.
    auto full = [](PerfContext& c) { SetUpPerf(c, 5); };
    // The first block of points is full: the next point starts a block.
    auto blockFull = [](PerfContext& c) {
        SetUpPerf(c, 3);
        c.printAll = false;
        while (c.marked % 4096 != 0) {
            Mark(c, "cam", "frame", PerfPointType::NORMAL);
        }
    };
    // The side list of points that do not fit is full: the next one needs a
    // block of its own.
    auto sideListFull = [](PerfContext& c) {
        SetUpPerf(c, 3);
        for (int i = 0; i < 256; ++i) {
            Mark(c, "odd", "type", static_cast<PerfPointType>(7));
        }
    };
    // A span of 65,535 points or more keeps its pairing in a map.
    auto longSpan = [](PerfContext& c) {
        SetUpPerf(c, 3);
        c.printAll = false;
        Mark(c, "long", "span", PerfPointType::START);
        for (int i = 0; i < 65535; ++i) {
            Mark(c, "cam", "tick", PerfPointType::NORMAL);
        }
        Mark(c, "long", "span", PerfPointType::END);
    };
    // Every pairing so far is in the first block: the first END paired in
    // the second one needs the block's array of pairings.
    auto secondBlock = [](PerfContext& c) {
        SetUpPerf(c, 3);
        c.printAll = false;
        Mark(c, "cam", "frame", PerfPointType::START);
        while (c.marked % 4096 != 0) {
            Mark(c, "cam", "tick", PerfPointType::NORMAL);
        }
        Mark(c, "cam", "frame", PerfPointType::END);
    };
    auto mark = [](std::string module, std::string point, PerfPointType type) {
        return [module, point, type](PerfContext& c) { Mark(c, module, point, type); };
    };
    const Settings quiet;
    const Settings traced{true, false, true, 2};
    std::vector<Case<PerfContext>> cases;
    cases.push_back(PerfCase(
        "CreatePerfPointer", [](PerfContext&) {}, quiet, [](PerfContext& c) { c.perf = CreatePerfPointer(); }));
    cases.push_back(PerfCase("PerfPoint, known name", few, quiet, mark("cam", "frame", PerfPointType::START)));
    cases.back().allocates = false;
    cases.push_back(PerfCase("PerfPoint, new name", few, quiet, mark("new_module", "new_point", PerfPointType::END)));
    cases.push_back(PerfCase("PerfPoint, new name growing the name table", full, quiet,
                             mark("a_module_name_past_fifteen", "new", PerfPointType::START)));
    cases.push_back(PerfCase("PerfPoint, new name at a block boundary", blockFull, quiet,
                             mark("boundary", "point", PerfPointType::START)));
    cases.push_back(
        PerfCase("PerfPoint, type outside 0-2", few, quiet, mark("odd", "type", static_cast<PerfPointType>(7))));
    cases.push_back(PerfCase("PerfPoint, type outside 0-2 into a new side-list block", sideListFull, quiet,
                             mark("odd", "type", static_cast<PerfPointType>(9))));
    cases.push_back(PerfCase("PerfPoint, clock stepped an hour", few, quiet, [](PerfContext& c) {
        c.clock.Set(c.clock.Now() + kHourMicros);
        c.perf->PerfPoint("cam", "frame", PerfPointType::START);
    }));
    cases.push_back(PerfCase("PerfPoint, traced at level 2", few, traced, mark("traced", "point", PerfPointType::END)));
    cases.push_back(PerfCase("PerfPoint, names written as literals", few, traced, [](PerfContext& c) {
        c.clock.Set(c.clock.Now() + 7);
        c.perf->PerfPoint("camera", "process", PerfPointType::START);
    }));
    for (const bool info : {false, true}) {
        for (const bool stat : {false, true}) {
            const Settings settings{false, info, stat, 2};
            const std::string switches =
                std::string(info ? "perfInfo on" : "perfInfo off") + (stat ? ", perfStat on" : ", perfStat off");
            cases.push_back(
                PerfCase("FinishOneCall, " + switches, few, settings, [](PerfContext& c) { c.perf->FinishOneCall(); }));
            cases.push_back(PerfCase(
                "FinishOneCall, new names, " + switches,
                [few](PerfContext& c) {
                    few(c);
                    Mark(c, "unseen", "end", PerfPointType::END);
                    Mark(c, "new", "pair", PerfPointType::START);
                    Mark(c, "new", "pair", PerfPointType::END);
                },
                settings, [](PerfContext& c) { c.perf->FinishOneCall(); }));
        }
    }
    // An END closing a START of an earlier call, then ENDs without one:
    // a pass that fails at the second of those has changed the first
    // pairing and listed one END already.
    cases.push_back(PerfCase(
        "FinishOneCall, a START of an earlier call closed",
        [few](PerfContext& c) {
            few(c);
            Mark(c, "isp", "stage_with_a_long_name", PerfPointType::END);
            Mark(c, "unseen", "end", PerfPointType::END);
            Mark(c, "unseen", "again", PerfPointType::END);
        },
        {false, false, false, 2}, [](PerfContext& c) { c.perf->FinishOneCall(); }));
    cases.push_back(PerfCase("FinishOneCall, long span", longSpan, {false, false, true, 2},
                             [](PerfContext& c) { c.perf->FinishOneCall(); }));
    cases.push_back(PerfCase("FinishOneCall, the first pairing in a block", secondBlock, {false, false, true, 2},
                             [](PerfContext& c) { c.perf->FinishOneCall(); }));
    cases.push_back(PerfCase("FinishOneCall, side list", sideListFull, {false, true, true, 2},
                             [](PerfContext& c) { c.perf->FinishOneCall(); }));
    cases.push_back(PerfCase("AddDescription", few, quiet, [](PerfContext& c) {
        c.perf->AddDescription("a description longer than the short-string buffer");
    }));
    cases.push_back(PerfCase(
        "PrintStatInfo at level 2", few, {false, false, true, 2}, [](PerfContext& c) { c.perf->PrintStatInfo(); },
        true));
    cases.back().allocates = false;  // but for its log lines
    cases.push_back(PerfCase(
        "destruction at level 2", few, {false, false, true, 2}, [](PerfContext& c) { c.perf.reset(); }, true));
    cases.back().allocates = false;  // but for its log lines
    return cases;
}

class AllocationSweepTest : public ::testing::Test {
protected:
    void TearDown() override { Apply({}); }
    CaptureLines capture_;
};

// Sweeps every case, up to the first that fails, and says how much was
// swept.
template <typename Context>
void SweepAll(const std::vector<Case<Context>>& cases) {
    long swept = 0;
    for (const Case<Context>& c : cases) {
        const long points = Sweep(c);
        swept += points - 1;
        EXPECT_TRUE(points > 1 || !c.allocates) << c.name << " allocates nothing: the case tests nothing";
        if (::testing::Test::HasFailure()) {
            return;
        }
    }
    std::cout << cases.size() << " operations, " << swept << " allocation points failed one by one\n";
}

TEST_F(AllocationSweepTest, PerfPointer) {
    SweepAll(PerfCases());
}

// ---------------------------------------------------------------------------
// Perf pointers writing markers: a point is kept first and marked after, so
// a PerfPoint that fails leaves no marker in the kernel's trace. The markers
// go to a tracefs instance of the test's own; the marker file is opened
// once per process, so the sweep runs in a fresh copy of this binary, and
// the instance goes when that copy has closed the file.

constexpr char kMarkerInstanceVariable[] = "QEL_SWEEP_MARKER_INSTANCE";

// The marker lines of `name` in the trace of a tracefs instance.
long MarkersOf(const std::string& trace, const std::string& name) {
    std::ifstream in(trace);
    const std::string needle = "|" + name + "|";
    long count = 0;
    for (std::string line; std::getline(in, line);) {
        count += line.find("tracing_mark_write: ") != std::string::npos && line.find(needle) != std::string::npos;
    }
    return count;
}

// A copy of the binary that runs a death test reports no failures: they
// are gathered and put on its stderr, which the parent shows.
[[noreturn]] void ExitWithFailures(const ::testing::TestPartResultArray& failures) {
    for (int i = 0; i < failures.size(); ++i) {
        const ::testing::TestPartResult& failure = failures.GetTestPartResult(i);
        std::cerr << failure.file_name() << ":" << failure.line_number() << ": " << failure.message() << "\n";
    }
    std::_Exit(failures.size() != 0 ? 1 : 0);
}

[[noreturn]] void SweepWithMarkers(const std::string& instance, const std::string& trace) {
    ::testing::TestPartResultArray failures;
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    property_set("debug.qel.systrace.instance", instance.c_str());
    property_set("debug.qel.systrace", "1");
    if (SystraceMarker::ForNewPerfPointer() == nullptr) {
        ADD_FAILURE() << "markers to tracefs instance " << instance << " are off";
        ExitWithFailures(failures);
    }
    struct Call {
        std::string name;
        std::function<void(PerfPointerBase&)> mark;
        long completed = 0;
    };
    // Names no other point has: each call interns one, which allocates.
    Call calls[] = {
        {"marked.string_call",
         [](PerfPointerBase& perf) {
             perf.PerfPoint(std::string("marked"), std::string("string_call"), PerfPointType::START);
         }},
        {"marked.literal_call",
         [](PerfPointerBase& perf) { perf.PerfPoint("marked", "literal_call", PerfPointType::END); }},
    };
    for (Call& call : calls) {
        const Case<PerfContext> c = PerfCase(
            "PerfPoint with markers, " + call.name, [](PerfContext& context) { SetUpPerf(context, 3); }, {},
            [&call](PerfContext& context) {
                call.mark(*context.perf);
                ++call.completed;
            });
        EXPECT_GT(Sweep(c), 1) << c.name << " allocates nothing: the case tests nothing";
    }
    // The controls and the runs that completed marked once each; a run
    // that threw marked nothing.
    for (const Call& call : calls) {
        EXPECT_GT(call.completed, 0) << call.name;
        EXPECT_EQ(MarkersOf(trace, call.name), call.completed) << call.name << ": markers of points not kept";
    }
    ExitWithFailures(failures);
}

TEST_F(AllocationSweepTest, PerfPointWithMarkers) {
    // Made by the test and named in the environment, so that the copy of
    // the binary that runs the sweep finds the same instance.
    const char* const named = std::getenv(kMarkerInstanceVariable);
    const std::string instance = named != nullptr ? named : "qel_sweep_" + std::to_string(::getpid());
    // Without tracefs the case is skipped, unless the run has said that
    // tracefs is there (.ci/run mounts it where the kernel has it).
    auto unavailable = [](const std::string& why) {
        if (const char* required = std::getenv("QEL_TEST_TRACEFS");
            required != nullptr && std::string(required) == "1") {
            FAIL() << "markers cannot be swept here: " << why << " (QEL_TEST_TRACEFS=1 says tracefs is mounted)";
        }
        GTEST_SKIP() << "markers cannot be swept here: " << why << " (.ci/run mounts tracefs for this case)";
    };
    char top[4096];
    const char* why = nullptr;
    if (!SystraceMarker::FindMarkerPath("", top, sizeof(top), why)) {
        unavailable(why);
        return;
    }
    const std::string tracefs = std::string(top).substr(0, std::strlen(top) - std::strlen("/trace_marker"));
    const std::string dir = tracefs + "/instances/" + instance;
    if (::mkdir(dir.c_str(), 0750) != 0 && errno != EEXIST) {
        unavailable("cannot make " + dir + ": " + std::strerror(errno));
        return;
    }
    ::setenv(kMarkerInstanceVariable, instance.c_str(), 1);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(SweepWithMarkers(instance, dir + "/trace"), ::testing::ExitedWithCode(0), "");
    ::unsetenv(kMarkerInstanceVariable);
    EXPECT_EQ(::rmdir(dir.c_str()), 0) << dir << ": " << std::strerror(errno);
}

// ---------------------------------------------------------------------------
// Configuration nodes.

constexpr char kDocument[] = R"({
    "sensor": {"name": "imx_sensor_with_a_long_name", "modes": ["full", "binned", "a_mode_past_fifteen"]},
    "limits": {"fps": 30, "lanes": [1, 2]},
    "empty": {},
    "tags": ["t1", "t2", 3]
})";
constexpr char kOther[] = R"({"other": {"value": "replaced"}})";

// Everything a node shows through its interface, walked depth first.
void Describe(ConfigNode& node, const std::string& indent, std::string& out) {
    if (node.IsArray()) {
        const uint32_t size = node.GetArraySize();
        out += indent + "array of " + std::to_string(size) + "\n";
        for (uint32_t i = 0; i < size; ++i) {
            if (auto element = node.GetNodeAt(static_cast<int32_t>(i))) {
                Describe(*element, indent + "  ", out);
            }
        }
        for (const std::string& text : node.GetStringArray()) {
            out += indent + "- " + text + "\n";
        }
        return;
    }
    const std::vector<std::string> keys = node.GetObjectKeys("");
    if (keys.empty()) {
        out += indent + "value '" + node.GetValue("") + "'\n";
    }
    for (const std::string& key : keys) {
        out += indent + key + ":\n";
        if (auto member = node.GetSubNode(key)) {
            Describe(*member, indent + "  ", out);
        }
    }
}

struct ConfigContext {
    ConfigContext() : files(MakeFiles()) {}
    struct Files {
        std::string document;
        std::string other;
        std::string broken;
    };
    static Files MakeFiles() {
        static const Files files = [] {
            const std::string dir = ::testing::TempDir();
            Files made{dir + "/qel_sweep_document.json", dir + "/qel_sweep_other.json", dir + "/qel_sweep_broken.json"};
            auto write = [](const std::string& path, const std::string& text) {
                FILE* file = std::fopen(path.c_str(), "w");
                std::fputs(text.c_str(), file);
                std::fclose(file);
            };
            write(made.document, kDocument);
            write(made.other, kOther);
            write(made.broken, std::string(kDocument).substr(0, 90));
            return made;
        }();
        return files;
    }
    Files files;
    std::shared_ptr<ConfigNode> node;
    std::string path;
    // What the operation returned.
    std::string result;
    std::vector<std::string> names;
    std::shared_ptr<ConfigNode> returned;
};

std::string Names(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) {
        out += "[" + name + "]";
    }
    return out;
}

std::string LookAtNode(ConfigContext& c) {
    Apply({});
    std::string out = "result: " + c.result + " " + Names(c.names) + "\n";
    if (c.returned) {
        out += "returned:\n";
        Describe(*c.returned, "  ", out);
    }
    if (c.node) {
        Describe(*c.node, "", out);
    } else {
        out += "no node\n";
    }
    FixedLogLines::Clear();
    return out;
}

std::vector<Case<ConfigContext>> ConfigCases() {
    auto loaded = [](ConfigContext& c) {
        c.node = CreateConfigNode(ConfigType::JSON);
        ASSERT_EQ(c.node->Init(c.files.document), 0);
    };
    auto fresh = [](ConfigContext& c) { c.node = CreateConfigNode(ConfigType::JSON); };
    // `call` keeps what the lookup returns in the context, where LookAtNode
    // shows it: describing it at once would be work of the test's own while
    // allocations fail.
    auto lookup = [](std::string name, std::function<void(ConfigContext&)> call, auto setup) {
        Case<ConfigContext> c;
        c.name = std::move(name);
        c.setup = setup;
        c.operation = call;
        c.look = LookAtNode;
        return c;
    };
    // Init never throws; a failed one keeps the value the node had and
    // names no open failure for a file that is there.
    auto init = [](std::string name, auto setup, std::string ConfigContext::Files::*file) {
        Case<ConfigContext> c;
        c.name = std::move(name);
        c.setup = [setup, file](ConfigContext& context) {
            setup(context);
            context.path = context.files.*file;
        };
        c.operation = [file](ConfigContext& context) {
            int32_t status = 0;
            try {
                // Moved in: copying the argument is the caller's allocation.
                status = context.node->Init(std::move(context.path));
            } catch (const std::exception& error) {
                context.result = std::string("Init threw ") + error.what();
                return;
            } catch (...) {
                context.result = "Init threw";
                return;
            }
            for (size_t i = 0; i < FixedLogLines::Count(); ++i) {
                if (FixedLogLines::Line(i).find("open failed") != std::string_view::npos) {
                    context.result = "an open failure for a file that is there";
                    return;
                }
            }
            // A status of 1 for a file that parses must leave the node as it
            // was: told to the sweep as a failed call, which it compares
            // with the call left out.
            if (status != 0 && context.files.*file != context.files.broken) {
                FixedLogLines::Clear();  // its Error line is due
                throw std::bad_alloc();
            }
            if (status == 0 && context.files.*file == context.files.broken) {
                context.result = "a document that does not parse was loaded";
            }
        };
        c.look = LookAtNode;
        c.neverThrows = false;
        return c;
    };
    std::vector<Case<ConfigContext>> cases;
    cases.push_back(lookup(
        "CreateConfigNode",
        [](ConfigContext& c) { c.result = std::to_string(CreateConfigNode(ConfigType::JSON) != nullptr); }, fresh));
    cases.push_back(init("Init of a fresh node", fresh, &ConfigContext::Files::document));
    cases.push_back(init("Init replacing a value", loaded, &ConfigContext::Files::other));
    cases.push_back(init("Init of a document that does not parse", loaded, &ConfigContext::Files::broken));
    cases.push_back(lookup(
        "GetSubNode", [](ConfigContext& c) { c.returned = c.node->GetSubNode("sensor"); }, loaded));
    cases.push_back(lookup(
        "GetSubNode of the whole document", [](ConfigContext& c) { c.returned = c.node->GetSubNode(""); }, loaded));
    cases.push_back(lookup(
        "GetSubNode of a missing member",
        [](ConfigContext& c) { c.returned = c.node->GetSubNode("sensor/missing/deeper"); }, loaded));
    cases.push_back(lookup(
        "GetValue", [](ConfigContext& c) { c.result = c.node->GetValue("sensor/name"); }, loaded));
    cases.push_back(lookup(
        "GetValue of no string", [](ConfigContext& c) { c.result = c.node->GetValue("limits/fps"); }, loaded));
    cases.back().allocates = false;  // but for its log lines
    cases.push_back(lookup(
        "GetObjectKeys", [](ConfigContext& c) { c.names = c.node->GetObjectKeys(""); }, loaded));
    cases.push_back(lookup(
        "GetObjectKeys of a member", [](ConfigContext& c) { c.names = c.node->GetObjectKeys("sensor"); }, loaded));
    auto modes = [](ConfigContext& c) {
        c.node = CreateConfigNode(ConfigType::JSON);
        ASSERT_EQ(c.node->Init(c.files.document), 0);
        c.node = c.node->GetSubNode("sensor/modes");
    };
    cases.push_back(lookup(
        "GetArraySize", [](ConfigContext& c) { c.result = std::to_string(c.node->GetArraySize()); }, modes));
    cases.back().allocates = false;
    cases.push_back(lookup(
        "IsArray", [](ConfigContext& c) { c.result = std::to_string(c.node->IsArray()); }, modes));
    cases.back().allocates = false;
    cases.push_back(lookup(
        "GetNodeAt", [](ConfigContext& c) { c.returned = c.node->GetNodeAt(2); }, modes));
    cases.push_back(lookup(
        "GetNodeAt past the end", [](ConfigContext& c) { c.returned = c.node->GetNodeAt(3); }, modes));
    cases.back().allocates = false;  // but for its log line
    cases.push_back(lookup(
        "GetStringArray", [](ConfigContext& c) { c.names = c.node->GetStringArray(); }, modes));
    cases.push_back(lookup(
        "GetStringArray stopping at a number",
        [](ConfigContext& c) { c.names = c.node->GetSubNode("tags")->GetStringArray(); }, loaded));
    cases.push_back(lookup(
        "split", [](ConfigContext& c) { c.names = JsonConfigNode::split("a//b/a_piece_past_fifteen/", "/"); }, fresh));
    return cases;
}

TEST_F(AllocationSweepTest, ConfigNode) {
    SweepAll(ConfigCases());
}

// ---------------------------------------------------------------------------
// The Profiler, the path configuration and the switches.

struct ProfilerContext {
    Profiler profiler;
    std::string result;
};

std::string LookAtProfiler(ProfilerContext& c) {
    std::vector<std::string> timers;
    for (const auto& [name, timer] : c.profiler.timers) {
        const bool ended = timer.endTime != std::chrono::steady_clock::time_point();
        timers.push_back(name + " desc '" + timer.desc + "'" + (ended ? " ended" : ""));
    }
    std::sort(timers.begin(), timers.end());
    return "result: " + c.result + "\n" + Names(timers);
}

TEST_F(AllocationSweepTest, ProfilerPathsAndSwitches) {
    auto two = [](ProfilerContext& c) {
        c.profiler.Start("a_timer_name_past_fifteen", "first");
        c.profiler.Start("b", "second");
        c.profiler.End("b");
    };
    auto profilerCase = [two](std::string name, std::function<void(ProfilerContext&)> operation) {
        return Case<ProfilerContext>{std::move(name), two, std::move(operation), LookAtProfiler};
    };
    const std::vector<Case<ProfilerContext>> cases = {
        profilerCase("Profiler::Start, new name",
                     [](ProfilerContext& c) { c.profiler.Start("another_timer_name", "a long description text"); }),
        profilerCase("Profiler::Start, known name",
                     [](ProfilerContext& c) { c.profiler.Start("b", "a long description text again"); }),
        profilerCase("Profiler::End", [](ProfilerContext& c) { c.profiler.End("a_timer_name_past_fifteen"); }),
        profilerCase("PathConfig",
                     [](ProfilerContext& c) {
                         const PathConfig& paths = PathConfig::Instance();
                         c.result = paths.GetDeployConfigPath() + paths.GetBeConfigPath() + paths.GetOprMgrConfigPath();
                     }),
        profilerCase("PerfPointerConfig::LoadConfig",
                     [](ProfilerContext& c) {
                         PerfPointerConfig::Instance().LoadConfig();
                         c.result = std::to_string(IsPerPointerOpen());
                     }),
    };
    long swept = 0;
    for (const Case<ProfilerContext>& c : cases) {
        swept += Sweep(c) - 1;
        if (HasFailure()) {
            return;
        }
    }
    std::cout << cases.size() << " operations, " << swept << " allocation points failed one by one\n";
}

}  // namespace
}  // namespace QEL
