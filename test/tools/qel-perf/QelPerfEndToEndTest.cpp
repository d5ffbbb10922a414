// Runs the library with every perf output on, captures its log and checks
// that qel-perf reads back exactly what the library paired: the spans of
// its own Print lines, the counts, and a trace whose events match them.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "LogCapture.h"
#include "PerfPointerBase.h"
#include "ScopedSwitches.h"

namespace QEL {
namespace {

using test::LogCapture;
using test::ScopedLogLevel;
using test::ScopedSwitches;
using test::TempDir;

// pointer id "P-G" -> key -> the (start, cost) of each paired END
using Spans = std::map<std::string, std::map<std::string, std::multiset<std::pair<uint64_t, int64_t>>>>;

// What qel-perf has to reproduce, by pointer id and key: paired spans, ENDs with no START, and
// NORMAL points.
struct Truth {
    Spans spans;
    std::map<std::string, std::map<std::string, int>> unpaired;
    std::map<std::string, std::map<std::string, int>> normal;
};

void Mark(PerfPointerBase& perf, const std::string& module, const std::string& point, PerfPointType type) {
    // Apart in time, so every span has a cost above 0 and its own start.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    perf.PerfPoint(module, point, type);
}

// The library's log of a few calls with spans of known order.
std::vector<std::string> RunScenario() {
    // The switches and the level are set before the capture starts and, being destroyed in reverse
    // order, are restored after it has gone.
    const ScopedSwitches switches({false, true, true, true});
    const ScopedLogLevel level(2);
    LogCapture capture;
    {
        // Both pointers live in this inner block, so they are released before the log is read, and
        // whatever they log until then is part of the result.
        std::shared_ptr<PerfPointerBase> perf = CreatePerfPointer();
        std::shared_ptr<PerfPointerBase> other = CreatePerfPointer();
        perf->AddDescription("e2e");
        // The inner span lies within the outer one. They have different keys and so belong on
        // different tracks, where they do not overlap.
        Mark(*perf, "isp", "outer", PerfPointType::START);
        Mark(*perf, "isp", "inner", PerfPointType::START);
        Mark(*perf, "isp", "inner", PerfPointType::END);
        Mark(*perf, "isp", "outer", PerfPointType::END);
        Mark(*perf, "isp", "mark", PerfPointType::NORMAL);
        // This START is ended only after the next FinishOneCall, so the span crosses a call
        // boundary and must still be paired.
        Mark(*perf, "isp", "across", PerfPointType::START);
        // The second pointer opens a key that the first one also uses. Its span stays open over
        // the first pointer's calls, so pairing by key alone would mix the two.
        Mark(*other, "isp", "outer", PerfPointType::START);
        perf->FinishOneCall();
        Mark(*perf, "isp", "across", PerfPointType::END);
        // Two STARTs come before one END, and the result must be a single span. The truth takes
        // its start from the library's Print line, so the tool has to choose the same START.
        Mark(*perf, "isp", "replaced", PerfPointType::START);
        Mark(*perf, "isp", "replaced", PerfPointType::START);
        Mark(*perf, "isp", "replaced", PerfPointType::END);
        // This END has no START anywhere, so it must show up as an unpaired end and not as a span.
        Mark(*perf, "isp", "orphan", PerfPointType::END);
        Mark(*other, "isp", "outer", PerfPointType::END);
        perf->FinishOneCall();
        other->FinishOneCall();
        // Module "a.b" with point "c" and module "a" with point "b.c" both make the key "a.b.c".
        // The test later expects one span under that key, so the START and END pair across the
        // different names.
        Mark(*perf, "a.b", "c", PerfPointType::START);
        Mark(*perf, "a", "b.c", PerfPointType::END);
        Mark(*perf, "isp", "inner", PerfPointType::START);
        Mark(*perf, "isp", "inner", PerfPointType::END);
        perf->FinishOneCall();
    }
    std::vector<std::string> lines;
    for (const test::LogLine& line : capture.Lines()) {
        lines.push_back(line.raw);
    }
    return lines;
}

// What the library itself paired, from the last Print block of each
// pointer (each block lists every point held).
Truth FromPrintLines(const std::vector<std::string>& lines) {
    // The header line names only the first half of a pointer's id, the P of "P-G".
    static const std::regex header(R"(FinishOneCall<\d+>: scheduler\{(\d+)\})");
    // The groups are the full id, P, module, point, suffix, time, then the optional span with its
    // start and cost. For "3-7 isp,frame end,time:870~120,cost:750" they hold 3-7, 3, isp, frame,
    // " end", 870, the span, 120 and 750. The point is matched lazily, otherwise it would swallow
    // the suffix.
    static const std::regex print(
        R"(\]:Print<\d+>: ((\d+)-\d+) ([^,]*),(.*?)( end| start)?,time:(\d+)(~(\d+),cost:(\d+))?$)");
    // An smatch keeps iterators into the string it was matched on. These stay valid because the
    // loop below binds each line by reference and the caller's vector outlives this function.
    std::map<std::string, std::vector<std::smatch>> lastBlock;
    std::map<std::string, std::string> pointerOf;  // ppId -> "P-G"
    for (const std::string& line : lines) {
        std::smatch match;
        if (std::regex_search(line, match, header)) {
            // A header starts a new block, so the pointer's older Print lines are dropped. Keeping
            // them would count the points again, since a later block lists them too. Before the
            // first block the id is not known yet and there is nothing to clear.
            const auto found = pointerOf.find(match[1]);
            if (found != pointerOf.end()) {
                lastBlock[found->second].clear();
            }
        } else if (std::regex_search(line, match, print)) {
            // A Print line carries the full id, so it teaches the map which "P-G" later headers
            // for P refer to.
            pointerOf[match[2]] = match[1];
            lastBlock[match[1]].push_back(match);
        }
    }
    Truth truth;
    for (const auto& [pointer, block] : lastBlock) {
        for (const std::smatch& m : block) {
            const std::string key = m[3].str() + "." + m[4].str();
            // An END with a start and a cost was paired by the library, one without them was not,
            // and a line without a suffix is a NORMAL point. START lines are not counted, because
            // a pair is already represented by its END.
            if (m[5] == " end" && m[7].matched) {
                truth.spans[pointer][key].emplace(std::stoull(m[8]), std::stoll(m[9]));
            } else if (m[5] == " end") {
                ++truth.unpaired[pointer][key];
            } else if (!m[5].matched) {
                ++truth.normal[pointer][key];
            }
        }
    }
    return truth;
}

class QelPerfEndToEndTest : public ::testing::Test {
protected:
    // Runs qel-perf --json --trace on `lines`; returns the summary and the trace.
    void RunTool(const std::vector<std::string>& lines, Json::Value& summary, Json::Value& trace) {
        std::string text;
        for (const std::string& line : lines) {
            text += line + "\n";
        }
        const std::string log = dir_.Write("capture.log", text);
        // A cross build's tool runs through its emulator.
        const char* emulator = std::getenv("QEL_TEST_EMULATOR");
        // An unset or empty variable leaves the command without a launcher.
        const std::string launcher = emulator != nullptr && *emulator != '\0' ? std::string(emulator) + " " : "";
        const std::string command = launcher + QEL_PERF_TOOL + " --json --trace " + dir_.path() + "/trace.json " + log +
                                    " >" + dir_.path() + "/summary.json 2>" + dir_.path() + "/stderr";
        // A fatal assertion may only be used in a function returning void, which is why the
        // results go out through references. It leaves just this function, so after a failed run
        // the caller goes on with the two values still null.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        summary = Read(dir_.path() + "/summary.json");
        trace = Read(dir_.path() + "/trace.json");
        std::ifstream err(dir_.path() + "/stderr");
        std::stringstream errText;
        errText << err.rdbuf();
        // A successful run must write nothing to standard error, so a mere warning about the
        // captured log also fails the test.
        EXPECT_EQ(errText.str(), "");
    }

