#include "properties.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

namespace {

constexpr size_t kMaxValueLength = PROP_VALUE_MAX - 1;
constexpr const char* kFileVariable = "QEL_HOST_PROPERTIES";

// Ordered, for a lookup by the caller's C string that allocates nothing.
using Values = std::map<std::string, std::string, std::less<>>;

std::string_view Trim(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The reason a line of the file is not a setting, or null for a good one
// (whose key and value are then set).
const char* ParseLine(std::string_view line, std::string_view& key, std::string_view& value) {
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        return "no '=' (expected key=value)";
    }
    key = Trim(line.substr(0, equals));
    value = Trim(line.substr(equals + 1));
    if (key.empty()) {
        return "empty key";
    }
    if (key.find_first_of(" \t") != std::string_view::npos) {
        return "blank inside the key";
    }
    if (value.size() > kMaxValueLength) {
        return "value longer than 91 bytes";
    }
    return nullptr;
}

// Each problem is one write to standard error, so lines of several
// processes sharing the terminal do not interleave.
void Report(const char* path, size_t lineNumber, const char* reason) {
    std::fprintf(stderr, "%s: %s:%zu: %s; line skipped\n", kFileVariable, path, lineNumber, reason);
}

// Lines "key=value", blanks around key and value ignored; empty lines and
// lines starting with '#' are skipped. A later line for a key wins.
void ReadFile(const char* path, std::FILE* file, Values& values) {
    char* buffer = nullptr;
    size_t capacity = 0;
    size_t lineNumber = 0;
    ssize_t got = 0;
    while ((got = ::getline(&buffer, &capacity, file)) >= 0) {
        ++lineNumber;
        std::string_view line(buffer, static_cast<size_t>(got));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        line = Trim(line);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        std::string_view key;
        std::string_view value;
        if (const char* reason = ParseLine(line, key, value)) {
            Report(path, lineNumber, reason);
            continue;
        }
        try {
            values[std::string(key)].assign(value.data(), value.size());
        } catch (const std::bad_alloc&) {
            Report(path, lineNumber, "out of memory");
        }
    }
    std::free(buffer);
}

void LoadInitialValues(Values& values) {
    const char* path = std::getenv(kFileVariable);
    if (path == nullptr || path[0] == '\0') {
        return;
    }
    std::FILE* file = std::fopen(path, "re");
    if (file == nullptr) {
        std::fprintf(stderr, "%s: cannot open %s: %s; no property read from it\n", kFileVariable, path,
                     std::strerror(errno));
        return;
    }
    ReadFile(path, file, values);
    std::fclose(file);
}

struct PropertyStore {
    PropertyStore() { LoadInitialValues(values); }

    std::mutex mutex;
    Values values;
};

PropertyStore& Store() {
    static PropertyStore store;
    return store;
}

// The file is read when the library is loaded, before the program's own
// code runs, so that no later call pays for it (and no allocation count of
// a test sees it); a property call from another library's static
// initialiser that comes first reads it then.
[[maybe_unused]] const bool storeMadeAtLoad = (Store(), true);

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
    PropertyStore& store = Store();
    if (key != nullptr) {
        std::lock_guard<std::mutex> lock(store.mutex);
        auto found = store.values.find(std::string_view(key));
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
