// Exits 0 when the library works from another project: property, factory,
// lookups and the caller's own log lines.
#include <cstdio>
#include <string>

#include "ConfigNode.h"
#include "PathConfig.h"
#include "QELLog.h"

int main() {
    if (property_set("debug.qel", "2") != 0) {
        return 1;
    }
    auto node = QEL::CreateConfigNode(QEL::ConfigType::JSON);
    if (node == nullptr || QELLog::GetInstance().level.load() != 2) {
        return 2;
    }
    const std::string path = std::string(QEL_SAMPLE_DIR) + QEL::PathConfig::Instance().GetDeployConfigPath();
    if (node->Init(path) != 0 || node->GetValue("sensors/main/name").empty()) {
        return 3;
    }
    QEL_LOGI("consumer loaded %{public}s", path.c_str());
    std::puts("consumer ok");
    return 0;
}
