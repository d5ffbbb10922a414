// Test helpers: capture the lines the library logs, pin the log level, and
// write throw-away files.
#ifndef QEL_TEST_SUPPORT_LOG_CAPTURE_H
#define QEL_TEST_SUPPORT_LOG_CAPTURE_H

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hilog/host_log_sink.h"

namespace QEL {
namespace test {

// One logged line, cut into the parts the library's prefix gives it.
struct LogLine {
    char severity = '?';
    std::string file;
    std::string function;
    int line = -1;
    std::string message;
    std::string raw;
};

// Collects every line logged while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> Lines() const;
    std::vector<std::string> Messages() const;  // "<severity> <message>"
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> raw_;
    OHOS::HiviewDFX::HostLogSink previous_;
};

// Sets the process-wide log level for one test and puts the old one back.
class ScopedLogLevel {
public:
    explicit ScopedLogLevel(int32_t level);
    ~ScopedLogLevel();
    ScopedLogLevel(const ScopedLogLevel&) = delete;
    ScopedLogLevel& operator=(const ScopedLogLevel&) = delete;

private:
    int32_t saved_;
};

// A private directory removed with everything in it at the end of a test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // Writes `content` to `name` in the directory and returns its path.
    std::string Write(const std::string& name, std::string_view content) const;

private:
    std::string path_;
};

LogLine ParseLogLine(const std::string& raw);

}  // namespace test
}  // namespace QEL

#endif  // QEL_TEST_SUPPORT_LOG_CAPTURE_H
