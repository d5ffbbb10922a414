// Counts the heap allocations of this test binary through a replaced global
// operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "PerfPointerBase.h"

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
namespace {

// The perf pointer, its state and its shared-ownership control block come in
// one allocation.
TEST(PerfPointerAllocationTest, CreatePerfPointerAllocatesOnce) {
    const long before = allocations.load();
    std::shared_ptr<PerfPointerBase> perf = CreatePerfPointer();
    EXPECT_EQ(allocations.load() - before, 1);
    perf->FinishOneCall();
    EXPECT_EQ(allocations.load() - before, 1) << "a call without points allocates nothing";
}

}  // namespace
}  // namespace QEL
