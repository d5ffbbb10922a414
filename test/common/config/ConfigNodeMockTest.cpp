// Callers implement and mock ConfigNode with the signatures as they are
// written; this mock must keep compiling, and must stand in for a node
// wherever the library's callers hold one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ConfigNode.h"

namespace QEL {
namespace {

using ::testing::InSequence;
using ::testing::Return;
using ::testing::StrictMock;
using Strings = std::vector<std::string>;

// Mocked node whose destruction is itself a mocked call, so a test can require that the object
// really goes away.
class MockConfigNode : public ConfigNode {
public:
    // Runs while the mock's own members are still alive, so the call can still be matched against
    // its expectation.
    ~MockConfigNode() override { Destroyed(); }

    MOCK_METHOD(int32_t, Init, (std::string path), (override));
    MOCK_METHOD(std::shared_ptr<ConfigNode>, GetSubNode, (std::string path), (override));
    MOCK_METHOD(std::string, GetValue, (std::string path), (override));
    MOCK_METHOD(std::vector<std::string>, GetObjectKeys, (std::string path), (override));
    MOCK_METHOD(uint32_t, GetArraySize, (), (override));
    MOCK_METHOD(bool, IsArray, (), (override));
    MOCK_METHOD(std::shared_ptr<ConfigNode>, GetNodeAt, (int32_t index), (override));
    MOCK_METHOD(std::vector<std::string>, GetStringArray, (), (override));
    MOCK_METHOD(void, Destroyed, ());
};

// What a component does with its deploy file: load it, then read the mode
// list of each sensor, element by element.
Strings ReadModes(const std::shared_ptr<ConfigNode>& deploy, const std::string& file) {
    Strings modes;
    // A nonzero result from Init ends the read with an empty list, before any other call on the
    // node.
    if (deploy->Init(file) != 0) {
        return modes;
    }
    for (const std::string& sensor : deploy->GetObjectKeys("sensors")) {
        const std::shared_ptr<ConfigNode> list = deploy->GetSubNode("sensors/" + sensor + "/modes");
        // The null check must come first, as IsArray is called through the pointer. A sensor
        // without a mode array is skipped and the rest are still read.
        if (list == nullptr || !list->IsArray()) {
            continue;
        }
        // The size is asked for again before each pass, so a list of one element gets two
        // GetArraySize calls.
        for (uint32_t i = 0; i < list->GetArraySize(); ++i) {
            if (const std::shared_ptr<ConfigNode> mode = list->GetNodeAt(static_cast<int32_t>(i))) {
                // The empty path asks the element for its own value: "main" with "4096x3072@30"
                // gives "main:4096x3072@30".
                modes.push_back(sensor + ":" + mode->GetValue(""));
            }
        }
    }
    return modes;
}

TEST(ConfigNodeMockTest, StandsInForANodeThroughASharedPointer) {
    const auto deploy = std::make_shared<StrictMock<MockConfigNode>>();
    const auto modes = std::make_shared<StrictMock<MockConfigNode>>();
    const auto mode = std::make_shared<StrictMock<MockConfigNode>>();
    {
        // Only the expectations in this block are ordered; the Destroyed ones below may be met in
        // any order.
        InSequence order;
        EXPECT_CALL(*deploy, Init("/product/deploy.json")).WillOnce(Return(0));
        EXPECT_CALL(*deploy, GetObjectKeys("sensors")).WillOnce(Return(Strings{"main", "rear"}));
        EXPECT_CALL(*deploy, GetSubNode("sensors/main/modes")).WillOnce(Return(modes));
        EXPECT_CALL(*modes, IsArray()).WillOnce(Return(true));
        EXPECT_CALL(*modes, GetArraySize()).WillOnce(Return(1u));
        EXPECT_CALL(*modes, GetNodeAt(0)).WillOnce(Return(mode));
        EXPECT_CALL(*mode, GetValue("")).WillOnce(Return("4096x3072@30"));
        // Second size check: i is now 1, which is not below 1, so the loop ends.
        EXPECT_CALL(*modes, GetArraySize()).WillOnce(Return(1u));
        EXPECT_CALL(*deploy, GetSubNode("sensors/rear/modes")).WillOnce(Return(nullptr));
    }
    // StrictMock fails on a call without an expectation, so destruction has to be expected too.
    EXPECT_CALL(*deploy, Destroyed());
    EXPECT_CALL(*modes, Destroyed());
    EXPECT_CALL(*mode, Destroyed());

    EXPECT_EQ(ReadModes(deploy, "/product/deploy.json"), Strings{"main:4096x3072@30"});
}

TEST(ConfigNodeMockTest, ReleasingTheLastInterfacePointerDestroysTheMock) {
    auto* mock = new StrictMock<MockConfigNode>();
    // The cast makes the shared pointer delete through ConfigNode*, so this relies on the
    // interface's virtual destructor. Given the mock's own type, it would delete that type
    // directly.
    std::shared_ptr<ConfigNode> node(static_cast<ConfigNode*>(mock));
    EXPECT_CALL(*mock, GetStringArray()).WillOnce(Return(Strings{"p", "q"}));
    EXPECT_CALL(*mock, Destroyed());
    EXPECT_EQ(node->GetStringArray(), (Strings{"p", "q"}));
    // Drops the sole owner, which deletes the mock; the raw pointer dangles from here on.
    node.reset();
}

}  // namespace
}  // namespace QEL
