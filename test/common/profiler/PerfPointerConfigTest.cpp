/*
 * Checks that repeated LoadConfig calls leave the four perf switches as they were, and that
 * IsPerPointerOpen answers from perfOpen of the one shared instance.
 */
#include "PerfPointerConfig.h"

#include <gtest/gtest.h>

#include "properties.h"

namespace QEL {
namespace {

TEST(PerfPointerConfigTest, SwitchesKeepTheirInitialValuesThroughLoadConfig) {
    PerfPointerConfig& config = PerfPointerConfig::Instance();
    EXPECT_EQ(&config, &PerfPointerConfig::Instance());
    EXPECT_FALSE(IsPerPointerOpen());

    // Each property gets the opposite of its switch's initial value, so a load that copied any of
    // them would show.
    for (const char* key : {"qel.perf.open", "qel.perf.trace", "qel.perf.info"}) {
        ASSERT_EQ(property_set(key, "1"), 0);
    }
    ASSERT_EQ(property_set("qel.perf.stat", "0"), 0);
    for (int i = 0; i < 3; ++i) {
        config.LoadConfig();
    }
    EXPECT_FALSE(config.perfOpen);
    EXPECT_FALSE(config.perfTrace);
    EXPECT_FALSE(config.perfInfo);
    EXPECT_TRUE(config.perfStat);
    EXPECT_FALSE(IsPerPointerOpen());

    config.perfOpen = true;
    EXPECT_TRUE(IsPerPointerOpen()) << "the answer follows the switch";
    config.LoadConfig();
    EXPECT_TRUE(config.perfOpen);
    // The instance outlives this test, so the switch goes back to false.
    config.perfOpen = false;
}

}  // namespace
}  // namespace QEL
