// The library's log facility: one label, one line prefix, one process-wide
// level.
//
// Every line goes to the platform log under the label {LOG_CORE, 0xD002BB0,
// "QEL"} and starts with "[<file base name>]:<function><<line>>: ". The level
// decides, severity by severity, whether a line is written at all:
//
//   QEL_LOGE (Error)  when level >= 0
//   QEL_LOGW (Warn)   when level >= 1
//   QEL_LOGI (Info)   when level >= 2
//
// The level starts at 1 and changes only through RefreshLevel, which
// re-reads the system property "debug.qel" (CreateConfigNode calls it). A
// suppressed line costs one atomic load and a compare: its arguments are not
// evaluated and nothing is formatted.
//
// The QELLog object is a function-local static defined in this header with
// default visibility, so every module of the process that includes it shares
// one level.
//
// Thread-safety: the macros and RefreshLevel may be used from any thread.
#ifndef QEL_LOG_H
#define QEL_LOG_H

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "QELExport.h"
#include "hilog/log.h"
#include "properties.h"

class QEL_EXPORT QELLog {
public:
    static constexpr int32_t kErrorLevel = 0;
    static constexpr int32_t kWarnLevel = 1;
    static constexpr int32_t kInfoLevel = 2;
    static constexpr int32_t kMaxLevel = 3;

    static QELLog& GetInstance() {
        static QELLog log;
        return log;
    }

    // Sets the level from the property "debug.qel", read as strtoul reads a
    // decimal and narrowed to 32 bits. An unset or empty property, or a value
    // above 3, leaves the level as it is.
    static void RefreshLevel() {
        QELLog& log = GetInstance();
        char buffer[PROP_VALUE_MAX] = {0};
        if (property_get("debug.qel", buffer, nullptr) < 1) {
            return;
        }
        const uint32_t value = static_cast<uint32_t>(std::strtoul(buffer, nullptr, 10));
        if (value <= static_cast<uint32_t>(kMaxLevel)) {
            log.level.store(static_cast<int32_t>(value));
        }
    }

    // The text after the last '/' of `path`; the whole path when it has none.
    static constexpr const char* BaseName(const char* path) {
        const char* base = path;
        for (const char* p = path; *p != '\0'; ++p) {
            if (*p == '/') {
                base = p + 1;
            }
        }
        return base;
    }

    QELLog(const QELLog&) = delete;
    QELLog& operator=(const QELLog&) = delete;

    std::atomic<int32_t> level{1};

private:
    QELLog() = default;
};

inline constexpr OHOS::HiviewDFX::HiLogLabel QEL_LOG_LABEL = {LOG_CORE, 0xD002BB0, "QEL"};

// A line whose text cannot be built for want of memory is dropped: losing a
// line must not fail, or half-finish, the operation that writes it. Code
// built without exceptions has nothing to catch.
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
#define QEL_LOG_DROP_ON_BAD_ALLOC(statement) \
    try {                                    \
        statement;                           \
    } catch (const std::bad_alloc&) {        \
    }
#else
#define QEL_LOG_DROP_ON_BAD_ALLOC(statement) statement;
#endif

// The base name is computed while compiling, and the prefix is joined to the
// format by literal concatenation, so a line that passes the gate does no
// work for them at run time either.
#define QEL_LOG_AT_LEVEL(severity, threshold, fmt, ...)                                           \
    do {                                                                                          \
        if (QELLog::GetInstance().level.load() >= (threshold)) {                                  \
            constexpr const char* qelLogFile = QELLog::BaseName(__FILE__);                        \
            QEL_LOG_DROP_ON_BAD_ALLOC(::OHOS::HiviewDFX::HiLog::severity(                         \
                QEL_LOG_LABEL, "[%{public}s]:%{public}s<%{public}d>: " fmt, qelLogFile, __func__, \
                static_cast<int32_t>(__LINE__), ##__VA_ARGS__))                                   \
        }                                                                                         \
    } while (0)

#define QEL_LOGE(fmt, ...) QEL_LOG_AT_LEVEL(Error, QELLog::kErrorLevel, fmt, ##__VA_ARGS__)
#define QEL_LOGW(fmt, ...) QEL_LOG_AT_LEVEL(Warn, QELLog::kWarnLevel, fmt, ##__VA_ARGS__)
#define QEL_LOGI(fmt, ...) QEL_LOG_AT_LEVEL(Info, QELLog::kInfoLevel, fmt, ##__VA_ARGS__)

#endif  // QEL_LOG_H
