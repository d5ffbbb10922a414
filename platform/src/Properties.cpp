#include "properties.h"

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

constexpr size_t kMaxValueLength = PROP_VALUE_MAX - 1;

struct PropertyStore {
    std::mutex mutex;
    std::unordered_map<std::string, std::string> values;
};

PropertyStore& Store() {
    static PropertyStore store;
    return store;
}

int CopyOut(char* out, const char* text, size_t length) {
    if (length > kMaxValueLength) {
        length = kMaxValueLength;
    }
    std::memcpy(out, text, length);
    out[length] = '\0';
    return static_cast<int>(length);
}

}  // namespace

extern "C" int property_get(const char* key, char* value, const char* default_value) {
    if (value == nullptr) {
        return -1;
    }
    if (key != nullptr) {
        PropertyStore& store = Store();
        std::lock_guard<std::mutex> lock(store.mutex);
        auto found = store.values.find(key);
        if (found != store.values.end()) {
            return CopyOut(value, found->second.data(), found->second.size());
        }
    }
    if (default_value != nullptr) {
        return CopyOut(value, default_value, std::strlen(default_value));
    }
    value[0] = '\0';
    return 0;
}

extern "C" int property_set(const char* key, const char* value) {
    if (key == nullptr || value == nullptr) {
        return -1;
    }
    const size_t length = std::strlen(value);
    if (length > kMaxValueLength) {
        return -1;
    }
    PropertyStore& store = Store();
    std::lock_guard<std::mutex> lock(store.mutex);
    store.values[key].assign(value, length);
    return 0;
}
