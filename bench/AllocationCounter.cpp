/*
 * Routes the global new and delete forms below through Allocate and Release, which wrap malloc and
 * free and keep two process-wide counters. A snapshot puts those counters beside figures read from
 * glibc and the kernel, and HeldBytes compares two snapshots. The counters are
 * constant-initialised, so allocations made by static constructors are counted as well.
 */
#include "AllocationCounter.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int64_t> allocations{0};
std::atomic<int64_t> liveBytes{0};

void* Allocate(std::size_t size) {
    // malloc(0) may return null, which would be taken for exhaustion here; new must give a real
    // pointer even for size 0.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    allocations.fetch_add(1, std::memory_order_relaxed);
    liveBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
    return block;
}

void Release(void* block) noexcept {
    if (block == nullptr) {
        return;
    }
    // The size must be read before free, and by the same call Allocate used, so that both sides
    // cancel out.
    liveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void operator delete(void* block) noexcept {
    Release(block);
}
void operator delete[](void* block) noexcept {
    Release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    Release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    Release(block);
}

namespace QEL {
namespace bench {

namespace {

// Read with plain system calls: stdio would allocate while it measures.
int64_t ResidentBytes() {
    const int file = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return 0;
    }
    char text[128] = {0};
    const ssize_t length = ::read(file, text, sizeof(text) - 1);
    ::close(file);
    if (length <= 0) {
        return 0;
    }
    const char* resident = text;
    while (*resident != '\0' && *resident != ' ') {
        ++resident;
    }
    // strtoll skips the space it stands on and stops at the next: "5000 1200 300" gives 1200
    // pages, or 4,915,200 bytes with 4096-byte pages.
    return std::strtoll(resident, nullptr, 10) * ::sysconf(_SC_PAGESIZE);
}

}  // namespace

AllocationSnapshot TakeAllocationSnapshot() {
    const int64_t resident = ResidentBytes();
    const struct mallinfo2 info = ::mallinfo2();
    return {allocations.load(std::memory_order_relaxed), liveBytes.load(std::memory_order_relaxed),
            static_cast<int64_t>(info.uordblks + info.hblkhd), resident};
}

int64_t HeldBytes(const AllocationSnapshot& before, const AllocationSnapshot& after) {
    return std::max({after.liveBytes - before.liveBytes, after.mallocInUse - before.mallocInUse,
                     after.residentBytes - before.residentBytes});
}

}  // namespace bench
}  // namespace QEL
