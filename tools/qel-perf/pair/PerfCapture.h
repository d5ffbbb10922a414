// One log capture read line by line into what the perf lines say: per perf
// pointer (process id, schedulerId-groupId) and record key the paired spans, NORMAL
// points and unpaired ENDs, or, when the capture has only the statistics
// lines, the statistics as printed.
//
// Where a pointer's points come from:
// - trace lines (perfTrace): START and END pair through the library's own
//   record group (TracePairing);
// - Print lines (perfInfo): they carry the pairing already; each Print
//   block of a pointer lists every point held since it was created, so only
//   the points past those of the earlier blocks are taken. Each point is
//   matched by its text (without the span part) against the points taken,
//   position by position, so a line skipped as damaged (or dropped by the
//   log) shifts nothing: a later block's copy of it is taken in its place,
//   and the block's other points are counted once (PlacePrint);
// - a pointer with both is read from its trace lines and its Print lines
//   are left out;
// - the statistics lines of a pointer with neither give count, total, max
//   and average per key, as the last table of the pointer printed them
//   (StatTable).
// One PerfCapture is one capture: every file of one run, each begun with
// BeginCapture (which numbers the files; "capture" in the members below
// that take a number means such a file). A device log's lines name their
// process (PerfPointerId): every process numbers its pointers from 1, and
// its lines are kept apart from those of the others, while its lines in
// several files (a rotated log) join. Host lines name none: the host lines
// of a file are one process, apart from those of every other file.
//
// A damaged line (cut short, run into another, or not as the library
// writes it) is counted, never read: see PerfLogLine.
//
// An END without "~" in a Print line is unpaired when an Error line "not
// found startRecord" of its process (or a host Error line) showed its text
// form, else a span from the START the library paired it with (the last one
// open of its key), of cost 0 or, when the clock stepped back, below 0.
// Error lines carry no pointer ids: those that match no
// unpaired END of a pointer of their process are reported by key on their
// own, each text once per process.
//
// With pairing threads, trace STARTs and ENDs are paired on a PairingPool
// while lines are taken; the results are the same.
//
// A live capture that may run for hours is bounded (CaptureBounds): it keeps
// the first pointers, keys and texts up to its limits and counts the lines
// it leaves out (LeftOut).
//
// Thread-safety: one thread at a time.
#ifndef QEL_TOOLS_PERF_CAPTURE_H
#define QEL_TOOLS_PERF_CAPTURE_H

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pair/CaptureBounds.h"
#include "pair/PairingPool.h"
#include "pair/PerfKeyTable.h"
#include "pair/PerfPointerId.h"
#include "pair/PointSink.h"
#include "pair/TracePairing.h"
#include "read/PerfLogLine.h"

namespace QEL {
namespace perf {

struct StatEntry {
    std::string key;
    uint32_t callCount = 0;
    int64_t total = 0;
    int64_t max = 0;
    int64_t average = 0;
};

// What qel-perf runs with: parsing and pairing each cost a few times what
// reading does, so each runs on three workers beside the reader.
constexpr unsigned kParseThreads = 3;
constexpr unsigned kPairingThreads = 3;

enum class PointerSource { kTrace, kPrint, kStatistics };

// The word every output uses for where a pointer's figures came from.
const char* SourceName(PointerSource source);

// One perf pointer as the outputs show it.
struct PointerResult {
    uint32_t capture = 0;            // host lines: the capture they came from (from 1); 0 for device lines
    uint32_t pid = 0;                // device lines: the process; 0 for host lines
    std::vector<uint32_t> captures;  // every capture with lines of the pointer, ascending
    uint32_t ppId = 0;
    bool hasGroupId = false;  // statistics lines name only the pointer's id
    uint32_t groupId = 0;
    std::string desc;  // without the comma the library puts before each text
    uint32_t callCount = 0;
    PointerSource source = PointerSource::kStatistics;
    std::vector<KeyData> keys;     // kTrace, kPrint
    std::vector<StatEntry> stats;  // kStatistics
};

// One file read.
struct CaptureFile {
    std::string name;  // as given; "stdin" for standard input
    uint64_t skippedLines = 0;
};

struct CaptureResult {
    std::vector<CaptureFile> captures;    // capture k is captures[k - 1]
    std::vector<PointerResult> pointers;  // by first capture, process, ppId, then groupId
    std::vector<std::pair<std::string, uint64_t>> unattributedUnpairedEnds;  // by key
    uint64_t skippedLines = 0;
    std::string firstSkipped;    // "SOURCE:N: LINE (WHY)", at most 200 bytes of the line
    uint64_t negativeSpans = 0;  // of every pointer and key
    LeftOut leftOut;             // of a bounded capture; none otherwise
};

class PerfCapture {
public:
    // `keepTimes`: keep the times a timeline needs, not only durations.
    // `pairingThreads`: pair trace points on that many worker threads
    // (PairingPool) while lines are read, or as many as can be started;
    // 0 (or none started) pairs them in AddLine.
    // `sink`: hand the points to it as they are paired (PointSink) and keep
    // only their counts; it must outlive the capture.
    // `limits`: keep no more than that (CaptureBounds), pairing in AddLine
    // whatever `pairingThreads` says.
    explicit PerfCapture(bool keepTimes, unsigned pairingThreads = 0, PointSink* sink = nullptr,
                         const CaptureLimits* limits = nullptr);
    PerfCapture(const PerfCapture&) = delete;
    PerfCapture& operator=(const PerfCapture&) = delete;

