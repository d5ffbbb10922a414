#include "profiler/PerfPointData.h"

#include <atomic>

#include "PerfPointerConfig.h"
#include "QELLog.h"

namespace QEL {
namespace {

std::atomic<uint32_t> nextRecordGroupId{0};

// Costs are wrapping differences of clock readings; their sum wraps too
// rather than overflowing.
int64_t WrappingAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

}  // namespace

std::string PerfPointRecord::GetKey() const {
    std::string key;
    key.reserve(module.size() + 1 + point.size());
    key.append(module).append(".").append(point);
    return key;
}

std::string PerfPointRecord::GetLogStr() const {
    std::string text;
    text.reserve(module.size() + point.size() + 64);
    text.append(module).append(",").append(point);
    if (type == PerfPointType::END) {
        text.append(" end");
    } else if (type == PerfPointType::START) {
        text.append(" start");
    }
    text.append(",time:").append(std::to_string(time));
    if (cost > 0) {
        text.append("~").append(std::to_string(startTime)).append(",cost:").append(std::to_string(cost));
    }
    return text;
}

void StepPerfStatRecord::PrintStatInfo(uint32_t schedulerId) const {
    for (const auto& [key, data] : statDataMap) {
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

PerfPointRecordGroup::PerfPointRecordGroup() : groupId(nextRecordGroupId.fetch_add(1)) {}

void PerfPointRecordGroup::AddRecord(const std::string& module, const std::string& point, PerfPointType type,
                                     uint64_t time) {
    records.push_back(std::make_shared<PerfPointRecord>(module, point, type, time));
    if (!PerfPointerConfig::Instance().perfTrace) {
        return;
    }
    const PerfPointRecord& record = *records.back();
    switch (type) {
        case PerfPointType::NORMAL:
            QEL_LOGI("%{public}u-%{public}u normal record: %{public}s", schedulerId, groupId,
                     record.GetLogStr().c_str());
            break;
        case PerfPointType::START:
            QEL_LOGI("%{public}u-%{public}u start record: %{public}s", schedulerId, groupId,
                     record.GetLogStr().c_str());
            break;
        case PerfPointType::END:
            QEL_LOGI("%{public}u-%{public}u end record: %{public}s", schedulerId, groupId, record.GetLogStr().c_str());
            break;
        default:
            break;
    }
}

void PerfPointRecordGroup::CalcDuration() {
    // Every END reported before precedes every new record, so reporting
    // them first keeps the order of a full walk.
    for (const size_t index : unpairedEnds_) {
        QEL_LOGE("not found startRecord for endRecord : %{public}s", records[index]->GetLogStr().c_str());
    }
    for (; pairedCount_ < records.size(); ++pairedCount_) {
        PerfPointRecord& record = *records[pairedCount_];
        if (record.type == PerfPointType::START) {
            openStarts_.insert_or_assign(record.GetKey(), pairedCount_);
        } else if (record.type == PerfPointType::END) {
            auto open = openStarts_.find(record.GetKey());
            if (open == openStarts_.end()) {
                QEL_LOGE("not found startRecord for endRecord : %{public}s", record.GetLogStr().c_str());
                unpairedEnds_.push_back(pairedCount_);
                continue;
            }
            const PerfPointRecord& start = *records[open->second];
            openStarts_.erase(open);
            record.startTime = start.time;
            record.cost = static_cast<int64_t>(record.time - start.time);
        }
    }
}

void PerfPointRecordGroup::Print() const {
    for (const auto& record : records) {
        QEL_LOGI("%{public}u-%{public}u %{public}s", schedulerId, groupId, record->GetLogStr().c_str());
    }
}

void PerfPointRecordGroup::StatRecord(PerfStatRecord& stat) {
    // Only records whose pairing is settled are folded, each exactly once.
    for (; foldedCount_ < pairedCount_; ++foldedCount_) {
        const PerfPointRecord& record = *records[foldedCount_];
        if (record.type != PerfPointType::END) {
            continue;
        }
        StatData& data = stat.Entry(record.GetKey());
        data.total = WrappingAdd(data.total, record.cost);
        data.callCount += 1;
        if (data.max < record.cost) {
            data.max = record.cost;
        }
    }
}

}  // namespace QEL
