#include "PathConfig.h"

namespace QEL {
namespace {

// Built when the library is loaded, before any caller runs; only read after.
const std::string configDir = "/chip_prod/etc/camera/qel/configs/";

}  // namespace

PathConfig& PathConfig::Instance() {
    static PathConfig instance;
    return instance;
}

std::string PathConfig::GetDeployConfigPath() const {
    return configDir + "deploy.json";
}

std::string PathConfig::GetBeConfigPath() const {
    return configDir + "qel_be.json";
}

std::string PathConfig::GetOprMgrConfigPath() const {
    return configDir + "qel_opr_mgr.json";
}

}  // namespace QEL