    // Starts the next file of the capture, the lines of `name`; returns its
    // number (from 1). AddLine starts one named by its `source` when none is.
    uint32_t BeginCapture(std::string_view name);
    uint32_t currentCapture() const { return current_; }

    // `source` and `lineNumber` name the line in the skipped-lines report.
    // The line's final time is checked against the capture's earlier times
    // (CheckFinalTime).
    void AddLine(std::string_view line, std::string_view source, uint64_t lineNumber);
    // The same for a line parsed and checked already.
    void AddParsed(const PerfLogLine& parsed, std::string_view line, std::string_view source, uint64_t lineNumber);

    // For a reader that deals trace START and END points out to the pool
    // itself (null without pairing threads): it hands their chunks to the
    // pool and names each pointer they belong to through NoteTracePointer.
    PairingPool* pairingPool() { return pool_.get(); }
    void NoteTracePointer(const PerfPointerId& id);

    // Pairs the trace points that have come so far (without pairing
    // threads), for a sink that shows them while the capture goes on.
    void Flush();

    // Pairs what is left and hands over the result; call once.
    CaptureResult Finish();

    // Bounded: counts a perf line its reader let go unread, being longer
    // than kFollowLineBytes.
    void LeaveOutLongLine();

    // What a bounded capture has left out so far.
    LeftOut leftOut() const { return bounds_ != nullptr ? bounds_->leftOut() : LeftOut{}; }

private:
    struct Pointer {
        Pointer(const PerfPointerId& id, bool keepTimes, std::unordered_set<std::string>& unpairedTexts,
                CaptureBounds* bounds)
            : id(id), traceKeys(keepTimes), printKeys(keepTimes), pairing(traceKeys, unpairedTexts, 1 << 12, bounds) {}
        Pointer(const PerfPointerId& id, PointSink* sink, std::unordered_set<std::string>& unpairedTexts,
                CaptureBounds* bounds)
            : id(id),
              traceKeys(sink, id, PointOrigin::kTrace),
              printKeys(sink, id, PointOrigin::kPrint),
              pairing(traceKeys, unpairedTexts, 1 << 12, bounds) {}

        PerfPointerId id;
        KeyTable traceKeys;
        KeyTable printKeys;
        TracePairing pairing;
        bool hasTrace = false;
        bool hasPrint = false;
        std::vector<uint32_t> captures;  // with lines of the pointer
        // Per key, the time of the START open in the Print lines taken.
        std::unordered_map<std::string, uint64_t> printOpenStarts;
        // A hash of the text of each point taken from Print blocks, in the
        // pointer's order.
        std::vector<uint64_t> printTaken;
        size_t printPosition = 0;        // in printTaken, of the current block's next line
        uint64_t printLastTime = 0;      // of the point last taken after every other
        uint64_t printBlock = 0;         // the call header this block follows
        uint64_t printBlockSkipped = 0;  // skippedLines_ when the block began
        // Bounded: the keys whose lines are kept, and the last few of them
        // looked up, which a pointer's lines mostly take turns with.
        std::unordered_set<std::string> keptKeys;
        std::array<const std::string*, 8> recentKeys{};
        size_t nextRecentKey = 0;
    };

    // Where a Print line's point stands among those taken.
    enum class PrintPlace {
        kCounted,    // taken from an earlier block
        kLast,       // new, after every point taken
        kRecovered,  // new, before points taken: an earlier block lost its line
        kLeftOut,    // new, past the Print points a bounded capture remembers
    };

