#include "read/PerfLogLine.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace QEL {
namespace perf {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsNameChar(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '~';
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool ConsumePrefix(std::string_view& text, std::string_view prefix) {
    if (!StartsWith(text, prefix)) {
        return false;
    }
    text.remove_prefix(prefix.size());
    return true;
}

std::string_view TrimRight(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// All of `text` as an unsigned decimal that fits 64 bits.
bool ParseUnsigned(std::string_view text, uint64_t& value) {
    if (text.empty() || text.size() > 20) {
        return false;
    }
    uint64_t result = 0;
    for (const char c : text) {
        const unsigned digit = static_cast<unsigned char>(c) - static_cast<unsigned>('0');
        if (digit > 9) {
            return false;
        }
        // Only a 20-digit text can overflow.
        if (__builtin_mul_overflow(result, 10u, &result) || __builtin_add_overflow(result, digit, &result)) {
            return false;
        }
    }
    value = result;
    return true;
}

// The last ",time:" of `text`; what follows it is short, so the scan from
// the end is.
size_t FindLastTime(std::string_view text) {
    constexpr std::string_view kTime = ",time:";
    if (text.size() < kTime.size()) {
        return std::string_view::npos;
    }
    for (size_t at = text.size() - kTime.size() + 1; at-- > 0;) {
        if (text[at] == ',' && text.compare(at, kTime.size(), kTime) == 0) {
            return at;
        }
    }
    return std::string_view::npos;
}

// A decimal with an optional minus sign, taken modulo 2^64: the library
// prints some signed values with unsigned conversions and the other way
// round, and both read back as the same 64 bits.
bool ParseWrapping(std::string_view text, uint64_t& value) {
    const bool negative = ConsumePrefix(text, "-");
    uint64_t magnitude = 0;
    if (!ParseUnsigned(text, magnitude)) {
        return false;
    }
    value = negative ? 0 - magnitude : magnitude;
    return true;
}

bool ParseInt64(std::string_view text, int64_t& value) {
    uint64_t bits = 0;
    if (!ParseWrapping(text, bits)) {
        return false;
    }
    value = static_cast<int64_t>(bits);
    return true;
}

// Ids are printed with %u in trace lines and %d in print lines.
bool ParseId(std::string_view text, uint32_t& id) {
    uint64_t bits = 0;
    if (!ParseWrapping(text, bits)) {
        return false;
    }
    const int64_t value = static_cast<int64_t>(bits);
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<uint32_t>::max()) {
        return false;
    }
    id = static_cast<uint32_t>(value);
    return true;
}

bool ParseCount(std::string_view text, uint32_t& count) {
    uint64_t value = 0;
    if (!ParseUnsigned(text, value) || value > std::numeric_limits<uint32_t>::max()) {
        return false;
    }
    count = static_cast<uint32_t>(value);
    return true;
}

// "I-G " at the start of `text`.
bool ParseIdPair(std::string_view& text, uint32_t& schedulerId, uint32_t& groupId) {
    const size_t space = text.find(' ');
    if (space == std::string_view::npos) {
        return false;
    }
    const std::string_view pair = text.substr(0, space);
    const size_t dash = pair.find('-', 1);
    if (dash == std::string_view::npos || !ParseId(pair.substr(0, dash), schedulerId) ||
        !ParseId(pair.substr(dash + 1), groupId)) {
        return false;
    }
    text.remove_prefix(space + 1);
    return true;
}

// "OPEN<number>CLOSE" at the start of `text`.
bool ParseBraced(std::string_view& text, std::string_view open, uint64_t& value) {
    if (!ConsumePrefix(text, open)) {
        return false;
    }
    const size_t close = text.find('}');
    if (close == std::string_view::npos || !ParseWrapping(text.substr(0, close), value)) {
        return false;
    }
    text.remove_prefix(close + 1);
    return true;
}

bool ParseBracedId(std::string_view& text, std::string_view open, uint32_t& id) {
    if (!ConsumePrefix(text, open)) {
        return false;
    }
    const size_t close = text.find('}');
    if (close == std::string_view::npos || !ParseId(text.substr(0, close), id)) {
        return false;
    }
    text.remove_prefix(close + 1);
    return true;
}

// Cuts " MARKER value" off the end of `text` and returns the value without
// the padding after it.
bool TakeFieldFromRight(std::string_view& text, std::string_view marker, std::string_view& value) {
    const size_t at = text.rfind(marker);
    if (at == std::string_view::npos) {
        return false;
    }
    value = TrimRight(text.substr(at + marker.size()));
    text = text.substr(0, at);
    return true;
}

bool ParseText(std::string_view text, const PerfPointType* knownType, RecordText& record);

bool ParseTrace(std::string_view message, PerfLogLine& line) {
    if (!ParseIdPair(message, line.schedulerId, line.groupId)) {
        return false;
    }
    PerfPointType type;
    if (ConsumePrefix(message, "normal record: ")) {
        type = PerfPointType::NORMAL;
    } else if (ConsumePrefix(message, "start record: ")) {
        type = PerfPointType::START;
    } else if (ConsumePrefix(message, "end record: ")) {
        type = PerfPointType::END;
    } else {
        return false;
    }
    // A freshly added record is never paired, so a span part means the line
    // is not what it claims to be.
    return ParseText(message, &type, line.record) && !line.record.hasSpan;
}

bool ParseCallHeader(std::string_view message, PerfLogLine& line) {
    if (!ParseBracedId(message, "scheduler{", line.schedulerId) ||
        !ParseBraced(message, ",start time{", line.startTime) || !ConsumePrefix(message, ", ")) {
        return false;
    }
    line.desc = TrimRight(message);
    return true;
}

bool ParseStatHeader(std::string_view message, PerfLogLine& line) {
    std::string_view count;
    if (!ParseBracedId(message, "PPId{", line.schedulerId) || !ParseBraced(message, ",start time{", line.startTime) ||
        !ConsumePrefix(message, ", desc:") || !TakeFieldFromRight(message, ", callCount:", count) ||
        !ParseCount(count, line.callCount)) {
        return false;
    }
    line.desc = message;
    return true;
}

bool ParseStatEntry(std::string_view message, PerfLogLine& line) {
    std::string_view average;
    std::string_view max;
    std::string_view total;
    std::string_view count;
    if (!ParseBracedId(message, "scheduler{", line.schedulerId) || !ConsumePrefix(message, ", ") ||
        !TakeFieldFromRight(message, " ave: ", average) || !TakeFieldFromRight(message, " max: ", max) ||
        !TakeFieldFromRight(message, " total: ", total) || !TakeFieldFromRight(message, " callCount: ", count)) {
        return false;
    }
    line.key = TrimRight(message);
    return !line.key.empty() && ParseCount(count, line.callCount) && ParseInt64(total, line.total) &&
           ParseInt64(max, line.max) && ParseInt64(average, line.average);
}

// Whether `before`, the text up to the library's own prefix, ends with the
// library's log label: the domain (0xD002BB0, which a device log shows as
// C02bb0 and the host as D002BB0) and the tag, "…2BB0/QEL: ". Other
// components write lines of the same shape under their own labels.
bool EndsWithLabel(std::string_view before) {
    constexpr std::string_view kTag = "/QEL: ";
    constexpr std::string_view kDomainEnd = "2bb0";
    if (before.size() < kTag.size() + kDomainEnd.size() ||
        before.compare(before.size() - kTag.size(), kTag.size(), kTag) != 0) {
        return false;
    }
    const std::string_view domain = before.substr(before.size() - kTag.size() - kDomainEnd.size(), kDomainEnd.size());
    for (size_t i = 0; i < kDomainEnd.size(); ++i) {
        const char c = domain[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kDomainEnd[i]) {
            return false;
        }
    }
    return true;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The process id of a device log's line prefix: the first whitespace-
// separated number after the "MM-DD HH:MM:SS.mmm" time it starts with
// (hilog puts the thread id after it). A word that starts with a digit but
// is not a number, or a number too large for an id, is a pid field that
// names no process: 0, as for a prefix without that time or any number.
uint32_t DevicePid(std::string_view prefix) {
    constexpr std::string_view kTime = "00-00 00:00:00.";
    if (prefix.size() < kTime.size()) {
        return 0;
    }
    for (size_t i = 0; i < kTime.size(); ++i) {
        if (kTime[i] == '0' ? !IsDigit(prefix[i]) : prefix[i] != kTime[i]) {
            return 0;
        }
    }
    size_t at = kTime.size();
    const size_t fraction = at;
    while (at < prefix.size() && IsDigit(prefix[at])) {
        ++at;
    }
    if (at == fraction || at >= prefix.size() || !IsBlank(prefix[at])) {
        return 0;
    }
    while (at < prefix.size()) {
        while (at < prefix.size() && IsBlank(prefix[at])) {
            ++at;
        }
        const size_t word = at;
        while (at < prefix.size() && !IsBlank(prefix[at])) {
            ++at;
        }
        if (at > word && IsDigit(prefix[word])) {
            uint64_t pid = 0;
            const bool number = ParseUnsigned(prefix.substr(word, at - word), pid);
            return number && pid <= std::numeric_limits<uint32_t>::max() ? static_cast<uint32_t>(pid) : 0;
        }
    }
    return 0;
}

bool IsPerfSource(std::string_view file) {
    const std::string_view stem = file.substr(0, file.find('.'));
    return stem == "PerfPointData" || stem == "PerfPointerBase";
}

// Whether `partial`, a file name the line ends in, can be the start of a
// perf source's name.
bool CanBePerfSource(std::string_view partial) {
    for (const std::string_view stem : {std::string_view("PerfPointData"), std::string_view("PerfPointerBase")}) {
        if (StartsWith(stem, partial) || (StartsWith(partial, stem) && partial[stem.size()] == '.')) {
            return true;
        }
    }
    return false;
}

enum class PrefixFound { kNone, kFound, kCut };

// The library's line prefix "[File.cpp]:Function<line>: " right after the
// library's label: the text before it, the file's base name, the function
// name and the message after it. kCut: the line ends inside the prefix of
// a perf source's line.
PrefixFound FindLibraryPrefix(std::string_view line, std::string_view& before, std::string_view& file,
                              std::string_view& function, std::string_view& message) {
    size_t from = 0;
    while (true) {
        const size_t open = line.find('[', from);
        if (open == std::string_view::npos) {
            return PrefixFound::kNone;
        }
        from = open + 1;
        if (!EndsWithLabel(line.substr(0, open))) {
            continue;
        }
        const size_t close = line.find(']', from);
        if (close == std::string_view::npos) {
            return CanBePerfSource(line.substr(from)) ? PrefixFound::kCut : PrefixFound::kNone;
        }
        const auto cut = [&]() {
            return IsPerfSource(line.substr(open + 1, close - open - 1)) ? PrefixFound::kCut : PrefixFound::kNone;
        };
        size_t at = close + 1;
        if (at >= line.size()) {
            return cut();
        }
        if (line[at] != ':') {
            continue;
        }
        const size_t nameStart = ++at;
        while (at < line.size() && IsNameChar(line[at])) {
            ++at;
        }
        if (at >= line.size()) {
            return cut();
        }
        if (at == nameStart || line[at] != '<') {
            continue;
        }
        const size_t nameEnd = at++;
        if (at < line.size() && line[at] == '-') {
            ++at;
        }
        const size_t digitsStart = at;
        while (at < line.size() && IsDigit(line[at])) {
            ++at;
        }
        if (line.compare(at, 3, ">: ") != 0) {
            if (line.size() - at < 3 && std::string_view(">: ").substr(0, line.size() - at) == line.substr(at)) {
                return cut();
            }
            continue;
        }
        if (at == digitsStart) {
            continue;
        }
        before = line.substr(0, open);
        file = line.substr(open + 1, close - open - 1);
        function = line.substr(nameStart, nameEnd - nameStart);
        message = line.substr(at + 3);
        return PrefixFound::kFound;
    }
}

constexpr PerfPointType kEndType = PerfPointType::END;

// The library prints a span's cost as the END's time minus the START's
// and the average as the total divided by the count: a last number cut
// short no longer agrees with the others.
bool Consistent(const PerfLogLine& line) {
    switch (line.kind) {
        case PerfLineKind::kPrint:
            return !line.record.hasSpan ||
                   static_cast<uint64_t>(line.record.cost) == line.record.time - line.record.startTime;
        case PerfLineKind::kStatEntry:
            return line.callCount > 0 && line.average == line.total / static_cast<int64_t>(line.callCount);
        default:
            return true;
    }
}

unsigned Digits(uint64_t value) {
    unsigned digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

bool ParseKnownMessage(std::string_view function, std::string_view message, PerfLogLine& line) {
    if (function == "AddRecord") {
        line.kind = PerfLineKind::kTrace;
        return ParseTrace(message, line);
    }
    if (function == "Print") {
        line.kind = PerfLineKind::kPrint;
        return ParseIdPair(message, line.schedulerId, line.groupId) && ParseText(message, nullptr, line.record);
    }
    if (function == "CalcDuration") {
        line.kind = PerfLineKind::kMissingStart;
        return ConsumePrefix(message, "not found startRecord for endRecord : ") &&
               ParseText(message, &kEndType, line.record) && !line.record.hasSpan;
    }
    if (function == "FinishOneCall") {
        line.kind = PerfLineKind::kCallHeader;
        return ParseCallHeader(message, line);
    }
    if (function == "PrintStatInfo") {
        if (StartsWith(message, "PPId{")) {
            line.kind = PerfLineKind::kStatHeader;
            return ParseStatHeader(message, line);
        }
        line.kind = PerfLineKind::kStatEntry;
        return ParseStatEntry(message, line);
    }
    return false;
}

Damage ParseMessage(std::string_view function, std::string_view message, PerfLogLine& line) {
    // The library's label inside a message: a line cut short ran into the next.
    if (message.find("/QEL: [") != std::string_view::npos) {
        return Damage::kRunTogether;
    }
    if (!ParseKnownMessage(function, message, line)) {
        return Damage::kUnparsed;
    }
    if (!Consistent(line)) {
        return Damage::kInconsistent;
    }
    switch (line.kind) {
        case PerfLineKind::kTrace:
        case PerfLineKind::kMissingStart:
            line.timeDigits = line.finalTimeDigits = line.record.timeDigits;
            break;
        case PerfLineKind::kPrint:
            line.timeDigits = std::max(line.record.timeDigits, line.record.startDigits);
            line.finalTimeDigits = line.record.hasSpan ? 0 : line.record.timeDigits;
            break;
        case PerfLineKind::kCallHeader:
        case PerfLineKind::kStatHeader:
            line.timeDigits = static_cast<uint8_t>(Digits(line.startTime));
            break;
        default:
            break;
    }
    return Damage::kNone;
}

// With `knownType` (trace lines name the type in their message) only that
// type's suffix is taken off, so a NORMAL point named "x end" stays whole.
bool ParseText(std::string_view text, const PerfPointType* knownType, RecordText& record) {
    text = TrimRight(text);
    const size_t timeAt = FindLastTime(text);
    if (timeAt == std::string_view::npos) {
        return false;
    }
    RecordText parsed;
    parsed.text = text;
    std::string_view times = text.substr(timeAt + std::strlen(",time:"));
    std::string_view names = text.substr(0, timeAt);

    const size_t tilde = times.find('~');
    if (tilde != std::string_view::npos) {
        std::string_view span = times.substr(tilde + 1);
        times = times.substr(0, tilde);
        const size_t costAt = span.find(",cost:");
        if (costAt == std::string_view::npos || !ParseUnsigned(span.substr(0, costAt), parsed.startTime) ||
            !ParseInt64(span.substr(costAt + std::strlen(",cost:")), parsed.cost) || parsed.cost <= 0) {
            return false;
        }
        parsed.hasSpan = true;
        parsed.startDigits = static_cast<uint8_t>(costAt);
    }
    if (!ParseUnsigned(times, parsed.time)) {
        return false;
    }
    parsed.timeDigits = static_cast<uint8_t>(times.size());

    constexpr std::string_view kEnd = " end";
    constexpr std::string_view kStart = " start";
    const auto endsWith = [&names](std::string_view suffix) {
        return names.size() >= suffix.size() && names.substr(names.size() - suffix.size()) == suffix;
    };
    if (knownType != nullptr) {
        parsed.type = *knownType;
        const std::string_view suffix = parsed.type == PerfPointType::END     ? kEnd
                                        : parsed.type == PerfPointType::START ? kStart
                                                                              : std::string_view();
        if (!endsWith(suffix)) {
            return false;
        }
        names.remove_suffix(suffix.size());
    } else if (endsWith(kEnd)) {
        parsed.type = PerfPointType::END;
        names.remove_suffix(kEnd.size());
    } else if (endsWith(kStart)) {
        parsed.type = PerfPointType::START;
        names.remove_suffix(kStart.size());
    }
    if (parsed.hasSpan && parsed.type != PerfPointType::END) {
        return false;
    }
    const size_t comma = names.find(',');
    if (comma == std::string_view::npos) {
        return false;
    }
    parsed.module = names.substr(0, comma);
    parsed.point = names.substr(comma + 1);
    record = parsed;
    return true;
}

}  // namespace

bool ParseRecordText(std::string_view text, RecordText& record) {
    return ParseText(text, nullptr, record);
}

PerfLogLine ParsePerfLogLine(std::string_view line) {
    PerfLogLine parsed;
    std::string_view before;
    std::string_view file;
    std::string_view function;
    std::string_view message;
    const PrefixFound found = FindLibraryPrefix(line, before, file, function, message);
    if (found == PrefixFound::kCut) {
        parsed.kind = PerfLineKind::kMalformed;
        parsed.damage = Damage::kCutPrefix;
        return parsed;
    }
    if (found == PrefixFound::kNone || !IsPerfSource(file)) {
        return parsed;
    }
    const Damage damage = ParseMessage(function, message, parsed);
    if (damage != Damage::kNone) {
        PerfLogLine malformed;
        malformed.kind = PerfLineKind::kMalformed;
        malformed.damage = damage;
        return malformed;
    }
    parsed.pid = DevicePid(before);
    return parsed;
}

namespace {

// Whether the line ends inside the library's label: after a log level, a
// domain ending in the library's ("D002BB0", "C02bb0") and a part of
// "/QEL: ". (With the whole label and "[" it ends inside the prefix.)
bool EndsInsideLabel(std::string_view line) {
    constexpr std::string_view kTag = "/QEL: ";
    constexpr std::string_view kDomainEnd = "2bb0";
    for (size_t written = 0; written <= kTag.size(); ++written) {
        const std::string_view tag = kTag.substr(0, written);
        if (line.size() < tag.size() || line.substr(line.size() - tag.size()) != tag) {
            continue;
        }
        const std::string_view before = line.substr(0, line.size() - tag.size());
        const size_t blank = before.find_last_of(" \t");
        if (blank == std::string_view::npos || blank < 1 || before.size() - blank - 1 < kDomainEnd.size()) {
            continue;
        }
        bool domain = true;
        for (size_t i = 0; i < kDomainEnd.size(); ++i) {
            const char c = before[before.size() - kDomainEnd.size() + i];
            domain = domain && (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == kDomainEnd[i];
        }
        // The level, one letter standing alone.
        const char level = before[blank - 1];
        if (domain && std::string_view("DIWEF").find(level) != std::string_view::npos &&
            (blank == 1 || IsBlank(before[blank - 2]))) {
            return true;
        }
    }
    return false;
}

}  // namespace

PerfLogLine ParseLastLine(std::string_view line) {
    PerfLogLine parsed = ParsePerfLogLine(line);
    if (parsed.kind == PerfLineKind::kOther && !EndsInsideLabel(line)) {
        return parsed;
    }
    if (parsed.kind != PerfLineKind::kMalformed) {
        parsed.kind = PerfLineKind::kMalformed;
        parsed.damage = Damage::kNoNewline;
    }
    return parsed;
}

bool CheckFinalTime(PerfLogLine& line, unsigned& widest) {
    if (line.kind == PerfLineKind::kOther || line.kind == PerfLineKind::kMalformed) {
        return true;
    }
    if (line.finalTimeDigits != 0 && line.finalTimeDigits < widest) {
        line.kind = PerfLineKind::kMalformed;
        line.damage = Damage::kNarrowTime;
        return false;
    }
    widest = std::max<unsigned>(widest, line.timeDigits);
    return true;
}

const char* DamageText(Damage damage) {
    switch (damage) {
        case Damage::kNone:
        case Damage::kUnparsed:
            break;
        case Damage::kInconsistent:
            return "its numbers disagree: cut short";
        case Damage::kRunTogether:
            return "holds the start of another log line: cut short";
        case Damage::kCutPrefix:
            return "ends inside the library's prefix: cut short";
        case Damage::kNarrowTime:
            return "its last time has fewer digits than the file's earlier ones: cut short";
        case Damage::kNoNewline:
            return "ends the file without a newline: cut short";
        case Damage::kCutSpan:
            return "an END after its START with no cost shown: cut short";
    }
    return "not as the library writes it";
}

std::string Quote(std::string_view line, size_t limit) {
    if (line.size() <= limit) {
        return std::string(line);
    }
    size_t cut = limit;
    // Not inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return std::string(line.substr(0, cut)) + "... (" + std::to_string(line.size()) + " bytes)";
}

}  // namespace perf
}  // namespace QEL
