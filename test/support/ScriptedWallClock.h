// A wall clock the test sets by hand.
//
// ScriptedWallClock.cpp defines clock_gettime itself. Linked into a test
// executable, that definition takes the place of the C library's for the
// executable and for the library code linked statically into it, so while a
// ScriptedWallClock lives every CLOCK_REALTIME read returns the time it
// holds, as often as it is read, until Set changes it. Other clocks, and
// CLOCK_REALTIME while no ScriptedWallClock lives, go to the kernel. Only
// the one executable that needs it links the file, so no other test sees
// the fake.
//
// Thread-safety: Set and the clock reads may run on any thread; at most one
// ScriptedWallClock may live at a time.
#ifndef QEL_TEST_SUPPORT_SCRIPTED_WALL_CLOCK_H
#define QEL_TEST_SUPPORT_SCRIPTED_WALL_CLOCK_H

#include <cstdint>

namespace QEL {
namespace test {

class ScriptedWallClock {
public:
    explicit ScriptedWallClock(uint64_t micros);
    ~ScriptedWallClock();
    ScriptedWallClock(const ScriptedWallClock&) = delete;
    ScriptedWallClock& operator=(const ScriptedWallClock&) = delete;

    // Microseconds since the epoch that CLOCK_REALTIME reads return from now
    // on. Every value of the 64 bits is allowed.
    void Set(uint64_t micros);
    uint64_t Now() const;
};

}  // namespace test
}  // namespace QEL

#endif  // QEL_TEST_SUPPORT_SCRIPTED_WALL_CLOCK_H
