// One line of a log capture, read as one of the perf lines the library
// writes.
//
// The line's own prefix (time, process and thread ids, level, domain/tag)
// differs between the host stand-in and a device log; the parser looks for
// the library's "[File.cpp]:Function<line>: " part and reads the message
// after it. A device log's prefix "MM-DD HH:MM:SS.mmm  PID  TID L label"
// names the process that wrote the line; a host line's prefix names none.
// Every string_view in the result points into the line given, so
// the result lives no longer than that text.
//
// A record's text form "module,point[ start| end],time:T[~S,cost:C]" is read
// from the right: the last ",time:" ends the names, then the type suffix.
// Module and point may contain commas; the first comma of what is left
// splits them.
//
// A line that was cut short or run into another is taken for damaged
// (kMalformed) where the line itself shows it: a cost that is not its END
// time minus its START time, an average that is not the total divided by
// the count, a second library prefix inside the message, a line that ends
// inside the library's prefix. A line cut inside the time that ends it
// still parses; CheckFinalTime tells it by its width against the file's
// earlier times.
#ifndef QEL_TOOLS_PERF_LOG_LINE_H
#define QEL_TOOLS_PERF_LOG_LINE_H

#include <cstdint>
#include <string>
#include <string_view>

#include "PerfPointType.h"

namespace QEL {
namespace perf {

enum class PerfLineKind {
    kOther,         // not a perf line of the library
    kMalformed,     // a perf line of the library that is damaged (see Damage)
    kTrace,         // AddRecord: "I-G normal|start|end record: TEXT"
    kPrint,         // Print: "I-G TEXT"
    kMissingStart,  // CalcDuration: "not found startRecord for endRecord : TEXT"
    kCallHeader,    // FinishOneCall: "scheduler{I},start time{T}, DESC"
    kStatHeader,    // PrintStatInfo: "PPId{I},start time{T}, desc:DESC, callCount:N"
    kStatEntry,     // PrintStatInfo: "scheduler{I}, KEY callCount: N total: T max: M ave: A"
};

enum class Damage {
    kNone,
    kUnparsed,      // not as the library writes the line
    kInconsistent,  // its numbers disagree: the last one was cut short
    kRunTogether,   // holds the start of another library line
    kCutPrefix,     // ends inside the library's prefix
    kNarrowTime,    // ends in a time narrower than the file's earlier ones
    kNoNewline,     // ends the file without a newline: cut while written
    kCutSpan,       // a Print END without span part after the START it closes: cut before it (PerfCapture)
};

// Why a damaged line was skipped, for the skipped-lines report.
const char* DamageText(Damage damage);

// A record as its text form shows it.
struct RecordText {
    std::string_view text;  // the whole text form
    std::string_view module;
    std::string_view point;
    PerfPointType type = PerfPointType::NORMAL;
    uint64_t time = 0;
    bool hasSpan = false;  // "~S,cost:C" present: a paired END of positive cost
    uint64_t startTime = 0;
    int64_t cost = 0;
    uint8_t timeDigits = 0;   // as written
    uint8_t startDigits = 0;  // hasSpan
};

struct PerfLogLine {
    PerfLineKind kind = PerfLineKind::kOther;
    uint32_t pid = 0;               // every kind; 0 when the prefix names no process (host lines)
    uint32_t schedulerId = 0;       // every kind but kMissingStart
    uint32_t groupId = 0;           // kTrace, kPrint
    RecordText record;              // kTrace, kPrint, kMissingStart
    uint64_t startTime = 0;         // kCallHeader, kStatHeader
    std::string_view desc;          // kCallHeader, kStatHeader
    uint32_t callCount = 0;         // kStatHeader, kStatEntry
    std::string_view key;           // kStatEntry
    int64_t total = 0;              // kStatEntry (printed signed: the wrapping 64-bit sum)
    int64_t max = 0;                // kStatEntry
    int64_t average = 0;            // kStatEntry
    Damage damage = Damage::kNone;  // kMalformed
    // Decimal digits of the line's widest time, and of the time that ends
    // the line (trace, Print without a span, Error lines), 0 for none.
    uint8_t timeDigits = 0;
    uint8_t finalTimeDigits = 0;
};

PerfLogLine ParsePerfLogLine(std::string_view line);

// The input's last line when no newline ends it: it was cut while it was
// written. A perf line is then damaged (kNoNewline, unless it is damaged
// already), and so is a line cut inside the library's label ("I D002BB0/"),
// which may have been one. A line cut before its label names the library
// (inside the domain) cannot be told from another program's, and stays
// kOther.
PerfLogLine ParseLastLine(std::string_view line);

// A time that ends a line cannot be told from a whole one by itself: the
// clock's times have the same width for years, so a final time narrower
// than the widest time of the file before it was cut short, and the line
// becomes kMalformed (kNarrowTime). `widest` is the widest time of the file
// so far; the line's times widen it. Returns false for a line made damaged.
bool CheckFinalTime(PerfLogLine& line, unsigned& widest);

// The line, at most `limit` bytes of it, for a message.
std::string Quote(std::string_view line, size_t limit = 200);

// Reads a text form; false when it is not one.
bool ParseRecordText(std::string_view text, RecordText& record);

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_PERF_LOG_LINE_H
