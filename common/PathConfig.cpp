#include "PathConfig.h"

#include <string_view>

namespace QEL {
namespace {

// Constant-initialised: there is no constructor to run, so a caller's own
// static initialiser may read the paths before this file's turn comes, even
// when the library is linked into it statically.
constexpr std::string_view configDir = "/chip_prod/etc/camera/qel/configs/";

std::string Join(std::string_view dir, std::string_view name) {
    std::string path;
    path.reserve(dir.size() + name.size());
    path.append(dir).append(name);
    return path;
}

}  // namespace

PathConfig& PathConfig::Instance() {
    static PathConfig instance;
    return instance;
}

std::string PathConfig::GetDeployConfigPath() const {
    return Join(configDir, "deploy.json");
}

std::string PathConfig::GetBeConfigPath() const {
    return Join(configDir, "qel_be.json");
}

std::string PathConfig::GetOprMgrConfigPath() const {
    return Join(configDir, "qel_opr_mgr.json");
}

}  // namespace QEL
