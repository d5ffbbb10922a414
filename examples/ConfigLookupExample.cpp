// Loads the sample deploy configuration and prints a few lookups: the
// sensors it deploys, with each one's name and modes.
//
//   qel-config-example [CONFIG_ROOT]
//
// CONFIG_ROOT is the directory that stands for the device's root; the
// product files lie below it where PathConfig says.
#include <cstdio>
#include <memory>
#include <string>

#include "ConfigNode.h"
#include "PathConfig.h"

int main(int argc, char** argv) {
    const std::string root = (argc > 1) ? argv[1] : "examples/product";
    const std::string path = root + QEL::PathConfig::Instance().GetDeployConfigPath();

    std::shared_ptr<QEL::ConfigNode> deploy = QEL::CreateConfigNode(QEL::ConfigType::JSON);
    if (deploy->Init(path) != 0) {
        std::fprintf(stderr, "cannot load %s\n", path.c_str());
        return 1;
    }
    std::printf("product: %s (version %s)\n", deploy->GetValue("product").c_str(),
                deploy->GetValue("version").c_str());
    for (const std::string& sensor : deploy->GetObjectKeys("sensors")) {
        std::printf("sensor %s: %s\n", sensor.c_str(), deploy->GetValue("sensors/" + sensor + "/name").c_str());
        std::shared_ptr<QEL::ConfigNode> modes = deploy->GetSubNode("sensors/" + sensor + "/modes");
        if (modes == nullptr) {
            continue;
        }
        for (const std::string& mode : modes->GetStringArray()) {
            std::printf("  mode %s\n", mode.c_str());
        }
    }
    return 0;
}
