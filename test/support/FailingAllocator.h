// Makes one chosen heap allocation of a test binary fail, to see what code
// does when memory runs out at exactly that point.
//
// FailingAllocator.cpp replaces malloc, calloc, realloc and the global
// operator new (which then takes its memory from malloc), so the count
// covers the C++ library, jsoncpp's own string buffers and the C library's
// internal allocations alike. Link it into that one test binary only. It
// works with and without AddressSanitizer and ThreadSanitizer (under
// either, calloc and realloc never fail).
//
// Thread-safety: one thread arms and disarms; allocations on other threads
// while armed are counted too, and exactly one of them fails.
#ifndef QEL_TEST_SUPPORT_FAILING_ALLOCATOR_H
#define QEL_TEST_SUPPORT_FAILING_ALLOCATOR_H

namespace QEL {
namespace test {

// From now on counts allocations and makes the `nth` one (1 is the next)
// return null, once; operator new then throws std::bad_alloc.
void FailAllocation(long nth);

// Stops counting. True when the chosen allocation was reached (and failed).
bool StopFailing();

// The allocations counted since FailAllocation.
long AllocationsCounted();

// Whether the allocation that failed was made on another thread than the
// one that armed the count.
bool FailedOnAnotherThread();

}  // namespace test
}  // namespace QEL

#endif  // QEL_TEST_SUPPORT_FAILING_ALLOCATOR_H
