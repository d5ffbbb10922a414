/*
 * Keeps log lines in static arrays filled from the front: Add copies the bytes into the next free
 * slot, and Line returns a view into a slot, good until Clear and later Adds overwrite it.
 */
#include "FixedLogLines.h"

#include <cstring>

namespace QEL {
namespace test {
namespace {

char lines[FixedLogLines::kCapacity][FixedLogLines::kWidth];
std::size_t lengths[FixedLogLines::kCapacity];
std::size_t count = 0;
std::size_t overflow = 0;

}  // namespace

void FixedLogLines::Add(std::string_view line) {
    if (count == kCapacity) {
        ++overflow;
        return;
    }
    // A 400-byte line keeps its first 320 bytes; no NUL is stored, so the length must be.
    const std::size_t length = line.size() < kWidth ? line.size() : kWidth;
    std::memcpy(lines[count], line.data(), length);
    lengths[count] = length;
    ++count;
}

void FixedLogLines::Clear() {
    count = 0;
    overflow = 0;
}

std::size_t FixedLogLines::Count() {
    return count;
}

std::size_t FixedLogLines::Overflow() {
    return overflow;
}

std::string_view FixedLogLines::Line(std::size_t index) {
    return std::string_view(lines[index], lengths[index]);
}

}  // namespace test
}  // namespace QEL
