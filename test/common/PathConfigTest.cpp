#include "PathConfig.h"

#include <gtest/gtest.h>

#include <string>

namespace QEL {
namespace {

// Read by a static initialiser of this file, which this test links before
// the library's archive, so it runs before any initialiser of the library's
// own files would.
const std::string pathsBeforeMain = PathConfig::Instance().GetDeployConfigPath() + "|" +
                                    PathConfig::Instance().GetBeConfigPath() + "|" +
                                    PathConfig::Instance().GetOprMgrConfigPath();

TEST(PathConfigTest, PathsAreReadyBeforeMain) {
    EXPECT_EQ(pathsBeforeMain,
              "/chip_prod/etc/camera/qel/configs/deploy.json|/chip_prod/etc/camera/qel/configs/qel_be.json|"
              "/chip_prod/etc/camera/qel/configs/qel_opr_mgr.json");
}

TEST(PathConfigTest, JoinsTheFixedDirectoryAndEachFileName) {
    const std::string dir = "/chip_prod/etc/camera/qel/configs/";
    ASSERT_EQ(dir.size(), 34u);
    const PathConfig& config = PathConfig::Instance();
    EXPECT_EQ(&config, &PathConfig::Instance());

    EXPECT_EQ(config.GetDeployConfigPath(), dir + "deploy.json");
    EXPECT_EQ(config.GetBeConfigPath(), dir + "qel_be.json");
    EXPECT_EQ(config.GetOprMgrConfigPath(), dir + "qel_opr_mgr.json");
    EXPECT_EQ(config.GetDeployConfigPath().size(), 45u);
    EXPECT_EQ(config.GetBeConfigPath().size(), 45u);
    EXPECT_EQ(config.GetOprMgrConfigPath().size(), 50u);
}

TEST(PathConfigTest, EachCallReturnsAnIndependentString) {
    std::string first = PathConfig::Instance().GetDeployConfigPath();
    first.append("changed");
    EXPECT_EQ(PathConfig::Instance().GetDeployConfigPath(), "/chip_prod/etc/camera/qel/configs/deploy.json");
}

}  // namespace
}  // namespace QEL
