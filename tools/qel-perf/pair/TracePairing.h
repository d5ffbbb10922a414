// Pairs the START and END points of one perf pointer's trace lines with the
// library's own record group, so they pair exactly as the library pairs
// them (one open START per key, a new START replaces the open one, an END
// with no open START stays unpaired).
//
// The group keeps every record it is given, so records go into one group a
// batch at a time. After a batch is paired, the START each key still has
// open is asked of the group itself (a probe END per key) and carried into
// the next batch's group: an END's pairing depends only on the STARTs open
// before it, so the results are those of one group holding everything,
// while memory stays that of one batch plus the kept durations. A batch
// small enough to stay in the cache pairs faster than a large one.
//
// A START that stays open through a whole batch with no other point of its
// key is set aside rather than carried again and again (a log that names
// new keys all along leaves ever more of them open): it goes into the group
// only right before the next END of its key, and a new START of the key
// replaces it. A key's points pair as before, and each batch ends where it
// did, so spans reach `keys` in the same order.
//
// Thread-safety: one thread at a time.
#ifndef QEL_TOOLS_TRACE_PAIRING_H
#define QEL_TOOLS_TRACE_PAIRING_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "pair/CaptureBounds.h"
#include "pair/PerfKeyTable.h"
#include "profiler/PerfPointData.h"

namespace QEL {
namespace perf {

class TracePairing {
public:
    // Paired spans and unpaired ENDs go to `keys`; the text forms of the
    // unpaired ENDs, as the library's Error lines show them, to
    // `unpairedTexts`, as far as `bounds` (if any) keeps them. All must
    // outlive the pairing.
    TracePairing(KeyTable& keys, std::unordered_set<std::string>& unpairedTexts, size_t batchRecords = 1 << 12,
                 CaptureBounds* bounds = nullptr);
    TracePairing(const TracePairing&) = delete;
    TracePairing& operator=(const TracePairing&) = delete;

    // A START or END point, in the order of the log.
    void Add(std::string_view module, std::string_view point, PerfPointType type, uint64_t time);

    // Pairs what has come so far, keeping open STARTs open: a live view
    // sees each span soon after its END.
    void Flush();

    // Pairs what is left; STARTs still open stay unpaired.
    void Finish();

private:
    struct LatestStart {
        std::string module;
        std::string point;
        bool startedInBatch = true;  // false: carried into the batch, no START of it since
    };
    struct SetAsideStart {
        std::string module;
        std::string point;
        uint64_t time;
    };

    // Records of group_ past the carried STARTs and those set aside.
    size_t NewRecords() const;
    void PairBatch(bool last);

    KeyTable& keys_;
    std::unordered_set<std::string>& unpairedTexts_;
    const size_t batchRecords_;
    CaptureBounds* const bounds_;
    std::unique_ptr<PerfPointRecordGroup> group_;
    size_t carried_ = 0;        // the first records of group_: STARTs carried over from the batch before
    size_t setAsideAdded_ = 0;  // records of group_ that are STARTs set aside, put back
    // Per key with a START in this batch, or carried into it: the names of
    // its latest START.
    std::unordered_map<std::string, LatestStart> startedKeys_;
    // Per key: the START open since before this batch, set aside.
    std::unordered_map<std::string, SetAsideStart> setAside_;
    std::string scratch_;
};

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_TRACE_PAIRING_H
