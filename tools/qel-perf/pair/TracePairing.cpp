#include "pair/TracePairing.h"

#include <limits>
#include <utility>

namespace QEL {
namespace perf {
namespace {

// A probe END at the largest time pairs with any open START with a non-zero
// cost or start time, so a paired probe never looks unpaired.
constexpr uint64_t kProbeTime = std::numeric_limits<uint64_t>::max();

// A paired END has its START's time and the difference; only a START and
// an END both at time 0, far from any real clock, would look unpaired.
template <typename Record>
bool IsPaired(const Record& end) {
    return end.startTime != 0 || end.cost != 0;
}

}  // namespace

TracePairing::TracePairing(KeyTable& keys, std::unordered_set<std::string>& unpairedTexts, size_t batchRecords,
                           CaptureBounds* bounds)
    : keys_(keys),
      unpairedTexts_(unpairedTexts),
      batchRecords_(batchRecords),
      bounds_(bounds),
      group_(std::make_unique<PerfPointRecordGroup>()) {}

void TracePairing::Add(std::string_view module, std::string_view point, PerfPointType type, uint64_t time) {
    const std::string moduleText(module);
    const std::string pointText(point);
    if (type == PerfPointType::END && !setAside_.empty()) {
        scratch_.assign(module).append(".").append(point);
        if (const auto aside = setAside_.find(scratch_); aside != setAside_.end()) {
            group_->AddRecord(aside->second.module, aside->second.point, PerfPointType::START, aside->second.time);
            ++setAsideAdded_;
            setAside_.erase(aside);
        }
    }
    group_->AddRecord(moduleText, pointText, type, time);
    if (type == PerfPointType::START) {
        scratch_.assign(module).append(".").append(point);
        auto found = startedKeys_.find(scratch_);
        if (found == startedKeys_.end()) {
            if (!setAside_.empty()) {
                setAside_.erase(scratch_);  // this START replaces the one set aside
            }
            startedKeys_.emplace(scratch_, LatestStart{moduleText, pointText});
        } else {
            found->second.module = moduleText;
            found->second.point = pointText;
            found->second.startedInBatch = true;
        }
    }
    if (NewRecords() >= batchRecords_) {
        PairBatch(false);
    }
}

size_t TracePairing::NewRecords() const {
    return group_->RecordCount() - carried_ - setAsideAdded_;
}

void TracePairing::Flush() {
    if (NewRecords() > 0) {
        PairBatch(false);
    }
}

void TracePairing::Finish() {
    if (NewRecords() > 0) {
        PairBatch(true);
    }
    setAside_.clear();
}

void TracePairing::PairBatch(bool last) {
    group_->CalcDuration();
    const size_t count = group_->RecordCount();
    for (size_t i = carried_; i < count; ++i) {
        const auto& record = group_->RecordAt(i);
        if (record.type != PerfPointType::END) {
            continue;
        }
        if (IsPaired(record)) {
            keys_.AddSpan(record.module, record.point, record.startTime, record.cost);
        } else {
            keys_.AddUnpairedEnd(record.module, record.point, record.time);
            if (bounds_ == nullptr) {
                unpairedTexts_.insert(record.GetLogStr());
            } else if (!bounds_->KeepText(TextKind::kUnpairedEnd, unpairedTexts_, record.GetLogStr())) {
                ++bounds_->leftOut().unpairedTexts;
            }
        }
    }
    if (last) {
        group_ = std::make_unique<PerfPointRecordGroup>();
        carried_ = 0;
        setAsideAdded_ = 0;
        startedKeys_.clear();
        setAside_.clear();
        return;
    }

    for (const auto& [key, start] : startedKeys_) {
        group_->AddRecord(start.module, start.point, PerfPointType::END, kProbeTime);
    }
    group_->CalcDuration();
    auto next = std::make_unique<PerfPointRecordGroup>();
    std::unordered_map<std::string, LatestStart> stillOpen;
    auto probed = startedKeys_.begin();
    for (size_t i = count; i < group_->RecordCount(); ++i, ++probed) {
        const auto& probe = group_->RecordAt(i);
        if (!IsPaired(probe)) {
            continue;
        }
        if (probed->second.startedInBatch) {
            next->AddRecord(probe.module, probe.point, PerfPointType::START, probe.startTime);
            probed->second.startedInBatch = false;
            stillOpen.emplace(probed->first, std::move(probed->second));
        } else {
            setAside_.emplace(probed->first, SetAsideStart{std::move(probed->second.module),
                                                           std::move(probed->second.point), probe.startTime});
        }
    }
    group_ = std::move(next);
    carried_ = group_->RecordCount();
    setAsideAdded_ = 0;
    startedKeys_ = std::move(stillOpen);
}

}  // namespace perf
}  // namespace QEL
