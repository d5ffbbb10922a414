#include "ScriptedWallClock.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace {

// Constant-initialised, so a clock read during static initialisation of
// another module finds them ready.
std::atomic<bool> scripted{false};
std::atomic<uint64_t> scriptedMicros{0};

}  // namespace

// The library turns a reading into microseconds as tv_sec * 10^6 +
// tv_nsec / 1000 in 64 bits; splitting the scripted value this way gives it
// back exactly, for any value.
extern "C" int clock_gettime(clockid_t clock, struct timespec* now) noexcept {
    if (clock == CLOCK_REALTIME && scripted.load()) {
        const uint64_t micros = scriptedMicros.load();
        now->tv_sec = static_cast<time_t>(micros / 1000000u);
        now->tv_nsec = static_cast<long>(micros % 1000000u) * 1000;
        return 0;
    }
    return static_cast<int>(::syscall(SYS_clock_gettime, clock, now));
}

namespace QEL {
namespace test {

ScriptedWallClock::ScriptedWallClock(uint64_t micros) {
    Set(micros);
    scripted.store(true);
}

ScriptedWallClock::~ScriptedWallClock() {
    scripted.store(false);
}

void ScriptedWallClock::Set(uint64_t micros) {
    scriptedMicros.store(micros);
}

uint64_t ScriptedWallClock::Now() const {
    return scriptedMicros.load();
}

}  // namespace test
}  // namespace QEL
