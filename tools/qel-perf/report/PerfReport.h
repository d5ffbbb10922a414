// The summary qel-perf prints: per perf pointer and key, count, min,
// nearest-rank p50/p90/p99, max, mean and total in microseconds, sorted by
// total; as text or as JSON, and the change against a base capture.
#ifndef QEL_TOOLS_PERF_REPORT_H
#define QEL_TOOLS_PERF_REPORT_H

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pair/PerfCapture.h"
#include "report/DurationSummary.h"

namespace QEL {
namespace perf {

struct KeyReport {
    std::string key;
    bool hasPercentiles = false;  // false: count, total, max and mean come from statistics lines
    // The mean is the library's own integer average (total / count,
    // truncated), as statistics lines give it.
    bool integerMean = false;
    DurationSummary durations;
    uint64_t normalCount = 0;
    uint64_t unpairedEndCount = 0;
    uint64_t negativeSpans = 0;
};

struct PointerReport {
    const PointerResult* pointer = nullptr;
    std::vector<KeyReport> keys;  // by total, largest first, then by key
};

// One key, under one description, present in both captures.
struct KeyComparison {
    std::string desc;
    std::string key;
    KeyReport base;
    KeyReport current;
};

std::vector<PointerReport> BuildReport(const CaptureResult& capture);

// Whether the capture has any perf line to report, or left one out.
bool HasPerfLines(const CaptureResult& capture);
// What every mode says on standard error, and exits 1, when the whole
// input of a run has no perf line.
extern const char kNoPerfLines[];
// Whether it has points a timeline can show (trace or Print lines).
bool HasPoints(const CaptureResult& capture);

// Keys are matched by pointer description and key: two runs of a program
// need not give their pointers the same ids. Pointers of one description
// are taken together.
std::vector<KeyComparison> Compare(const CaptureResult& base, const CaptureResult& current);

// Text for people, on a terminal: the log's text in it (descriptions, keys,
// file names) is shown as TerminalText (report/Utf8Repair.h) has it, so
// that no escape sequence of a log reaches the terminal. So is that of
// Increases, for standard error.
std::string FormatSummary(const CaptureResult& capture, const std::vector<PointerReport>& report);
std::string FormatComparison(const std::string& baseName, const std::vector<KeyComparison>& comparison);

// One line per key of `comparison` whose p50, p99 or mean grew by more than
// `percent` percent, naming the key and each such figure. A figure of 0 or
// less in the base (a span below 0: the clock stepped back) has no
// percentage and is not judged; FormatComparison and ComparisonJson give
// it none either.
std::vector<std::string> Increases(const std::vector<KeyComparison>& comparison, double percent);

// Figures that are not whole numbers are rounded to 0.1 us; Write prints
// them so. WriteJson writes a string that is not valid UTF-8 with U+FFFD
// for each ill-formed sequence, the rest kept (report/Utf8Repair.h).
Json::Value SummaryJson(const CaptureResult& capture, const std::vector<PointerReport>& report);
Json::Value ComparisonJson(const std::vector<KeyComparison>& comparison);
std::string WriteJson(const Json::Value& root);

// "1-0" for a pointer seen in trace or Print lines, "1" otherwise.
std::string PointerName(const PointerResult& pointer);

// PointerName, and " pid P" after it when the lines named their process.
std::string PointerNameWithPid(const PointerResult& pointer);

// The names of the files the pointer's lines came from, ", " between them.
std::string FilesOf(const CaptureResult& capture, const PointerResult& pointer);

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_PERF_REPORT_H
