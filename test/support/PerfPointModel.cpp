/*
 * Predicts the log of a perf pointer and compares it with the log really written. PerfPoint stores
 * points, FinishOneCall pairs them and folds their costs into per-key statistics, and
 * PrintStatInfo reports those; each appends the lines it expects to an ExpectedLog. CompareLog
 * then sets that list against the parsed lines of a LogCapture. The expected texts, file names and
 * function names are spelled out here, so a change to the library's log wording must be repeated
 * in this code.
 */
#include "PerfPointModel.h"

#include <algorithm>
#include <sstream>
#include <unordered_map>

namespace QEL {
namespace test {
namespace {

constexpr int32_t kNormal = 0;
constexpr int32_t kStart = 1;
constexpr int32_t kEnd = 2;
constexpr int32_t kErrorLevel = 0;
constexpr int32_t kInfoLevel = 2;

const char kDataFile[] = "PerfPointData.cpp";
const char kPointerFile[] = "PerfPointerBase.cpp";

// A text handed to a "%s" conversion prints up to its first NUL.
std::string AsPrinted(const std::string& text) {
    // Without a NUL, find gives npos and substr keeps the whole text.
    return text.substr(0, text.find('\0'));
}

std::string LeftJustified(std::string text, size_t width) {
    if (text.size() < width) {
        text.append(width - text.size(), ' ');
    }
    return text;
}

std::string Shown(char severity, const std::string& file, const std::string& function, const std::string& message) {
    return std::string(1, severity) + " [" + file + "]:" + function + ": " + message;
}

std::string Shown(const ExpectedLine& line) {
    return Shown(line.severity, line.file, line.function, line.message);
}

std::string Shown(const LogLine& line) {
    // Severity '?' is what ParseLogLine leaves when the pattern does not match; the raw text is
    // shown so the report still tells what was written.
    if (line.severity == '?') {
        return "(not a line of the library's form) " + line.raw;
    }
    return Shown(line.severity, line.file, line.function, line.message);
}

void AppendListing(std::ostringstream& out, const char* title, const std::vector<std::string>& lines, size_t around) {
    constexpr size_t kBefore = 5;
    constexpr size_t kAfter = 20;
    // Shows a window around the difference: for index 30 of 100 lines, first is 25 and last is 50,
    // printed as 25..49. The test against kBefore keeps the unsigned subtraction from wrapping.
    const size_t first = around > kBefore ? around - kBefore : 0;
    const size_t last = std::min(lines.size(), around + kAfter);
    out << title << " (" << lines.size() << " lines";
    if (first > 0 || last < lines.size()) {
        out << ", showing " << first << ".." << (last == 0 ? 0 : last - 1);
    }
    out << "):\n";
    for (size_t i = first; i < last; ++i) {
        out << "  [" << i << "] " << lines[i] << "\n";
    }
}

}  // namespace

void ExpectedLog::Add(char severity, const std::string& file, const std::string& function, const std::string& message) {
    lines_.push_back({severity, file, function, message, group_});
}

void ExpectedLog::BeginAnyOrder() {
    // Each group takes a fresh number, so two tables written back to back are not merged into one
    // group by CompareLog.
    group_ = nextGroup_++;
}

void ExpectedLog::EndAnyOrder() {
    group_ = 0;
}

PerfPointerModel::PerfPointerModel(uint32_t ppId, uint32_t groupId, uint64_t startTime)
    : ppId_(ppId), groupId_(groupId), startTime_(startTime) {}

std::string PerfPointerModel::Key(const Point& p) {
    return p.module + "." + p.point;
}

std::string PerfPointerModel::Text(const Point& p) {
    std::string text = p.module + "," + p.point;
    if (p.type == kEnd) {
        text += " end";
    } else if (p.type == kStart) {
        text += " start";
    }
    text += ",time:" + std::to_string(p.time);
    // A START at 100 and an END at 150 give "end,time:150~100,cost:50" after the names. A zero or
    // negative cost adds nothing, so such a pair reads like an unpaired END.
    if (p.cost > 0) {
        text += "~" + std::to_string(p.startTime) + ",cost:" + std::to_string(p.cost);
    }
    return text;
}

void PerfPointerModel::PerfPoint(const std::string& module, const std::string& point, int32_t type, uint64_t time,
                                 const ModelSettings& settings, ExpectedLog& log) {
    // Stored before the switches are looked at: a point made with tracing off still takes part in
    // pairing and printing. A type out of range is kept too, but gets no trace line.
    points_.push_back({module, point, type, time});
    if (!settings.trace || settings.level < kInfoLevel) {
        return;
    }
    const char* kind = nullptr;
    if (type == kNormal) {
        kind = "normal";
    } else if (type == kStart) {
        kind = "start";
    } else if (type == kEnd) {
        kind = "end";
    } else {
        return;
    }
    log.Add('I', kDataFile, "AddRecord",
            std::to_string(ppId_) + "-" + std::to_string(groupId_) + " " + kind +
                " record: " + AsPrinted(Text(points_.back())));
}

void PerfPointerModel::AddDescription(const std::string& text) {
    if (!text.empty()) {
        desc_ += "," + text;
    }
}

void PerfPointerModel::FinishOneCall(const ModelSettings& settings, ExpectedLog& log) {
    callCount_ += 1;

    // Pairing from the first point on, as if no call had come before.
    std::unordered_map<std::string, size_t> openStart;
    for (size_t i = 0; i < points_.size(); ++i) {
        Point& p = points_[i];
        if (p.type == kStart) {
            // A repeated START replaces the open one: STARTs at 100 and 120 with an END at 150
            // cost 30.
            openStart[Key(p)] = i;
        } else if (p.type == kEnd) {
            auto open = openStart.find(Key(p));
            if (open == openStart.end()) {
                // Since the walk begins anew at each call, an END without a START is reported
                // again every time.
                if (settings.level >= kErrorLevel) {
                    log.Add('E', kDataFile, "CalcDuration",
                            "not found startRecord for endRecord : " + AsPrinted(Text(p)));
                }
                continue;
            }
            p.startTime = points_[open->second].time;
            // The difference is taken in 64-bit unsigned arithmetic and then read as signed: START
            // 150 and END 100 give -50.
            p.cost = static_cast<int64_t>(p.time - p.startTime);
            // A START serves one END; a second END with the same key counts as unmatched.
            openStart.erase(open);
        }
    }

    // Comes after the pairing, so the printed points already show their costs.
    if (settings.info) {
        if (settings.level >= kInfoLevel) {
            log.Add('I', kPointerFile, "FinishOneCall",
                    "scheduler{" + std::to_string(ppId_) + "},start time{" + std::to_string(startTime_) + "}, " +
                        AsPrinted(desc_));
            for (const Point& p : points_) {
                log.Add('I', kDataFile, "Print",
                        std::to_string(ppId_) + "-" + std::to_string(groupId_) + " " + AsPrinted(Text(p)));
            }
        }
    }

    if (settings.stat) {
        for (Point& p : points_) {
            if (p.type != kEnd || p.folded) {
                continue;
            }
            // Set only while stat is on, so ENDs marked with it off are folded at a later call.
            // Unpaired ENDs are folded as well, with cost 0, and raise callCount.
            p.folded = true;
            Stat& stat = stats_[Key(p)];
            // A negative cost wraps here and comes out right when PrintStatInfo casts the sum
            // back: 30 and -50 give -20.
            stat.total += static_cast<uint64_t>(p.cost);
            stat.callCount += 1;
            stat.max = std::max(stat.max, p.cost);
        }
    }
}

void PerfPointerModel::PrintStatInfo(const ModelSettings& settings, ExpectedLog& log) const {
    if (!settings.stat || settings.level < kInfoLevel) {
        return;
    }
    log.Add('I', kPointerFile, "PrintStatInfo",
            "PPId{" + std::to_string(ppId_) + "},start time{" + std::to_string(startTime_) +
                "}, desc:" + AsPrinted(desc_) + ", callCount:" + std::to_string(callCount_));
    log.BeginAnyOrder();
    for (const auto& [key, stat] : stats_) {
        const int64_t total = static_cast<int64_t>(stat.total);
        // An entry is created only when an END is folded into it, so callCount is not zero here.
        // Division drops the fraction: 100 over 3 calls gives 33.
        const int64_t average = total / static_cast<int64_t>(stat.callCount);
        // The widths are minimums: a key longer than 25 characters is printed whole and shifts the
        // columns after it.
        log.Add('I', kDataFile, "PrintStatInfo",
                "scheduler{" + std::to_string(ppId_) + "}, " + LeftJustified(AsPrinted(key), 25) +
                    " callCount: " + LeftJustified(std::to_string(stat.callCount), 5) + " total: " +
                    LeftJustified(std::to_string(total), 5) + " max: " + LeftJustified(std::to_string(stat.max), 5) +
                    " ave: " + LeftJustified(std::to_string(average), 5));
    }
    log.EndAnyOrder();
}

std::string CompareLog(const std::vector<ExpectedLine>& expected, const std::vector<LogLine>& actual) {
    std::vector<std::string> want;
    std::vector<std::string> got;
    for (const ExpectedLine& line : expected) {
        want.push_back(Shown(line));
    }
    for (const LogLine& line : actual) {
        got.push_back(Shown(line));
    }

    std::string problem;
    size_t at = 0;  // index into both lists where the difference shows
    size_t i = 0;
    while (i < expected.size() && problem.empty()) {
        // [i, end) is the stretch compared in one step: a single line, or a whole group. A group
        // at indexes 4 to 6 gives i = 4 and end = 7.
        size_t end = i + 1;
        if (expected[i].anyOrderGroup != 0) {
            while (end < expected.size() && expected[end].anyOrderGroup == expected[i].anyOrderGroup) {
                ++end;
            }
        }
        // Must come before the comparisons, which read got up to end.
        if (end > got.size()) {
            problem = "fewer lines written than expected";
            at = std::min(i, got.size());
            break;
        }
        if (end == i + 1) {
            if (want[i] != got[i]) {
                problem = "line " + std::to_string(i) + " differs";
                at = i;
            }
        } else {
            std::vector<std::string> wantGroup(want.begin() + i, want.begin() + end);
            std::vector<std::string> gotGroup(got.begin() + i, got.begin() + end);
            // Sorting both slices ignores order but still counts duplicates, so a line written
            // twice in place of another is noticed.
            std::sort(wantGroup.begin(), wantGroup.end());
            std::sort(gotGroup.begin(), gotGroup.end());
            if (wantGroup != gotGroup) {
                problem = "lines " + std::to_string(i) + ".." + std::to_string(end - 1) +
                          " (statistics, any order) differ as a set";
                at = i;
            }
        }
        i = end;
    }
    // A shortage has been reported inside the loop, so a size difference here means extra lines.
    if (problem.empty() && got.size() != want.size()) {
        problem = "more lines written than expected";
        at = want.size();
    }
    if (problem.empty()) {
        return "";
    }
    std::ostringstream out;
    out << problem << "\n";
    AppendListing(out, "expected", want, at);
    AppendListing(out, "written", got, at);
    return out.str();
}

}  // namespace test
}  // namespace QEL
