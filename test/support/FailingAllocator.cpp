#include "FailingAllocator.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

// The allocator underneath: AddressSanitizer's when it is linked in (its
// malloc is a weak alias of this one), else the C library's.
extern "C" void* __interceptor_malloc(std::size_t size) __attribute__((weak));
extern "C" void* __libc_malloc(std::size_t size);

namespace {

// Plain globals, read on every allocation of the process: they must work
// before any constructor has run.
volatile bool armed = false;
volatile bool reached = false;
volatile long counted = 0;
volatile long failAt = 0;

void* Underlying(std::size_t size) {
    return __interceptor_malloc != nullptr ? __interceptor_malloc(size) : __libc_malloc(size);
}

}  // namespace

extern "C" void* malloc(std::size_t size) noexcept {
    if (armed) {
        counted = counted + 1;
        if (counted == failAt) {
            armed = false;
            reached = true;
            errno = ENOMEM;
            return nullptr;
        }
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
    failAt = nth;
    armed = true;
}

bool StopFailing() {
    armed = false;
    return reached;
}

}  // namespace test
}  // namespace QEL