    // A perf pointer's statistics as its last table printed them. Each
    // table (PrintStatInfo mid-run, then the destructor) holds every figure
    // of the ones before, so a table printed again replaces the earlier
    // one, key by key. The header names the pointer's start time: a table
    // of another start time is of another pointer with the same ids (a
    // process restarted with its pid, or a host LOG that holds two runs),
    // whose figures add to these, as its trace and Print lines join the
    // pointer's; the earlier pointer's table is final then, so the tables
    // of the pointers before the current one are kept added up, in one.
    // Lines without a header (it was lost) are taken for a table printed
    // again.
    struct StatTable {
        bool hasHeader = false;
        uint64_t startTime = 0;
        uint32_t callCount = 0;
        std::vector<StatEntry> entries;  // in the order first printed
        size_t next = 0;                 // in entries, of the key a table printed again names next
    };

    // What the lines naming only the pointer's id (and process) say.
    struct PointerInfo {
        bool hasDesc = false;
        std::string desc;
        uint32_t callHeaders = 0;
        uint64_t block = 0;  // counts the call headers, to tell Print blocks apart
        // At most two: the earlier pointers' tables added up, then the
        // current pointer's.
        std::vector<StatTable> tables;
        std::vector<uint32_t> captures;
        bool descCut = false;  // bounded: cut to the limit
    };

    // The process (ProcessKey) and the pointer's first id, which is all some
    // lines name.
    using ProcessPointer = std::pair<uint64_t, uint32_t>;

    PerfPointerId IdOf(const PerfLogLine& line) const;
    uint64_t ProcessOf(const PerfLogLine& line) const;
    Pointer& FindPointer(const PerfPointerId& id);
    PointerInfo& FindInfo(const PerfLogLine& line);
    // Bounded: whether the pointer is kept or there is room for it, else
    // the line counted as left out; KeepsPointer then takes the room.
    bool RoomForPointer(const ProcessPointer& pointer);
    bool KeepsPointer(const ProcessPointer& pointer);
    // Bounded: whether the lines of the pointer and of its key are kept:
    // the pointer then, else null and the line counted as left out.
    // A new pointer takes its room only with the line kept.
    Pointer* KeptPointer(const PerfPointerId& id, std::string_view module, std::string_view point);
    bool IsMissingStart(uint64_t process, const std::string& text) const;
    void NoteMissingStart(uint64_t process, std::string_view text, bool host);
    void AddTrace(const PerfLogLine& line);
    // Bounded: false, the line counted as left out, when no more Print
    // points are remembered.
    bool RoomForPrintPoint();
    PrintPlace PlacePrint(Pointer& pointer, uint64_t point, uint64_t time);
    // False for a line found damaged only here (Damage::kCutSpan).
    bool AddPrint(const PerfLogLine& line);
    void NoteSkipped(std::string_view line, std::string_view source, uint64_t lineNumber, Damage damage);
    void SetDesc(PointerInfo& info, std::string_view desc);
    static void BeginStatTable(PointerInfo& info, uint64_t startTime, uint32_t callCount);
    static void AddStatTable(StatTable& into, StatTable&& table);
    void AddStatEntry(const PerfLogLine& line);

    bool keepTimes_;
    PointSink* sink_;
    std::unique_ptr<CaptureBounds> bounds_;  // null: keep everything
    std::set<ProcessPointer> keptPointers_;  // bounded
    std::string keyScratch_;
    std::unique_ptr<PairingPool> pool_;
    std::unordered_map<PerfPointerId, std::unique_ptr<Pointer>, PerfPointerIdHash> pointers_;
    Pointer* last_ = nullptr;
    std::map<ProcessPointer, PointerInfo> infos_;
    // By ProcessKey: the texts of the Error lines, and of the unpaired ENDs
    // of known pointers; the texts of every host Error line.
    std::unordered_map<uint64_t, std::unordered_set<std::string>> missingStartTexts_;
    std::unordered_map<uint64_t, std::unordered_set<std::string>> unpairedTexts_;
    std::unordered_set<std::string> hostMissingStartTexts_;
    std::vector<CaptureFile> captures_;
    uint32_t current_ = 0;
    unsigned widestTime_ = 0;  // of the current capture, for AddLine
    uint64_t skippedLines_ = 0;
    std::string firstSkipped_;
};

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_PERF_CAPTURE_H
