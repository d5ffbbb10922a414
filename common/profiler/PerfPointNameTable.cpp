#include "profiler/PerfPointNameTable.h"

#include <functional>
#include <utility>

namespace QEL {
namespace {

size_t PairHash(std::string_view module, std::string_view point) {
    const size_t first = std::hash<std::string_view>{}(module);
    const size_t second = std::hash<std::string_view>{}(point);
    return first ^ (second + 0x9e3779b97f4a7c15ull + (first << 6) + (first >> 2));
}

// Grows as push_back would, so that the push_back after it cannot fail.
template <typename T>
void RoomForOneMore(std::vector<T>& items) {
    if (items.size() == items.capacity()) {
        items.reserve(items.empty() ? 4 : items.size() * 2);
    }
}

}  // namespace

uint32_t PerfPointNameTable::InternSlow(std::string_view module, std::string_view point) {
    const size_t hash = PairHash(module, point);
    uint32_t id = Find(module, point, hash);
    if (id == kNone) {
        id = Add(module, point, hash);
    }
    if (last_ != kNone) {
        uint32_t(&next)[2] = pairs_[last_].next;
        next[1] = next[0];
        next[0] = id;
    }
    last_ = id;
    return id;
}

uint32_t PerfPointNameTable::Add(std::string_view module, std::string_view point, size_t hash) {
    // Everything that can fail comes first: a pair is either interned whole
    // or not at all, and a key id never points past the end of keys_.
    std::string text;
    text.reserve(module.size() + 1 + point.size());
    text.append(module).append(".").append(point);
    Pair pair{std::string(module), std::string(point), hash, 0, {kNone, kNone}};
    const auto id = static_cast<uint32_t>(pairs_.size());
    RoomForOneMore(pairs_);
    RoomForOneMore(keys_);
    std::vector<uint32_t> grown;
    // At most half full, so every probe ends at an empty slot.
    if (pairs_.size() * 2 + 2 > index_.size()) {
        grown.assign(index_.empty() ? 16 : index_.size() * 2, 0);
    }
    const auto [key, added] = keyIds_.try_emplace(text, static_cast<uint32_t>(keys_.size()));
    // Nothing below allocates.
    pair.key = key->second;
    if (added) {
        keys_.push_back(Key{std::move(text), 0, nullptr, 0, 0});
    }
    pairs_.push_back(std::move(pair));
    if (!grown.empty()) {
        index_.swap(grown);
        for (uint32_t existing = 0; existing < id; ++existing) {
            Place(existing);
        }
    }
    Place(id);
    return id;
}

uint32_t PerfPointNameTable::Find(std::string_view module, std::string_view point, size_t hash) const {
    if (index_.empty()) {
        return kNone;
    }
    const size_t mask = index_.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const uint32_t entry = index_[slot];
        if (entry == 0) {
            return kNone;
        }
        const Pair& pair = pairs_[entry - 1];
        if (pair.hash == hash && Equal(pair, module, point)) {
            return entry - 1;
        }
    }
}

void PerfPointNameTable::Place(uint32_t id) {
    const size_t mask = index_.size() - 1;
    size_t slot = pairs_[id].hash & mask;
    while (index_[slot] != 0) {
        slot = (slot + 1) & mask;
    }
    index_[slot] = id + 1;
}

}  // namespace QEL
