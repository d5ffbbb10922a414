// Where the product configuration files lie on the device.
//
// A fixed table: the directory "/chip_prod/etc/camera/qel/configs/" and the
// three file names joined to it. Pass a path to ConfigNode::Init.
//
//   std::string deploy = QEL::PathConfig::Instance().GetDeployConfigPath();
//
// Thread-safety: every function may be called from any thread.
#ifndef QEL_PATH_CONFIG_H
#define QEL_PATH_CONFIG_H

#include <string>

#include "QELExport.h"

namespace QEL {

class QEL_EXPORT PathConfig {
public:
    static PathConfig& Instance();

    PathConfig(const PathConfig&) = delete;
    PathConfig& operator=(const PathConfig&) = delete;

    std::string GetDeployConfigPath() const;
    std::string GetBeConfigPath() const;
    std::string GetOprMgrConfigPath() const;

private:
    constexpr PathConfig() = default;
};

}  // namespace QEL

#endif  // QEL_PATH_CONFIG_H
