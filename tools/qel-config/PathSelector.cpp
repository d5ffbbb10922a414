/*
 * Follows a path one piece at a time, moving a pointer from the root to a member or element until
 * the pieces run out or one finds nothing. The result points into the root value, so it is usable
 * only while that value lives unchanged.
 */
#include "PathSelector.h"

#include <limits>

namespace QEL {
namespace configtool {
namespace {

// The element a decimal piece names in `array`; null for any other piece
// or an index past the end.
const Json::Value* Element(const Json::Value& array, std::string_view piece) {
    // Ten digits are enough for the largest 32-bit index, 4294967295, and cannot overflow the
    // 64-bit sum. The bounds check comes before the narrowing cast.
    if (piece.empty() || piece.size() > 10) {
        return nullptr;
    }
    uint64_t index = 0;
    for (const char c : piece) {
        if (c < '0' || c > '9') {
            return nullptr;
        }
        index = index * 10 + static_cast<uint64_t>(c - '0');
    }
    if (index >= array.size()) {
        return nullptr;
    }
    return &array[static_cast<Json::ArrayIndex>(index)];
}

const Json::Value* Step(const Json::Value& value, std::string_view piece) {
    if (value.isObject()) {
        return value.find(piece.data(), piece.data() + piece.size());
    }
    if (value.isArray()) {
        return Element(value, piece);
    }
    return nullptr;
}

}  // namespace

const Json::Value* PathSelector::Select(const Json::Value& root, std::string_view path) {
    const Json::Value* current = &root;
    // Without this, an empty path would look up a member with an empty name.
    if (path.empty()) {
        return current;
    }
    while (current != nullptr) {
        const size_t slash = path.find('/');
        current = Step(*current, path.substr(0, slash));
        if (slash == std::string_view::npos) {
            break;
        }
        path.remove_prefix(slash + 1);
    }
    return current;
}

}  // namespace configtool
}  // namespace QEL