    static Json::Value Read(const std::string& path) {
        std::ifstream in(path);
        Json::Value value;
        Json::CharReaderBuilder builder;
        std::string errors;
        // A parse error is recorded with its path but does not stop the test, and the comparisons
        // that follow then work on whatever was read.
        EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << path << ": " << errors;
        return value;
    }

    // Checks the summary and the trace against what the library paired.
    static void ExpectMatches(const Truth& truth, const Json::Value& summary, const Json::Value& trace) {
        // The tuple holds count, total, max, normal points and unpaired ends, in the same order as
        // in the expected map below, so the two maps can be compared directly.
        std::map<std::string, std::map<std::string, std::tuple<int64_t, int64_t, int64_t, int, int>>> figures;
        for (const Json::Value& pointer : summary["pointers"]) {
            for (const Json::Value& key : pointer["keys"]) {
                // A key with no paired span has no max. It is read as 0 to match the expected
                // side, where an entry starts with every figure at 0.
                figures[pointer["id"].asString()][key["key"].asString()] = std::make_tuple(
                    key["count"].asInt64(), key["total"].asInt64(), key["max"].isNull() ? 0 : key["max"].asInt64(),
                    key["normal"].asInt(), key["unpairedEnds"].asInt());
            }
        }
        std::map<std::string, std::map<std::string, std::tuple<int64_t, int64_t, int64_t, int, int>>> expected;
        for (const auto& [pointer, keys] : truth.spans) {
            for (const auto& [key, spans] : keys) {
                // The names are references into the map's entry, so the loop updates it in place.
                // The entry is created here with zeros; normal and unpaired are filled in by the
                // later loops.
                auto& [count, total, max, normal, unpaired] = expected[pointer][key];
                for (const auto& [start, cost] : spans) {
                    ++count;
                    total += cost;
                    max = std::max(max, cost);
                }
            }
        }
        for (const auto& [pointer, keys] : truth.normal) {
            for (const auto& [key, count] : keys) {
                // A key that has only NORMAL points gets its entry here, with no spans counted.
                std::get<3>(expected[pointer][key]) = count;
            }
        }
        for (const auto& [pointer, keys] : truth.unpaired) {
            for (const auto& [key, count] : keys) {
                std::get<4>(expected[pointer][key]) = count;
            }
        }
        // Comparing whole maps also catches a pointer or key that the tool reports and the library
        // never had.
        EXPECT_EQ(figures, expected);

        // The trace: a process per pointer, a track per key, the spans as paired.
        std::map<int, std::string> processes;
        std::map<std::pair<int, int>, std::string> tracks;
        Spans spans;
        std::map<std::pair<int, int>, std::vector<std::pair<uint64_t, uint64_t>>> byTrack;
        std::map<std::string, std::map<std::string, int>> normals;
        std::map<std::string, std::map<std::string, int>> unpaired;
        std::vector<Json::Value> events(trace["traceEvents"].begin(), trace["traceEvents"].end());
        // Names are gathered in a pass of their own, so the second pass can look up each event's
        // track wherever the metadata stands in the array.
        for (const Json::Value& event : events) {
            if (event["ph"] == "M" && event["name"] == "process_name") {
                processes[event["pid"].asInt()] = event["args"]["name"].asString();
            } else if (event["ph"] == "M" && event["name"] == "thread_name") {
                tracks[{event["pid"].asInt(), event["tid"].asInt()}] = event["args"]["name"].asString();
            }
        }
        for (const Json::Value& event : events) {
            const std::pair<int, int> track{event["pid"].asInt(), event["tid"].asInt()};
            if (event["ph"] == "M") {
                continue;
            }
            ASSERT_EQ(tracks.count(track), 1u);
            ASSERT_EQ(processes.count(track.first), 1u);
            // A track is named "ID DESC: KEY"; its events, KEY.
            const std::string& trackName = tracks[track];
            // For "1-0 e2e: isp.inner" the key is what follows the last ": ", and the pointer's id
            // is what precedes the first space or colon, giving "isp.inner" and "1-0". The id must
            // come from the track's name because both pointers share one process in this trace.
            const std::string key = trackName.substr(trackName.rfind(": ") + 2);
            EXPECT_EQ(event["name"].asString(), key);
            const std::string pointer = trackName.substr(0, trackName.find_first_of(" :"));
            // Only one of the two pointers has a description, so a name has either no description
            // or "e2e".
            EXPECT_TRUE(trackName == pointer + ": " + key || trackName == pointer + " e2e: " + key) << trackName;
            if (event["ph"] == "X") {
                spans[pointer][key].emplace(event["ts"].asUInt64(), event["dur"].asInt64());
                // The end is start plus duration, kept for the overlap check further down.
                byTrack[track].emplace_back(event["ts"].asUInt64(), event["ts"].asUInt64() + event["dur"].asUInt64());
            } else if (event["ph"] == "i" && event["args"]["type"] == "NORMAL") {
                ++normals[pointer][key];
            } else if (event["ph"] == "i" && event["args"]["unpaired"].asBool()) {
                // A missing "unpaired" argument reads as null, which converts to false, so an
                // instant event that is neither NORMAL nor unpaired falls through to the failure
                // below.
                ++unpaired[pointer][key];
            } else {
                ADD_FAILURE() << "unexpected event " << event.toStyledString();
            }
        }
        EXPECT_EQ(spans, truth.spans);
        EXPECT_EQ(normals, truth.normal);
        EXPECT_EQ(unpaired, truth.unpaired);
        for (auto& [track, intervals] : byTrack) {
            // Once sorted by start, comparing neighbours is enough to show that no two spans of a
            // track overlap. One may begin at the very time the last one ended.
            std::sort(intervals.begin(), intervals.end());
            for (size_t i = 1; i < intervals.size(); ++i) {
                EXPECT_LE(intervals[i - 1].second, intervals[i].first) << tracks[track];
            }
        }
        // Host lines: one process, named by the file.
        ASSERT_EQ(processes.size(), 1u);
        EXPECT_EQ(processes.begin()->second.substr(processes.begin()->second.rfind('/') + 1), "capture.log");
    }

