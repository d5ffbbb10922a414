/*
 * Exercises named timers through Start and End and then reads the public timers map to see what
 * was stored. Start creates or overwrites the entry for a name, and End stamps the end time of an
 * existing one. A default-constructed end time marks a timer that has not ended.
 */
#include "Profiler.h"

#include <gtest/gtest.h>

namespace QEL {
namespace {

using Clock = std::chrono::steady_clock;

TEST(ProfilerTest, EndOfANameNeverStartedCreatesNothing) {
    Profiler profiler;
    profiler.End("never");
    EXPECT_TRUE(profiler.timers.empty());
}

TEST(ProfilerTest, StartThenEndMeasuresElapsedTime) {
    Profiler profiler;
    // The two outside clock readings bracket the timer's own, giving before <= startTime <=
    // endTime <= after without any sleep.
    const Clock::time_point before = Clock::now();
    profiler.Start("load", "deploy");
    ASSERT_EQ(profiler.timers.count("load"), 1u);
    EXPECT_EQ(profiler.timers.at("load").endTime, Clock::time_point());
    profiler.End("load");
    const Clock::time_point after = Clock::now();
    const Timer& timer = profiler.timers.at("load");
    EXPECT_EQ(timer.desc, "deploy");
    EXPECT_LE(before, timer.startTime);
    EXPECT_LE(timer.startTime, timer.endTime);
    EXPECT_LE(timer.endTime, after);
}

TEST(ProfilerTest, RestartReplacesEverythingAndSecondEndMovesTheEnd) {
    Profiler profiler;
    profiler.Start("t", "first");
    profiler.End("t");
    const Clock::time_point firstEnd = profiler.timers.at("t").endTime;
    profiler.End("t");
    // Two readings of a steady clock may be equal, so the check allows no progress but not a step
    // back.
    EXPECT_GE(profiler.timers.at("t").endTime, firstEnd);

    const Clock::time_point firstStart = profiler.timers.at("t").startTime;
    profiler.Start("t", "second");
    const Timer& timer = profiler.timers.at("t");
    EXPECT_EQ(timer.desc, "second");
    EXPECT_GE(timer.startTime, firstStart);
    EXPECT_EQ(timer.endTime, Clock::time_point());
    profiler.Start("t", "third");
    EXPECT_EQ(profiler.timers.at("t").endTime, Clock::time_point()) << "restart without an end";
}

TEST(ProfilerTest, NamesCompareExactlyIncludingTheEmptyName) {
    Profiler profiler;
    profiler.Start("Load", "upper");
    profiler.Start("load", "lower");
    profiler.Start("", "empty");
    // Ending the empty name must stamp that entry alone; "load" is still running below.
    profiler.End("");
    EXPECT_EQ(profiler.timers.size(), 3u);
    EXPECT_EQ(profiler.timers.at("Load").desc, "upper");
    EXPECT_EQ(profiler.timers.at("load").desc, "lower");
    EXPECT_NE(profiler.timers.at("").endTime, Clock::time_point());
    EXPECT_EQ(profiler.timers.at("load").endTime, Clock::time_point());
}

}  // namespace
}  // namespace QEL
