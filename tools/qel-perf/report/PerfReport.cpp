#include "report/PerfReport.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string_view>
#include <utility>

#include "report/Utf8Repair.h"

namespace QEL {
namespace perf {
namespace {

KeyReport FromStatistics(const StatEntry& entry) {
    KeyReport report;
    report.key = entry.key;
    report.durations.count = entry.callCount;
    report.durations.total = entry.total;
    report.durations.max = entry.max;
    report.durations.mean = static_cast<double>(entry.average);
    report.integerMean = true;
    return report;
}

KeyReport FromPoints(const KeyData& data) {
    KeyReport report;
    report.key = data.key;
    report.hasPercentiles = !data.durations.empty();
    report.durations = Summarize(data.durations);
    report.normalCount = data.normalCount;
    report.unpairedEndCount = data.unpairedEndCount;
    report.negativeSpans = data.negativeSpans;
    return report;
}

void SortByTotal(std::vector<KeyReport>& keys) {
    std::sort(keys.begin(), keys.end(), [](const KeyReport& a, const KeyReport& b) {
        if (a.durations.total != b.durations.total) {
            return a.durations.total > b.durations.total;
        }
        return a.key < b.key;
    });
}

std::string Number(int64_t value) {
    return std::to_string(value);
}

std::string Mean(double value, bool integral = false) {
    if (integral) {
        return Number(static_cast<int64_t>(value));
    }
    char text[64];
    std::snprintf(text, sizeof(text), "%.1f", value);
    return text;
}

double PercentChange(double base, double current) {
    return (current - base) * 100.0 / base;
}

// To 0.1 us, as the text shows it.
Json::Value Rounded(double value) {
    return Json::Value(std::round(value * 10) / 10);
}

std::string Pad(const std::string& text, size_t width, bool left) {
    if (text.size() >= width) {
        return text;
    }
    const std::string fill(width - text.size(), ' ');
    return left ? text + fill : fill + text;
}

std::string Percent(double base, double current) {
    if (base <= 0) {
        return "n/a";
    }
    char text[64];
    std::snprintf(text, sizeof(text), "%+.1f%%", PercentChange(base, current));
    return text;
}

std::string Signed(double value, bool integral) {
    char text[64];
    if (integral) {
        std::snprintf(text, sizeof(text), "%+" PRId64, static_cast<int64_t>(value));
    } else {
        std::snprintf(text, sizeof(text), "%+.1f", value);
    }
    return text;
}

std::string ChangeText(const char* name, bool known, double base, double current, bool integral) {
    std::string text = name;
    if (!known) {
        return text + " n/a";
    }
    const std::string baseText = Mean(base, integral);
    const std::string currentText = Mean(current, integral);
    return text + " " + baseText + " -> " + currentText + " (" + Signed(current - base, integral) + ", " +
           Percent(base, current) + ")";
}

Json::Value ChangeJson(bool known, double base, double current, bool integral) {
    Json::Value change(Json::objectValue);
    if (!known) {
        return Json::Value(Json::nullValue);
    }
    if (integral) {
        change["base"] = Json::Int64(base);
        change["current"] = Json::Int64(current);
        change["change"] = Json::Int64(current - base);
    } else {
        change["base"] = Rounded(base);
        change["current"] = Rounded(current);
        change["change"] = Rounded(current - base);
    }
    change["percent"] = base <= 0 ? Json::Value(Json::nullValue) : Rounded(PercentChange(base, current));
    return change;
}

// All points of one description and key in one capture.
struct Pool {
    std::vector<int64_t> durations;
    uint64_t normalCount = 0;
    uint64_t unpairedEndCount = 0;
    uint64_t negativeSpans = 0;
    uint64_t statCount = 0;
    int64_t statTotal = 0;
    int64_t statMax = 0;
    bool fromPoints = false;
};

std::map<std::pair<std::string, std::string>, Pool> PoolByDescAndKey(const CaptureResult& capture) {
    std::map<std::pair<std::string, std::string>, Pool> pools;
    for (const PointerResult& pointer : capture.pointers) {
        for (const KeyData& data : pointer.keys) {
            Pool& pool = pools[{pointer.desc, data.key}];
            pool.fromPoints = true;
            pool.durations.insert(pool.durations.end(), data.durations.begin(), data.durations.end());
            pool.normalCount += data.normalCount;
            pool.unpairedEndCount += data.unpairedEndCount;
            pool.negativeSpans += data.negativeSpans;
        }
        for (const StatEntry& entry : pointer.stats) {
            Pool& pool = pools[{pointer.desc, entry.key}];
            pool.statCount += entry.callCount;
            pool.statTotal =
                static_cast<int64_t>(static_cast<uint64_t>(pool.statTotal) + static_cast<uint64_t>(entry.total));
            pool.statMax = std::max(pool.statMax, entry.max);
        }
    }
    return pools;
}

KeyReport FromPool(const std::string& key, const Pool& pool) {
    KeyReport report;
    report.key = key;
    if (pool.fromPoints) {
        report.hasPercentiles = !pool.durations.empty();
        report.durations = Summarize(pool.durations);
        report.normalCount = pool.normalCount;
        report.unpairedEndCount = pool.unpairedEndCount;
        report.negativeSpans = pool.negativeSpans;
        return report;
    }
    // The library's own average, as if one pointer had folded them all.
    report.durations.count = pool.statCount;
    report.durations.total = pool.statTotal;
    report.durations.max = pool.statMax;
    report.durations.mean =
        pool.statCount == 0 ? 0 : static_cast<double>(pool.statTotal / static_cast<int64_t>(pool.statCount));
    report.integerMean = true;
    return report;
}

// Whether a string anywhere in `value` is not valid UTF-8. Member names
// are our own, all ASCII.
bool HasInvalidText(const Json::Value& value) {
    if (value.isString()) {
        const char* begin = nullptr;
        const char* end = nullptr;
        return value.getString(&begin, &end) && !IsValidUtf8(std::string_view(begin, static_cast<size_t>(end - begin)));
    }
    if (value.isArray() || value.isObject()) {
        for (const Json::Value& item : value) {
            if (HasInvalidText(item)) {
                return true;
            }
        }
    }
    return false;
}

void RepairText(Json::Value& value) {
    if (value.isString()) {
        const char* begin = nullptr;
        const char* end = nullptr;
        if (value.getString(&begin, &end)) {
            const std::string_view text(begin, static_cast<size_t>(end - begin));
            if (!IsValidUtf8(text)) {
                std::string repaired;
                AppendRepairedUtf8(repaired, text);
                value = Json::Value(repaired);
            }
        }
        return;
    }
    if (value.isArray() || value.isObject()) {
        for (Json::Value& item : value) {
            RepairText(item);
        }
    }
}

}  // namespace

std::string PointerName(const PointerResult& pointer) {
    std::string name = std::to_string(pointer.ppId);
    if (pointer.hasGroupId) {
        name += "-" + std::to_string(pointer.groupId);
    }
    return name;
}

std::string PointerNameWithPid(const PointerResult& pointer) {
    std::string name = PointerName(pointer);
    if (pointer.pid != 0) {
        name += " pid " + std::to_string(pointer.pid);
    }
    return name;
}

std::string FilesOf(const CaptureResult& capture, const PointerResult& pointer) {
    std::string names;
    for (const uint32_t number : pointer.captures) {
        if (number >= 1 && number <= capture.captures.size()) {
            names += (names.empty() ? "" : ", ") + capture.captures[number - 1].name;
        }
    }
    return names;
}

bool HasPerfLines(const CaptureResult& capture) {
    return !capture.pointers.empty() || !capture.unattributedUnpairedEnds.empty() || capture.leftOut.any();
}

const char kNoPerfLines[] =
    "qel-perf: no perf lines in the input: the library writes them as Info lines, at debug.qel level 2 or more; "
    "with the default switches, the statistics of a perf pointer when it is destroyed (perfStat), trace lines "
    "with perfTrace, Print lines with perfInfo\n";

bool HasPoints(const CaptureResult& capture) {
    for (const PointerResult& pointer : capture.pointers) {
        if (pointer.source != PointerSource::kStatistics) {
            return true;
        }
    }
    return false;
}

std::vector<PointerReport> BuildReport(const CaptureResult& capture) {
    std::vector<PointerReport> report;
    for (const PointerResult& pointer : capture.pointers) {
        PointerReport out;
        out.pointer = &pointer;
        for (const KeyData& data : pointer.keys) {
            out.keys.push_back(FromPoints(data));
        }
        for (const StatEntry& entry : pointer.stats) {
            out.keys.push_back(FromStatistics(entry));
        }
        SortByTotal(out.keys);
        report.push_back(std::move(out));
    }
    return report;
}

std::vector<KeyComparison> Compare(const CaptureResult& base, const CaptureResult& current) {
    const auto basePools = PoolByDescAndKey(base);
    const auto currentPools = PoolByDescAndKey(current);
    std::vector<KeyComparison> comparison;
    for (const auto& [id, pool] : currentPools) {
        const auto found = basePools.find(id);
        if (found == basePools.end()) {
            continue;
        }
        const KeyReport baseReport = FromPool(id.second, found->second);
        const KeyReport currentReport = FromPool(id.second, pool);
        // Keys of only NORMAL points or unpaired ENDs have no durations to compare.
        if (baseReport.durations.count == 0 && currentReport.durations.count == 0) {
            continue;
        }
        comparison.push_back({id.first, id.second, baseReport, currentReport});
    }
    return comparison;
}

std::string FormatSummary(const CaptureResult& capture, const std::vector<PointerReport>& report) {
    std::string out;
    for (const PointerReport& pointer : report) {
        const PointerResult& result = *pointer.pointer;
        out += "perf pointer " + PointerNameWithPid(result) + " \"" + TerminalText(result.desc) +
               "\": " + std::to_string(result.callCount) + " calls, from " + SourceName(result.source) + " lines";
        if (result.source == PointerSource::kStatistics) {
            out += " (percentiles need trace or Print lines)";
        }
        const std::string files = TerminalText(FilesOf(capture, result));
        out += (files.empty() ? "" : ", in " + files) + "\n";
        if (pointer.keys.empty()) {
            continue;
        }
        std::vector<std::string> names;
        size_t width = 24;
        for (const KeyReport& key : pointer.keys) {
            names.push_back(TerminalText(key.key));
            width = std::max(width, names.back().size());
        }
        out += "  " + Pad("key (us)", width, true);
        for (const char* column : {"count", "min", "p50", "p90", "p99", "max", "mean", "total"}) {
            out += " " + Pad(column, 9, false);
        }
        out += " " + Pad("normal", 7, false) + " " + Pad("unpaired", 8, false) + "\n";
        for (size_t k = 0; k < pointer.keys.size(); ++k) {
            const KeyReport& key = pointer.keys[k];
            const DurationSummary& d = key.durations;
            const bool points = result.source != PointerSource::kStatistics;
            const auto percentile = [&key](int64_t value) { return key.hasPercentiles ? Number(value) : "-"; };
            out += "  " + Pad(names[k], width, true);
            for (const std::string& cell : {std::to_string(d.count), percentile(d.min), percentile(d.p50),
                                            percentile(d.p90), percentile(d.p99), d.count > 0 ? Number(d.max) : "-",
                                            d.count > 0 ? Mean(d.mean, key.integerMean) : "-", Number(d.total)}) {
                out += " " + Pad(cell, 9, false);
            }
            out += " " + Pad(points ? std::to_string(key.normalCount) : "-", 7, false) + " " +
                   Pad(points ? std::to_string(key.unpairedEndCount) : "-", 8, false) + "\n";
        }
        for (size_t k = 0; k < pointer.keys.size(); ++k) {
            const KeyReport& key = pointer.keys[k];
            if (key.negativeSpans > 0) {
                out += "  " + names[k] + ": " + std::to_string(key.negativeSpans) +
                       (key.negativeSpans == 1 ? " span" : " spans") +
                       " below 0 (an END earlier than its START: the wall clock stepped back), in the figures above\n";
            }
        }
    }
    if (!capture.unattributedUnpairedEnds.empty()) {
        out += "unpaired ENDs of Error lines that match no pointer's points:\n";
        for (const auto& [key, count] : capture.unattributedUnpairedEnds) {
            out += "  " + TerminalText(key) + " " + std::to_string(count) + "\n";
        }
    }
    return out;
}

std::string FormatComparison(const std::string& baseName, const std::vector<KeyComparison>& comparison) {
    std::string out =
        "compared with " + TerminalText(baseName) + " (base -> this capture; description and key in both):\n";
    if (comparison.empty()) {
        return out + "  no key in common\n";
    }
    for (const KeyComparison& entry : comparison) {
        const DurationSummary& b = entry.base.durations;
        const DurationSummary& c = entry.current.durations;
        const bool percentiles = entry.base.hasPercentiles && entry.current.hasPercentiles;
        const bool integerMeans = entry.base.integerMean && entry.current.integerMean;
        out += "  \"" + TerminalText(entry.desc) + "\" " + TerminalText(entry.key) + ": " +
               ChangeText("count", true, static_cast<double>(b.count), static_cast<double>(c.count), true) + ", " +
               ChangeText("p50", percentiles, static_cast<double>(b.p50), static_cast<double>(c.p50), true) + ", " +
               ChangeText("p99", percentiles, static_cast<double>(b.p99), static_cast<double>(c.p99), true) + ", " +
               ChangeText("mean", b.count > 0 && c.count > 0, b.mean, c.mean, integerMeans) + "\n";
    }
    return out;
}

Json::Value SummaryJson(const CaptureResult& capture, const std::vector<PointerReport>& report) {
    Json::Value root(Json::objectValue);
    Json::Value& pointers = root["pointers"] = Json::Value(Json::arrayValue);
    for (const PointerReport& pointer : report) {
        const PointerResult& result = *pointer.pointer;
        Json::Value out(Json::objectValue);
        out["id"] = PointerName(result);
        if (result.pid != 0) {
            out["pid"] = result.pid;
        }
        out["ppId"] = result.ppId;
        out["groupId"] = result.hasGroupId ? Json::Value(result.groupId) : Json::Value(Json::nullValue);
        out["desc"] = result.desc;
        Json::Value& files = out["files"] = Json::Value(Json::arrayValue);
        for (const uint32_t number : result.captures) {
            if (number >= 1 && number <= capture.captures.size()) {
                files.append(capture.captures[number - 1].name);
            }
        }
        out["callCount"] = result.callCount;
        out["source"] = SourceName(result.source);
        Json::Value& keys = out["keys"] = Json::Value(Json::arrayValue);
        for (size_t k = 0; k < pointer.keys.size(); ++k) {
            const KeyReport& key = pointer.keys[k];
            const DurationSummary& d = key.durations;
            Json::Value entry(Json::objectValue);
            entry["key"] = key.key;
            entry["count"] = Json::UInt64(d.count);
            const Json::Value none(Json::nullValue);
            entry["min"] = key.hasPercentiles ? Json::Value(Json::Int64(d.min)) : none;
            entry["p50"] = key.hasPercentiles ? Json::Value(Json::Int64(d.p50)) : none;
            entry["p90"] = key.hasPercentiles ? Json::Value(Json::Int64(d.p90)) : none;
            entry["p99"] = key.hasPercentiles ? Json::Value(Json::Int64(d.p99)) : none;
            entry["max"] = d.count > 0 ? Json::Value(Json::Int64(d.max)) : none;
            entry["mean"] = d.count == 0 ? none : key.integerMean ? Json::Value(Json::Int64(d.mean)) : Rounded(d.mean);
            entry["total"] = Json::Int64(d.total);
            if (result.source != PointerSource::kStatistics) {
                entry["normal"] = Json::UInt64(key.normalCount);
                entry["unpairedEnds"] = Json::UInt64(key.unpairedEndCount);
                entry["negativeSpans"] = Json::UInt64(key.negativeSpans);
            }
            keys.append(entry);
        }
        pointers.append(out);
    }
    Json::Value& unattributed = root["unattributedUnpairedEnds"] = Json::Value(Json::arrayValue);
    for (const auto& [key, count] : capture.unattributedUnpairedEnds) {
        Json::Value entry(Json::objectValue);
        entry["key"] = key;
        entry["count"] = Json::UInt64(count);
        unattributed.append(entry);
    }
    Json::Value& captures = root["captures"] = Json::Value(Json::arrayValue);
    for (const CaptureFile& file : capture.captures) {
        Json::Value entry(Json::objectValue);
        entry["file"] = file.name;
        entry["skippedLines"] = Json::UInt64(file.skippedLines);
        captures.append(entry);
    }
    root["skippedLines"] = Json::UInt64(capture.skippedLines);
    root["firstSkipped"] = capture.skippedLines == 0 ? Json::Value(Json::nullValue) : Json::Value(capture.firstSkipped);
    root["negativeSpans"] = Json::UInt64(capture.negativeSpans);
    return root;
}

std::string WriteJson(const Json::Value& root) {
    // jsoncpp decodes the UTF-8 of a string to escape it, and reads an
    // ill-formed sequence as if it were whole: "a\xC3(b" came out as
    // "a\u00e8b", the "(" lost. Such text is repaired first, in a copy: a
    // capture whose names are all UTF-8 is written as it is.
    if (HasInvalidText(root)) {
        Json::Value repaired = root;
        RepairText(repaired);
        return WriteJson(repaired);
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    // Every figure that is not whole is rounded to 0.1 already: printed
    // with at most one decimal, 2075.3 stays 2075.3 rather than
    // 2075.3000000000002.
    builder["precision"] = 1;
    builder["precisionType"] = "decimal";
    // A stream whose buffer cannot grow only sets badbit and drops what
    // follows: a text cut short would pass for the whole. With badbit among
    // its exceptions the std::bad_alloc goes on instead.
    std::ostringstream text;
    text.exceptions(std::ios::badbit);
    const std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
    writer->write(root, &text);
    text << "\n";
    return text.str();
}

std::vector<std::string> Increases(const std::vector<KeyComparison>& comparison, double percent) {
    std::vector<std::string> lines;
    for (const KeyComparison& entry : comparison) {
        const DurationSummary& b = entry.base.durations;
        const DurationSummary& c = entry.current.durations;
        const bool percentiles = entry.base.hasPercentiles && entry.current.hasPercentiles;
        const bool integerMeans = entry.base.integerMean && entry.current.integerMean;
        std::string grown;
        const auto judge = [&](const char* name, bool known, double base, double current, bool integral) {
            if (known && base > 0 && PercentChange(base, current) > percent) {
                grown += (grown.empty() ? "" : ", ") + ChangeText(name, true, base, current, integral);
            }
        };
        judge("p50", percentiles, static_cast<double>(b.p50), static_cast<double>(c.p50), true);
        judge("p99", percentiles, static_cast<double>(b.p99), static_cast<double>(c.p99), true);
        judge("mean", b.count > 0 && c.count > 0, b.mean, c.mean, integerMeans);
        if (!grown.empty()) {
            lines.push_back("\"" + TerminalText(entry.desc) + "\" " + TerminalText(entry.key) + ": " + grown);
        }
    }
    return lines;
}

Json::Value ComparisonJson(const std::vector<KeyComparison>& comparison) {
    Json::Value out(Json::arrayValue);
    for (const KeyComparison& entry : comparison) {
        const DurationSummary& b = entry.base.durations;
        const DurationSummary& c = entry.current.durations;
        const bool percentiles = entry.base.hasPercentiles && entry.current.hasPercentiles;
        Json::Value item(Json::objectValue);
        item["desc"] = entry.desc;
        item["key"] = entry.key;
        item["count"] = ChangeJson(true, static_cast<double>(b.count), static_cast<double>(c.count), true);
        item["p50"] = ChangeJson(percentiles, static_cast<double>(b.p50), static_cast<double>(c.p50), true);
        item["p99"] = ChangeJson(percentiles, static_cast<double>(b.p99), static_cast<double>(c.p99), true);
        item["mean"] =
            ChangeJson(b.count > 0 && c.count > 0, b.mean, c.mean, entry.base.integerMean && entry.current.integerMean);
        out.append(item);
    }
    return out;
}

}  // namespace perf
}  // namespace QEL
