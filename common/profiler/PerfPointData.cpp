/*
 * Pairs the START and END points of a record group, folds the resulting costs into per-key
 * statistics, and formats points and statistics for the log. CalcDuration links each END to its
 * START and must run before StatRecord, which folds only records whose pairing is settled. Print,
 * RecordAt and the error lines work out a span from that link whenever they need it, so no cost is
 * stored with a point. Counts of paired, reserved and folded records let each step resume where
 * its previous call stopped.
 */
#include "profiler/PerfPointData.h"

#include <atomic>
#include <charconv>
#include <string_view>

#include "PerfPointerConfig.h"
#include "QELLog.h"

namespace QEL {
namespace {

// Atomic, so that groups created on different threads draw different ids.
std::atomic<uint32_t> nextRecordGroupId{0};
std::atomic<uint64_t> nextStatSerial{1};

// Costs are wrapping differences of clock readings; their sum wraps too
// rather than overflowing.
int64_t WrappingAdd(int64_t a, int64_t b) {
    // Adding as unsigned is what makes wrapping defined; signed overflow would be undefined
    // behaviour. The largest int64_t plus 1 becomes the smallest.
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

template <typename Number>
void AppendNumber(std::string& text, Number value) {
    // The longest 64-bit value takes 20 characters, sign included, so to_chars cannot run out of
    // room. It writes no terminating NUL, hence the append by range.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof(digits), value);
    text.append(digits, result.ptr);
}

// The one text form of a point, for records and for the group's lines.
std::string LogStr(std::string_view module, std::string_view point, PerfPointType type, uint64_t time,
                   uint64_t startTime, int64_t cost) {
    std::string text;
    text.reserve(module.size() + point.size() + 64);
    text.append(module).append(",").append(point);
    if (type == PerfPointType::END) {
        text.append(" end");
    } else if (type == PerfPointType::START) {
        text.append(" start");
    }
    text.append(",time:");
    AppendNumber(text, time);
    // A zero or negative cost leaves the span out. Module m, point p, an END at 150 and its START
    // at 100 give "m,p end,time:150~100,cost:50".
    if (cost > 0) {
        text.append("~");
        AppendNumber(text, startTime);
        text.append(",cost:");
        AppendNumber(text, cost);
    }
    return text;
}

}  // namespace

// The key does not tell apart names that contain dots: "a.b" with "c" and "a" with "b.c" both give
// "a.b.c".
std::string PerfPointRecord::GetKey() const {
    std::string key;
    key.reserve(module.size() + 1 + point.size());
    key.append(module).append(".").append(point);
    return key;
}

std::string PerfPointRecord::GetLogStr() const {
    return LogStr(module, point, type, time, startTime, cost);
}

void StepPerfStatRecord::PrintStatInfo(uint32_t schedulerId) const {
    for (const auto& [key, data] : statDataMap) {
        // ReserveStat can create entries that no fold has reached. Skipping them also keeps the
        // division below from dividing by zero.
        if (data.callCount == 0) {
            continue;
        }
        const int64_t average = data.total / static_cast<int64_t>(data.callCount);
        QEL_LOGI(
            "scheduler{%{public}u}, %{public}-25s callCount: %{public}-5u total: %{public}-5ld max: "
            "%{public}-5lu ave: %{public}-5ld",
            schedulerId, key.c_str(), data.callCount, static_cast<long>(data.total),
            static_cast<unsigned long>(data.max), static_cast<long>(average));
    }
}

// The serial lets a group recognise a different record even at the address of a destroyed one.
// Relaxed order is enough, because only uniqueness matters.
PerfStatRecord::PerfStatRecord() : serial_(nextStatSerial.fetch_add(1, std::memory_order_relaxed)) {}

PerfPointRecordGroup::PerfPointRecordGroup() : groupId(nextRecordGroupId.fetch_add(1)) {}

void PerfPointRecordGroup::AddRecord(Traced, std::string_view module, std::string_view point, PerfPointType type,
                                     uint64_t time) const {
    // A new point is not paired yet: its text never has the span part.
    switch (type) {
        case PerfPointType::NORMAL:
            QEL_LOGI("%{public}u-%{public}u normal record: %{public}s", schedulerId, groupId,
                     LogStr(module, point, type, time, 0, 0).c_str());
            break;
        case PerfPointType::START:
            QEL_LOGI("%{public}u-%{public}u start record: %{public}s", schedulerId, groupId,
                     LogStr(module, point, type, time, 0, 0).c_str());
            break;
        case PerfPointType::END:
            QEL_LOGI("%{public}u-%{public}u end record: %{public}s", schedulerId, groupId,
                     LogStr(module, point, type, time, 0, 0).c_str());
            break;
        default:
            break;
    }
}

// Pairs the records added since the last call. The open START lives in the key, so an END can
// match a START from an earlier call. If an allocation fails, the pairing state is put back and
// the exception passed on, so the call can be repeated.
void PerfPointRecordGroup::CalcDuration() {
    const size_t count = points_.Size();
    const size_t firstNew = pairedCount_;
    const size_t reported = unpairedEnds_.size();
    const uint64_t pass = ++pass_;
    try {
        for (size_t index = firstNew; index < count; ++index) {
            const PerfPointStore::Point point = points_.At(index);
            if (point.type != PerfPointType::START && point.type != PerfPointType::END) {
                continue;
            }
            PerfPointNameTable::Key& key = names_.KeyOf(point.pair);
            // Saves the open START only at a key's first use in this pass, so the rollback need
            // not copy every key beforehand.
            if (key.savedPass != pass) {
                key.savedPass = pass;
                key.savedOpenStart = key.openStart;
            }
            if (point.type == PerfPointType::START) {
                // Stored as index plus 1, so that 0 can mean no open START. A second START before
                // an END replaces the first, which then stays unpaired.
                key.openStart = index + 1;
            } else if (key.openStart == 0) {
                unpairedEnds_.push_back(index);
            } else {
                // The link is the distance back to the START. A START at index 2 sets openStart to
                // 3; an END at index 5 then gets 5 + 1 - 3 = 3, and 5 - 3 leads back to 2.
                points_.SetLink(index, index + 1 - key.openStart);
                key.openStart = 0;
            }
        }
    } catch (...) {
        // Undone point by point, which allocates nothing: the links set,
        // the open STARTs and the ENDs found without one.
        for (size_t index = firstNew; index < count; ++index) {
            const PerfPointStore::Point point = points_.At(index);
            if (point.type != PerfPointType::START && point.type != PerfPointType::END) {
                continue;
            }
            PerfPointNameTable::Key& key = names_.KeyOf(point.pair);
            // A key the failed pass never reached carries an older pass number and keeps its open
            // START.
            if (key.savedPass == pass) {
                key.openStart = key.savedOpenStart;
            }
            if (point.link != 0) {
                points_.SetLink(index, 0);
            }
        }
        unpairedEnds_.resize(reported);
        throw;
    }
    // Advanced only once the whole loop has succeeded; after a failure the next call starts again
    // from the same record.
    pairedCount_ = count;
    // The ENDs are held in record order, those of earlier calls first, so
    // this is the order of a walk over every record; one statement writes
    // them all, so every such line names the same source line.
    for (const size_t index : unpairedEnds_) {
        QEL_LOGE("not found startRecord for endRecord : %{public}s", LogStrAt(index).c_str());
    }
}

void PerfPointRecordGroup::Print() const {
    const size_t count = points_.Size();
    for (size_t index = 0; index < count; ++index) {
        QEL_LOGI("%{public}u-%{public}u %{public}s", schedulerId, groupId, LogStrAt(index).c_str());
    }
}

// Covers every point held, paired or not, so that a later StatRecord with the same record finds
// these entries already made.
void PerfPointRecordGroup::ReserveStat(PerfStatRecord& stat) {
    ReserveStat(stat, points_.Size());
}

void PerfPointRecordGroup::ReserveStat(PerfStatRecord& stat, size_t end) {
    // The cached entry pointers belong to the previous record, so all are dropped before any is
    // used with this one.
    if (stat.Serial() != statSerial_) {
        for (PerfPointNameTable::Key& key : names_.Keys()) {
            key.stat = nullptr;
        }
        statSerial_ = stat.Serial();
        reservedCount_ = 0;
    }
    // Every END before `end` not folded yet, paired or not: an entry made
    // here that no fold reaches stays empty and prints nothing.
    const size_t begin = reservedCount_ > foldedCount_ ? reservedCount_ : foldedCount_;
    // With 10 records reserved, 4 folded and an end of 12, only indexes 10 and 11 are visited.
    for (size_t index = begin; index < end; ++index) {
        const PerfPointStore::Point point = points_.At(index);
        if (point.type != PerfPointType::END) {
            continue;
        }
        PerfPointNameTable::Key& key = names_.KeyOf(point.pair);
        // The address is kept across later Entry calls, so this relies on entries staying in place
        // as others are added.
        if (key.stat == nullptr) {
            key.stat = &stat.Entry(key.text);
        }
    }
    // Never lowered: StatRecord may pass a smaller end than an earlier reservation covered.
    if (end > reservedCount_) {
        reservedCount_ = end;
    }
}

void PerfPointRecordGroup::StatRecord(PerfStatRecord& stat) {
    // The entries are made first, so the fold itself cannot fail half-way.
    ReserveStat(stat, pairedCount_);
    // Only records whose pairing is settled are folded, each exactly once.
    for (; foldedCount_ < pairedCount_; ++foldedCount_) {
        const PerfPointStore::Point point = points_.At(foldedCount_);
        if (point.type != PerfPointType::END) {
            continue;
        }
        // An END without a START has cost 0 but still counts as a call, which lowers the average.
        const int64_t cost = SpanOf(foldedCount_, point).cost;
        StatData& data = *names_.KeyOf(point.pair).stat;
        data.total = WrappingAdd(data.total, cost);
        data.callCount += 1;
        if (data.max < cost) {
            data.max = cost;
        }
    }
}

// An index past the end gives an empty NORMAL record with time 0 instead of failing.
PerfPointRecord PerfPointRecordGroup::RecordAt(size_t index) const {
    if (index >= points_.Size()) {
        return PerfPointRecord(std::string(), std::string(), PerfPointType::NORMAL, 0);
    }
    const PerfPointStore::Point point = points_.At(index);
    const PerfPointNameTable::Pair& pair = names_.PairAt(point.pair);
    PerfPointRecord record(pair.module, pair.point, point.type, point.time);
    const Span span = SpanOf(index, point);
    record.startTime = span.startTime;
    record.cost = span.cost;
    return record;
}

PerfPointRecordGroup::Span PerfPointRecordGroup::SpanOf(size_t index, const PerfPointStore::Point& point) const {
    if (point.link == 0) {
        return {};
    }
    const uint64_t startTime = points_.TimeAt(index - point.link);
    // The unsigned difference is read as signed, so an END at 150 linked to a START at 200 costs
    // -50.
    return {startTime, static_cast<int64_t>(point.time - startTime)};
}

std::string PerfPointRecordGroup::LogStrAt(size_t index) const {
    const PerfPointStore::Point point = points_.At(index);
    const PerfPointNameTable::Pair& pair = names_.PairAt(point.pair);
    const Span span = SpanOf(index, point);
    return LogStr(pair.module, pair.point, point.type, point.time, span.startTime, span.cost);
}

}  // namespace QEL