    // The RunTool calls of a test share this directory and reuse the same file names, so each
    // run's results must be read before the next one starts, as RunTool does.
    TempDir dir_;
};

// Runs the scenario once and takes the truth from its Print lines. The tool then reads the same
// log in three forms, and each must lead to the same figures and trace.
TEST_F(QelPerfEndToEndTest, ReadsBackWhatTheLibraryPaired) {
    const std::vector<std::string> lines = RunScenario();
    const Truth truth = FromPrintLines(lines);
    // The scenario's own shape, so that a broken capture cannot pass.
    ASSERT_EQ(truth.spans.size(), 2u);
    // The map is ordered by id, and the first entry is expected to be the pointer that was created
    // first. If a key is missing there, at() throws and the test fails.
    const auto& spans = truth.spans.begin()->second;
    // "inner" was timed in the first call and again in the last. Both spans are found because the
    // last Print block still lists the points of earlier calls.
    EXPECT_EQ(spans.at("isp.inner").size(), 2u);
    EXPECT_EQ(spans.at("isp.outer").size(), 1u);
    EXPECT_EQ(spans.at("isp.across").size(), 1u);
    EXPECT_EQ(spans.at("isp.replaced").size(), 1u);
    EXPECT_EQ(spans.at("a.b.c").size(), 1u);
    EXPECT_EQ(truth.unpaired.begin()->second.at("isp.orphan"), 1);

    std::vector<std::string> traceOnly;
    std::vector<std::string> printOnly;
    for (const std::string& line : lines) {
        const bool trace = line.find("]:AddRecord<") != std::string::npos;
        const bool print = line.find("]:Print<") != std::string::npos;
        // Each filter removes just one kind of line. Header and missing-start lines stay in both
        // lists, so descriptions and call counts remain available to the tool.
        if (!print) {
            traceOnly.push_back(line);
        }
        if (!trace) {
            printOnly.push_back(line);
        }
    }
    for (const auto& [name, capture] : {std::make_pair("both", lines), std::make_pair("trace lines", traceOnly),
                                        std::make_pair("print lines", printOnly)}) {
        SCOPED_TRACE(name);
        Json::Value summary;
        Json::Value trace;
        RunTool(capture, summary, trace);
        ExpectMatches(truth, summary, trace);
        for (const Json::Value& pointer : summary["pointers"]) {
            // When both kinds of line are present the tool must use the trace lines alone. Adding
            // the Print lines to them would count the same spans twice.
            EXPECT_EQ(pointer["source"].asString(), std::string(name) == "print lines" ? "print" : "trace");
        }
        EXPECT_EQ(summary["pointers"][0]["desc"].asString(), "e2e");
        // The first pointer finished three calls, and its count must not depend on which kind of
        // point line was kept.
        EXPECT_EQ(summary["pointers"][0]["callCount"].asInt(), 3);
        // The library's missing-start message names no pointer, so the tool has to tie the orphan
        // END to its pointer by other lines. Nothing may be left over in any of the three forms.
        EXPECT_EQ(summary["unattributedUnpairedEnds"].size(), 0u);
    }
}

}  // namespace
}  // namespace QEL
