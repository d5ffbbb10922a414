#include "ConfigNode.h"

#include "QELLog.h"
#include "config/JsonConfigNode.h"

namespace QEL {

std::shared_ptr<ConfigNode> CreateConfigNode(ConfigType type) {
    // The one place the level follows "debug.qel": whatever the type, so a
    // caller can pick up a changed property with any call.
    QELLog::RefreshLevel();
    if (type != ConfigType::JSON) {
        return nullptr;
    }
    return std::make_shared<JsonConfigNode>();
}

}  // namespace QEL
