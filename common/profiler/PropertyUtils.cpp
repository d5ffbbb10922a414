#include "profiler/PropertyUtils.h"

namespace QEL {

void PropertyUtils::ReadBoolValue(std::string /*key*/, bool& /*value*/, bool /*defaultValue*/) {}

}  // namespace QEL
