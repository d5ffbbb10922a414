// Counts the heap allocations of a test binary, through a replaced global
// operator new. Link CountingNew.cpp into that binary only.
#ifndef QEL_TEST_SUPPORT_COUNTING_NEW_H
#define QEL_TEST_SUPPORT_COUNTING_NEW_H

namespace QEL {
namespace test {

// Allocations through operator new since the process started.
long AllocationCount();

}  // namespace test
}  // namespace QEL

#endif  // QEL_TEST_SUPPORT_COUNTING_NEW_H
