// Configuration access: one node of a configuration tree.
//
// A caller makes a node with CreateConfigNode, loads a file into it with Init
// and looks values up by path. A path is a text of object member names
// separated by "/": "sensor/name" selects member "name" of member "sensor".
// The empty path selects the node's own value, and empty pieces ("a//b",
// "a/") are member names like any other. A path never steps into an array:
// reach elements with GetNodeAt or GetStringArray on the node holding it.
//
//   std::shared_ptr<QEL::ConfigNode> node = QEL::CreateConfigNode(QEL::ConfigType::JSON);
//   if (node->Init(QEL::PathConfig::Instance().GetDeployConfigPath()) == 0) {
//       std::string name = node->GetValue("sensor/name");
//   }
//
// Failures give an empty result (empty pointer, empty string, empty list, 0)
// and a log line; Init returns 1 and keeps the node's earlier value.
//
// Running out of memory: Init never throws; it returns 1, keeps the earlier
// value and logs "Configfile parse failed!" (not the open failure) when the
// memory to read or parse the file is not there. Every other call either
// completes or throws std::bad_alloc, and nothing else, with the node as it
// was; jsoncpp's own reports of a failed allocation (Json::RuntimeError)
// reach the caller as std::bad_alloc. A log line that cannot be built is
// dropped. No call throws for any other reason.
//
// Ownership: nodes are shared; a node lives until its last shared pointer
// goes. A node handed out by GetSubNode or GetNodeAt holds its own copy of
// the value it stands for and shares nothing with the node it came from.
//
// Thread-safety: one thread at a time per node; distinct nodes may be used
// concurrently. CreateConfigNode may be called from any thread.
#ifndef QEL_CONFIG_NODE_H
#define QEL_CONFIG_NODE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QELExport.h"

namespace QEL {

enum class ConfigType : int32_t {
    JSON = 0,
};

class QEL_EXPORT ConfigNode {
public:
    ConfigNode() = default;
    virtual ~ConfigNode() = default;

    ConfigNode(const ConfigNode&) = delete;
    ConfigNode& operator=(const ConfigNode&) = delete;

    // Reads and parses the file at `path` into this node. Returns 0 when it
    // was loaded, 1 otherwise; on failure the node keeps its value. Never
    // throws. A path holding a NUL is an open failure (it would name another
    // file); its Error line shows the path up to the NUL only.
    virtual int32_t Init(std::string path) = 0;

    // A new node holding a copy of the value `path` selects; empty when a
    // piece of the path names no member.
    virtual std::shared_ptr<ConfigNode> GetSubNode(std::string path) = 0;

    // The string `path` selects. Pieces that name no member are skipped.
    // Empty, with an Error line, when the value found is not a string.
    virtual std::string GetValue(std::string path) = 0;

    // The member names of the object `path` selects, in ascending byte
    // order; empty when a piece names no member or the value is no object.
    virtual std::vector<std::string> GetObjectKeys(std::string path) = 0;

    // The element count of this node's array; 0, with an Error line, when
    // the value is not an array.
    virtual uint32_t GetArraySize() = 0;

    virtual bool IsArray() = 0;

    // A new node holding a copy of element `index` of this node's array;
    // empty, with a Warn line, when there is no such element.
    virtual std::shared_ptr<ConfigNode> GetNodeAt(int32_t index) = 0;

    // The elements of this node's array, in order, up to the first one that
    // is not a string (which gives an Error line).
    virtual std::vector<std::string> GetStringArray() = 0;
};

// Re-reads the log level from "debug.qel", then makes a node of `type` in
// its initial state (holding null). Empty for a type that is not supported.
QEL_EXPORT std::shared_ptr<ConfigNode> CreateConfigNode(ConfigType type);

}  // namespace QEL

#endif  // QEL_CONFIG_NODE_H
