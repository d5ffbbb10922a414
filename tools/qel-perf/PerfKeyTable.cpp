#include "PerfKeyTable.h"

namespace QEL {
namespace perf {

KeyData& KeyTable::Find(std::string_view module, std::string_view point) {
    // Module "a.b" with point "c" and module "a" with point "b.c" both give "a.b.c" and share one
    // entry.
    scratch_.assign(module).append(".").append(point);
    return FindKey(true);
}

KeyData& KeyTable::FindKey(bool openInSink) {
    const auto found = index_.find(scratch_);
    if (found != index_.end()) {
        return keys_[found->second];
    }
    // The index holds positions because growth of keys_ moves the entries; for the same reason a
    // returned reference holds only until the next new key.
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
    if (sink_ != nullptr) {
        sink_->AddSpan(data.sinkKey, start, duration);
        return;
    }
    data.durations.push_back(duration);
    if (keepTimes_) {
        data.starts.push_back(start);
    }
}

void KeyTable::AddNormal(std::string_view module, std::string_view point, uint64_t time) {
    KeyData& data = Find(module, point);
    ++data.normalCount;
    if (sink_ != nullptr) {
        sink_->AddPoint(data.sinkKey, PointKind::kNormal, time);
    } else if (keepTimes_) {
        data.normalTimes.push_back(time);
    }
}

void KeyTable::AddUnpairedEnd(std::string_view module, std::string_view point, uint64_t time) {
    KeyData& data = Find(module, point);
    ++data.unpairedEndCount;
    if (sink_ != nullptr) {
        sink_->AddPoint(data.sinkKey, PointKind::kUnpairedEnd, time);
    } else if (keepTimes_) {
        data.unpairedEndTimes.push_back(time);
    }
}

template <typename T>
static void Append(std::vector<T>& into, std::vector<T>& from) {
    // An empty target takes over the whole buffer instead of copying it.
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
    into.normalCount += data.normalCount;
    into.unpairedEndCount += data.unpairedEndCount;
}

}  // namespace perf
}  // namespace QEL
