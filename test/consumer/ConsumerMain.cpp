// Exits 0 when the library works from another project: property, factory,
// lookups, perf points and the caller's own log lines.
#include <cstdio>
#include <string>

#include "ConfigNode.h"
#include "PathConfig.h"
#include "PerfPointerBase.h"
#include "Profiler.h"
#include "QELLog.h"

// The exit code tells which stage failed: 1 for setting the property, 2 for the factory or the log
// level, 3 for loading the file or the lookup.
int main() {
    if (property_set("debug.qel", "2") != 0) {
        return 1;
    }
    auto node = QEL::CreateConfigNode(QEL::ConfigType::JSON);
    // CreateConfigNode rereads debug.qel, so the level is 2 only after the call above.
    if (node == nullptr || QELLog::GetInstance().level.load() != 2) {
        return 2;
    }
    const std::string path = std::string(QEL_SAMPLE_DIR) + QEL::PathConfig::Instance().GetDeployConfigPath();
    // GetValue runs only if Init returned 0.
    if (node->Init(path) != 0 || node->GetValue("sensors/main/name").empty()) {
        return 3;
    }
    QEL_LOGI("consumer loaded %{public}s", path.c_str());
    auto perf = QEL::CreatePerfPointer();
    perf->PerfPoint("consumer", "step", QEL::PerfPointType::START);
    perf->PerfPoint("consumer", "step", QEL::PerfPointType::END);
    perf->FinishOneCall();
    QEL::Profiler profiler;
    profiler.Start("t", "");
    profiler.End("t");
    std::puts("consumer ok");
    return 0;
}
