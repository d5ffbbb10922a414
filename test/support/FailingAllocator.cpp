#include "FailingAllocator.h"

#include <pthread.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

// The allocator underneath: a sanitizer's when one is linked in (its malloc
// is a weak alias of these), else the C library's.
extern "C" void* __interceptor_malloc(std::size_t size) __attribute__((weak));
extern "C" void* __interceptor_calloc(std::size_t count, std::size_t size) __attribute__((weak));
extern "C" void* __interceptor_realloc(void* block, std::size_t size) __attribute__((weak));
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* block, std::size_t size);

namespace {

// A sanitizer's thread start takes memory through the C library's realloc
// (pthread_getattr_np) and stops the program when it gets none: under a
// sanitizer realloc and calloc are left alone.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kFailsReallocs = false;
#elif defined(__has_feature)
constexpr bool kFailsReallocs = !__has_feature(address_sanitizer) && !__has_feature(thread_sanitizer);
#else
constexpr bool kFailsReallocs = true;
#endif

// Read on every allocation of the process, on any thread, also while
// ThreadSanitizer starts, before any constructor has run: plain globals,
// read and written through the compiler's atomic builtins in functions
// that ThreadSanitizer leaves alone.
#define QEL_NOT_TRACED __attribute__((no_sanitize("thread")))
bool armed = false;
bool reached = false;
long counted = 0;
long failAt = 0;
bool failedElsewhere = false;
pthread_t armedBy;

// Counts an allocation; true for the one that is to fail.
QEL_NOT_TRACED bool Fails() {
    if (!__atomic_load_n(&armed, __ATOMIC_ACQUIRE) ||
        __atomic_add_fetch(&counted, 1, __ATOMIC_SEQ_CST) != __atomic_load_n(&failAt, __ATOMIC_RELAXED)) {
        return false;
    }
    __atomic_store_n(&armed, false, __ATOMIC_RELAXED);
    __atomic_store_n(&failedElsewhere, pthread_self() != armedBy, __ATOMIC_RELAXED);
    __atomic_store_n(&reached, true, __ATOMIC_RELEASE);
    errno = ENOMEM;
    return true;
}

}  // namespace

extern "C" QEL_NOT_TRACED void* malloc(std::size_t size) noexcept {
    if (Fails()) {
        return nullptr;
    }
    return __interceptor_malloc != nullptr ? __interceptor_malloc(size) : __libc_malloc(size);
}

extern "C" QEL_NOT_TRACED void* calloc(std::size_t count, std::size_t size) noexcept {
    if (kFailsReallocs && Fails()) {
        return nullptr;
    }
    return __interceptor_calloc != nullptr ? __interceptor_calloc(count, size) : __libc_calloc(count, size);
}

// A block grown (or made: from null) can fail; one given back (size 0)
// cannot.
extern "C" QEL_NOT_TRACED void* realloc(void* block, std::size_t size) noexcept {
    if (kFailsReallocs && size != 0 && Fails()) {
        return nullptr;
    }
    return __interceptor_realloc != nullptr ? __interceptor_realloc(block, size) : __libc_realloc(block, size);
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
// The nothrow forms too (std::stable_sort's buffer): a block must go back
// to the allocator it came from.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}

namespace QEL {
namespace test {

void FailAllocation(long nth) {
    __atomic_store_n(&counted, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&reached, false, __ATOMIC_RELAXED);
    __atomic_store_n(&failedElsewhere, false, __ATOMIC_RELAXED);
    armedBy = pthread_self();
    __atomic_store_n(&failAt, nth, __ATOMIC_RELAXED);
    __atomic_store_n(&armed, true, __ATOMIC_RELEASE);
}

bool StopFailing() {
    __atomic_store_n(&armed, false, __ATOMIC_SEQ_CST);
    return __atomic_load_n(&reached, __ATOMIC_ACQUIRE);
}

long AllocationsCounted() {
    return __atomic_load_n(&counted, __ATOMIC_SEQ_CST);
}

bool FailedOnAnotherThread() {
    return __atomic_load_n(&failedElsewhere, __ATOMIC_ACQUIRE);
}

}  // namespace test
}  // namespace QEL
