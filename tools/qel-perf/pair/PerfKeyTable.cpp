#include "pair/PerfKeyTable.h"

namespace QEL {
namespace perf {
namespace {

// Points of one key handed to a sink at a time.
constexpr size_t kSinkBatch = 1024;

}  // namespace

KeyData& KeyTable::Find(std::string_view module, std::string_view point) {
    scratch_.assign(module).append(".").append(point);
    return FindKey(true);
}

KeyData& KeyTable::FindKey(bool openInSink) {
    const auto found = index_.find(scratch_);
    if (found != index_.end()) {
        return keys_[found->second];
    }
    index_.emplace(scratch_, keys_.size());
    keys_.emplace_back();
    keys_.back().key = scratch_;
    if (sink_ != nullptr && openInSink) {
        keys_.back().sinkKey = sink_->OpenKey(pointer_, origin_, scratch_);
    }
    return keys_.back();
}

void KeyTable::AddSpan(std::string_view module, std::string_view point, uint64_t start, int64_t duration) {
    KeyData& data = Find(module, point);
    data.durations.push_back(duration);
    data.negativeSpans += duration < 0 ? 1 : 0;
    if (keepTimes_ || sink_ != nullptr) {
        data.starts.push_back(start);
    }
    if (sink_ != nullptr && data.durations.size() >= kSinkBatch) {
        FlushKey(data);
    }
}

void KeyTable::AddNormal(std::string_view module, std::string_view point, uint64_t time) {
    KeyData& data = Find(module, point);
    ++data.normalCount;
    if (keepTimes_ || sink_ != nullptr) {
        data.normalTimes.push_back(time);
    }
    if (sink_ != nullptr && data.normalTimes.size() >= kSinkBatch) {
        FlushKey(data);
    }
}

void KeyTable::AddUnpairedEnd(std::string_view module, std::string_view point, uint64_t time) {
    KeyData& data = Find(module, point);
    ++data.unpairedEndCount;
    if (keepTimes_ || sink_ != nullptr) {
        data.unpairedEndTimes.push_back(time);
    }
    if (sink_ != nullptr && data.unpairedEndTimes.size() >= kSinkBatch) {
        FlushKey(data);
    }
}

void KeyTable::FlushKey(KeyData& data) {
    if (!data.durations.empty()) {
        sink_->AddSpans(data.sinkKey, data.starts.data(), data.durations.data(), data.durations.size());
        data.durations.clear();
        data.starts.clear();
    }
    if (!data.normalTimes.empty()) {
        sink_->AddPoints(data.sinkKey, PointKind::kNormal, data.normalTimes.data(), data.normalTimes.size());
        data.normalTimes.clear();
    }
    if (!data.unpairedEndTimes.empty()) {
        sink_->AddPoints(data.sinkKey, PointKind::kUnpairedEnd, data.unpairedEndTimes.data(),
                         data.unpairedEndTimes.size());
        data.unpairedEndTimes.clear();
    }
}

void KeyTable::FlushSink() {
    if (sink_ == nullptr) {
        return;
    }
    for (KeyData& data : keys_) {
        FlushKey(data);
    }
}

template <typename T>
static void Append(std::vector<T>& into, std::vector<T>& from) {
    if (into.empty()) {
        into.swap(from);
    } else {
        into.insert(into.end(), from.begin(), from.end());
    }
}

void KeyTable::Merge(KeyData&& data) {
    scratch_ = data.key;
    // The table that made `data` has opened its key in the sink already.
    KeyData& into = FindKey(false);
    Append(into.durations, data.durations);
    Append(into.starts, data.starts);
    Append(into.normalTimes, data.normalTimes);
    Append(into.unpairedEndTimes, data.unpairedEndTimes);
    into.negativeSpans += data.negativeSpans;
    into.normalCount += data.normalCount;
    into.unpairedEndCount += data.unpairedEndCount;
}

}  // namespace perf
}  // namespace QEL
