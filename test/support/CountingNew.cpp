#include "CountingNew.h"

#include <atomic>
#include <cstdlib>
#include <new>

// In a file of its own, so the compiler never sees a new paired with the
// free of these replacements.
namespace {

std::atomic<long> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

namespace QEL {
namespace test {

long AllocationCount() {
    return allocations.load(std::memory_order_relaxed);
}

}  // namespace test
}  // namespace QEL
