// The JSON implementation of ConfigNode: a jsoncpp value and path lookups
// over it.
//
// Lookups walk the held value by const reference and copy only what they
// return, so their cost depends on the path, not on the document's size.
// The value changes only in Init, and only when a file was read and parsed
// whole.
//
// Thread-safety: one thread at a time; distinct nodes may be used
// concurrently.
#ifndef QEL_COMMON_CONFIG_JSON_CONFIG_NODE_H
#define QEL_COMMON_CONFIG_JSON_CONFIG_NODE_H

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ConfigNode.h"

namespace QEL {

class JsonConfigNode : public ConfigNode {
public:
    JsonConfigNode() = default;
    explicit JsonConfigNode(const Json::Value& value) : root(value) {}
    ~JsonConfigNode() override = default;

    int32_t Init(std::string path) override;

    // Loads `text` as Init(path) loads the contents of a file: the same
    // reader settings, result and log line, written by the one statement
    // both share, so the line names Init either way. For a caller that
    // already holds the bytes (qel-config reads its input once and checks
    // the same bytes). An empty optional stands for contents that could
    // not be held in memory: a parse failure.
    struct InMemory {};
    int32_t Init(InMemory, std::optional<std::string_view> text);

    // The value this node holds, for callers inside this project that need
    // more than the interface shows (the kind and text of a number).
    const Json::Value& value() const { return root; }

    std::shared_ptr<ConfigNode> GetSubNode(std::string path) override;
    std::string GetValue(std::string path) override;
    std::vector<std::string> GetObjectKeys(std::string path) override;
    uint32_t GetArraySize() override;
    bool IsArray() override;
    std::shared_ptr<ConfigNode> GetNodeAt(int32_t index) override;
    std::vector<std::string> GetStringArray() override;

    // Cuts `text` at every occurrence of the whole `delimiter` (a longer
    // delimiter is matched as one text, never by its characters one by
    // one), keeping empty pieces; the empty text gives no pieces, and an
    // empty delimiter gives the whole text as its one piece.
    static std::vector<std::string> split(const std::string& text, const std::string& delimiter);

private:
    Json::Value root;
};

}  // namespace QEL

#endif  // QEL_COMMON_CONFIG_JSON_CONFIG_NODE_H
