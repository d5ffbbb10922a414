// What a perf pointer records: one marked point (PerfPointRecord), every
// point of one perf pointer (PerfPointRecordGroup) and the per-key
// statistics (StatData, StepPerfStatRecord, PerfStatRecord).
//
// The group keeps every point for its owner's life, so Print can show the
// whole run and a START marked in one call can be closed in a later one.
// Points are held compactly (PerfPointStore: 4 bytes a point, in blocks
// that never move) with their names interned once per group
// (PerfPointNameTable); the text of a point is built only when a line
// shows it. The group keeps how far pairing and folding got between calls,
// so each FinishOneCall pairs and folds only the points marked since the
// last one, with the same results and Error lines as a walk over all of
// them.
//
// Thread-safety: one thread at a time per group or table; distinct objects
// may be used concurrently. Group ids come from a process-wide atomic
// counter.
#ifndef QEL_COMMON_PROFILER_PERF_POINT_DATA_H
#define QEL_COMMON_PROFILER_PERF_POINT_DATA_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "PerfPointType.h"
#include "PerfPointerConfig.h"
#include "profiler/PerfPointNameTable.h"
#include "profiler/PerfPointStore.h"

namespace QEL {

// One point with its names and pairing, made when asked: the group keeps
// its points in a compact form and builds a record on request (RecordAt).
class PerfPointRecord {
public:
    PerfPointRecord(const std::string& module, const std::string& point, PerfPointType type, uint64_t time)
        : module(module), point(point), type(type), time(time) {}

    // module "." point: records of one key pair with each other and share
    // one statistics entry.
    std::string GetKey() const;

    // The text every log line about the record shows, e.g.
    // "mod,step end,time:870~120,cost:750".
    std::string GetLogStr() const;

    std::string module;
    std::string point;
    PerfPointType type;
    uint64_t time;           // microseconds since the epoch
    uint64_t startTime = 0;  // an END's matched START time, once paired
    int64_t cost = 0;        // time - startTime, wrapping; negative if the clock stepped back
};

struct StatData {
    int64_t max = 0;
    int64_t total = 0;
    uint32_t callCount = 0;
};

class StepPerfStatRecord {
public:
    StepPerfStatRecord() = default;
    StepPerfStatRecord(const StepPerfStatRecord&) = delete;
    StepPerfStatRecord& operator=(const StepPerfStatRecord&) = delete;

    // One Info line per entry that counted a call, in the map's order.
    void PrintStatInfo(uint32_t schedulerId) const;

    std::unordered_map<std::string, StatData> statDataMap;
};

class PerfStatRecord {
public:
    PerfStatRecord();
    PerfStatRecord(const PerfStatRecord&) = delete;
    PerfStatRecord& operator=(const PerfStatRecord&) = delete;

    void PrintStatInfo(uint32_t schedulerId) const { stepStatRecord.PrintStatInfo(schedulerId); }

    // The entry of `key`, made with all fields 0 on first use. Entries are
    // never removed: a group folding into the table keeps pointers to them.
    StatData& Entry(const std::string& key) { return stepStatRecord.statDataMap[key]; }

    // Tells tables apart even when one is made where another one was.
    uint64_t Serial() const { return serial_; }

    StepPerfStatRecord stepStatRecord;

private:
    uint64_t serial_;
};

class PerfPointRecordGroup {
public:
    PerfPointRecordGroup();
    PerfPointRecordGroup(const PerfPointRecordGroup&) = delete;
    PerfPointRecordGroup& operator=(const PerfPointRecordGroup&) = delete;

    // AddRecord for the usual point, with no call: a name pair marked lately,
    // room in the current block, an entry that holds the point, perfTrace
    // off. Returns false, with the records as they were, for any other.
    bool TryAddRecord(std::string_view module, std::string_view point, PerfPointType type, uint64_t time) {
        if (PerfPointerConfig::Instance().perfTrace) {
            return false;
        }
        const uint32_t pair = names_.FindRecent(module, point);
        return pair != PerfPointNameTable::kNone && points_.TryAppend(pair, type, time);
    }

    // Appends the point; with perfTrace on, logs it.
    void AddRecord(std::string_view module, std::string_view point, PerfPointType type, uint64_t time) {
        points_.Append(names_.Intern(module, point), type, time);
        if (PerfPointerConfig::Instance().perfTrace) {
            AddRecord(Traced{}, module, point, type, time);
        }
    }

    // Pairs each END with the latest open START of its key before it, and
    // reports every END that has none (again at every call). Either the
    // pass finishes or it throws std::bad_alloc with the pairing as before.
    void CalcDuration();

    // Logs every record held.
    void Print() const;

    // Folds the ENDs paired since the last call into `stat`. Either it
    // folds them all or it throws std::bad_alloc having folded none.
    void StatRecord(PerfStatRecord& stat);

    // Makes the entries of `stat` that folding the records held now will
    // need, so that a StatRecord after it (and after CalcDuration) does not
    // allocate. Entries made stay empty until something is folded in.
    void ReserveStat(PerfStatRecord& stat);

    // The number of records held.
    size_t RecordCount() const { return points_.Size(); }

    // The record at `index` (in marking order) as it stands now: its names,
    // type and time, and for an END paired so far its START's time and its
    // cost. Built on each call, in constant time; an `index` from
    // RecordCount() on gives an empty NORMAL record at time 0.
    PerfPointRecord RecordAt(size_t index) const;

    uint32_t schedulerId = 0;
    uint32_t groupId;

private:
    struct Traced {};

    // Writes the trace line of a point just added. It shares the public
    // operation's name because a line names the function that wrote it.
    void AddRecord(Traced, std::string_view module, std::string_view point, PerfPointType type, uint64_t time) const;

    // An END's pairing: its START's time and its cost; zeros for a point
    // that is not a paired END.
    struct Span {
        uint64_t startTime = 0;
        int64_t cost = 0;
    };
    Span SpanOf(size_t index, const PerfPointStore::Point& point) const;

    // The text form of the record at `index`.
    std::string LogStrAt(size_t index) const;

    void ReserveStat(PerfStatRecord& stat, size_t end);

    PerfPointNameTable names_;
    PerfPointStore points_;
    // The pairing of an END depends only on the records before it, so the
    // state left after the last record paired is what a walk from the first
    // record would have reached there.
    std::vector<size_t> unpairedEnds_;  // indices, in record order
    size_t pairedCount_ = 0;
    size_t foldedCount_ = 0;
    uint64_t pass_ = 0;         // pairing passes begun, to undo one that fails
    size_t reservedCount_ = 0;  // the records whose ENDs have their entries in that table
    uint64_t statSerial_ = 0;   // the table the keys' cached entries point into
};

}  // namespace QEL

#endif  // QEL_COMMON_PROFILER_PERF_POINT_DATA_H
