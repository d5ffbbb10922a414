#include "PerfKeyTable.h"

namespace QEL {
namespace perf {

KeyData& KeyTable::Find(std::string_view module, std::string_view point) {
    scratch_.assign(module).append(".").append(point);
    return FindKey();
}

KeyData& KeyTable::FindKey() {
    const auto found = index_.find(scratch_);
    if (found != index_.end()) {
        return keys_[found->second];
    }
    index_.emplace(scratch_, keys_.size());
    keys_.emplace_back();
    keys_.back().key = scratch_;
    return keys_.back();
}

void KeyTable::AddSpan(std::string_view module, std::string_view point, uint64_t start, int64_t duration) {
    KeyData& data = Find(module, point);
    data.durations.push_back(duration);
    data.negativeSpans += duration < 0 ? 1 : 0;
    if (keepTimes_) {
        data.starts.push_back(start);
    }
}

void KeyTable::AddNormal(std::string_view module, std::string_view point, uint64_t time) {
    KeyData& data = Find(module, point);
    ++data.normalCount;
    if (keepTimes_) {
        data.normalTimes.push_back(time);
    }
}

void KeyTable::AddUnpairedEnd(std::string_view module, std::string_view point, uint64_t time) {
    KeyData& data = Find(module, point);
    ++data.unpairedEndCount;
    if (keepTimes_) {
        data.unpairedEndTimes.push_back(time);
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
    KeyData& into = FindKey();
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
