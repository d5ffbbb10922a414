#include <gtest/gtest.h>

#include <memory>

#include "CountingNew.h"
#include "PerfPointerBase.h"

namespace QEL {
namespace {

using test::AllocationCount;

// The perf pointer, its state and its shared-ownership control block come in
// one allocation.
TEST(PerfPointerAllocationTest, CreatePerfPointerAllocatesOnce) {
    const long before = AllocationCount();
    std::shared_ptr<PerfPointerBase> perf = CreatePerfPointer();
    EXPECT_EQ(AllocationCount() - before, 1);
    perf->FinishOneCall();
    EXPECT_EQ(AllocationCount() - before, 1) << "a call without points allocates nothing";
}

}  // namespace
}  // namespace QEL
