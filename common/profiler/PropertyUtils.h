// Reads perf switches from system properties. The reader is deliberately a
// no-op: the switches keep the values they were built with, whatever the
// properties hold.
#ifndef QEL_COMMON_PROFILER_PROPERTY_UTILS_H
#define QEL_COMMON_PROFILER_PROPERTY_UTILS_H

#include <string>

namespace QEL {

class PropertyUtils {
public:
    PropertyUtils() = delete;

    // Leaves `value` as it is.
    static void ReadBoolValue(std::string key, bool& value, bool defaultValue);
};

}  // namespace QEL

#endif  // QEL_COMMON_PROFILER_PROPERTY_UTILS_H
