// What qel-perf keeps of the points of one record key, and the per-pointer
// table of keys.
//
// Only what the outputs need is kept: 8 bytes a paired span for the
// percentiles, and, when a timeline is asked for, 8 more for the span's
// start and the times of NORMAL points and unpaired ENDs. With a PointSink
// the points go to it in batches of a key, and only the counts of NORMAL
// points and unpaired ENDs stay once FlushSink has handed over the rest.
#ifndef QEL_TOOLS_PERF_KEY_TABLE_H
#define QEL_TOOLS_PERF_KEY_TABLE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pair/PerfPointerId.h"
#include "pair/PointSink.h"

namespace QEL {
namespace perf {

struct KeyData {
    std::string key;                         // module "." point, as the library keys it
    std::vector<int64_t> durations;          // one per paired span, in microseconds
    std::vector<uint64_t> starts;            // the span starts, parallel to durations (timeline only)
    uint64_t negativeSpans = 0;              // durations below 0: the wall clock stepped back
    uint64_t normalCount = 0;                // NORMAL points
    std::vector<uint64_t> normalTimes;       // timeline only
    uint64_t unpairedEndCount = 0;           // ENDs with no open START
    std::vector<uint64_t> unpairedEndTimes;  // timeline only
    uint32_t sinkKey = 0;                    // the sink's handle, with a sink
};

// Keys in order of first appearance.
class KeyTable {
public:
    explicit KeyTable(bool keepTimes) : keepTimes_(keepTimes) {}
    // The points of `pointer` from lines of `origin` go to `sink`, which
    // must outlive the table.
    KeyTable(PointSink* sink, const PerfPointerId& pointer, PointOrigin origin)
        : keepTimes_(false), sink_(sink), pointer_(pointer), origin_(origin) {}
    KeyTable(const KeyTable&) = delete;
    KeyTable& operator=(const KeyTable&) = delete;
    KeyTable(KeyTable&&) = default;
    KeyTable& operator=(KeyTable&&) = default;

    void AddSpan(std::string_view module, std::string_view point, uint64_t start, int64_t duration);
    void AddNormal(std::string_view module, std::string_view point, uint64_t time);
    void AddUnpairedEnd(std::string_view module, std::string_view point, uint64_t time);
    // Appends what `data` holds to the entry of its key.
    void Merge(KeyData&& data);
    // Hands the points still held to the sink, if any.
    void FlushSink();

    bool empty() const { return keys_.empty(); }
    std::vector<KeyData>& keys() { return keys_; }
    const std::vector<KeyData>& keys() const { return keys_; }

private:
    KeyData& Find(std::string_view module, std::string_view point);
    KeyData& FindKey(bool openInSink);  // of the key in scratch_
    void FlushKey(KeyData& data);

    bool keepTimes_;
    PointSink* sink_ = nullptr;
    PerfPointerId pointer_;
    PointOrigin origin_ = PointOrigin::kTrace;
    std::unordered_map<std::string, size_t> index_;
    std::vector<KeyData> keys_;
    std::string scratch_;  // the key being looked up, reused to save an allocation a point
};

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_PERF_KEY_TABLE_H
