#include "FailingAllocator.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

// The allocator underneath: AddressSanitizer's when it is linked in (its
// malloc is a weak alias of this one), else the C library's.
extern "C" void* __interceptor_malloc(std::size_t size) __attribute__((weak));
extern "C" void* __libc_malloc(std::size_t size);

namespace {

// Read on every allocation of the process, on any thread: atomics that are
// set before any constructor has run.
std::atomic<bool> armed{false};
std::atomic<bool> reached{false};
std::atomic<long> counted{0};
std::atomic<long> failAt{0};
std::atomic<bool> failedElsewhere{false};
pthread_t armedBy;

void* Underlying(std::size_t size) {
    return __interceptor_malloc != nullptr ? __interceptor_malloc(size) : __libc_malloc(size);
}

}  // namespace

extern "C" void* malloc(std::size_t size) noexcept {
    if (armed.load(std::memory_order_acquire) && counted.fetch_add(1) + 1 == failAt.load()) {
        armed = false;
        failedElsewhere = pthread_equal(pthread_self(), armedBy) == 0;
        reached.store(true, std::memory_order_release);
        errno = ENOMEM;
        return nullptr;
    }
    return Underlying(size);
}

void* operator new(std::size_t size) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return ::operator new(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

namespace QEL {
namespace test {

void FailAllocation(long nth) {
    counted = 0;
    reached = false;
    failedElsewhere = false;
    armedBy = pthread_self();
    failAt = nth;
    armed.store(true, std::memory_order_release);
}

bool StopFailing() {
    armed = false;
    return reached.load(std::memory_order_acquire);
}

long AllocationsCounted() {
    return counted;
}

bool FailedOnAnotherThread() {
    return failedElsewhere;
}

}  // namespace test
}  // namespace QEL
