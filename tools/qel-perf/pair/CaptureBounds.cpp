#include "pair/CaptureBounds.h"

#include <utility>

namespace QEL {
namespace perf {
namespace {

// A set's node, bucket and the string's own block, about.
constexpr size_t kTextUpkeep = 64;

size_t TextBytes(size_t size, unsigned copies) {
    return (size + kTextUpkeep) * copies;
}

}  // namespace

bool CaptureBounds::RoomForKey(size_t nameBytes) const {
    return keys_ < limits().keys && nameBytes <= limits().keyNameBytes - keyNameBytes_;
}

void CaptureBounds::TakeKey(size_t nameBytes) {
    ++keys_;
    keyNameBytes_ += nameBytes;
}

bool CaptureBounds::RoomForText(TextKind kind, size_t size, unsigned copies) {
    const int at = static_cast<int>(kind);
    textsFull_[at] = textsFull_[at] || TextBytes(size, copies) > limits().textBytes - textBytes_[at];
    return !textsFull_[at];
}

void CaptureBounds::TakeText(TextKind kind, size_t size, unsigned copies) {
    textBytes_[static_cast<int>(kind)] += TextBytes(size, copies);
}

bool CaptureBounds::KeepText(TextKind kind, std::unordered_set<std::string>& texts, std::string text) {
    if (texts.count(text) != 0) {
        return true;
    }
    if (!RoomForText(kind, text.size())) {
        return false;
    }
    const size_t size = text.size();
    texts.insert(std::move(text));
    TakeText(kind, size);
    return true;
}

}  // namespace perf
}  // namespace QEL
