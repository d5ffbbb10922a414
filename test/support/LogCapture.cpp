/*
 * Collects raw log lines through a sink installed for the life of a LogCapture, and parses them
 * only when a test asks for them. ScopedLogLevel and TempDir work on the same pattern: the
 * constructor changes something outside the object and the destructor undoes it.
 */
#include "LogCapture.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <utility>

#include "QELLog.h"

namespace QEL {
namespace test {

LogLine ParseLogLine(const std::string& raw) {
    // The message part is [\s\S]* because a dot would stop at a line break. A line of another form
    // keeps the defaults, severity '?' and line -1, with only raw set.
    static const std::regex pattern(R"(^([EWI]) D002BB0/QEL: \[([^\]]*)\]:([^<]*)<(-?[0-9]+)>: ([\s\S]*)$)");
    LogLine parsed;
    parsed.raw = raw;
    std::smatch match;
    if (std::regex_match(raw, match, pattern)) {
        parsed.severity = match[1].str()[0];
        parsed.file = match[2];
        parsed.function = match[3];
        parsed.line = std::stoi(match[4]);
        parsed.message = match[5];
    }
    return parsed;
}

LogCapture::LogCapture() {
    // The sink holds this and the replaced sink is put back at the end, so nested captures must
    // end in reverse order.
    previous_ = OHOS::HiviewDFX::SetHostLogSink([this](std::string_view line) {
        std::lock_guard<std::mutex> lock(mutex_);
        raw_.emplace_back(line);
    });
}

LogCapture::~LogCapture() {
    OHOS::HiviewDFX::SetHostLogSink(std::move(previous_));
}

std::vector<LogLine> LogCapture::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<LogLine> lines;
    for (const std::string& raw : raw_) {
        lines.push_back(ParseLogLine(raw));
    }
    return lines;
}

std::vector<std::string> LogCapture::Messages() const {
    std::vector<std::string> messages;
    // Lines takes mutex_ itself; locking it here as well would deadlock.
    for (const LogLine& line : Lines()) {
        messages.push_back(std::string(1, line.severity) + " " + line.message);
    }
    return messages;
}

void LogCapture::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    raw_.clear();
}

ScopedLogLevel::ScopedLogLevel(int32_t level) : saved_(QELLog::GetInstance().level.load()) {
    QELLog::GetInstance().level.store(level);
}

ScopedLogLevel::~ScopedLogLevel() {
    QELLog::GetInstance().level.store(saved_);
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qel_test_XXXXXX").string();
    // mkdtemp overwrites the X's in place. On failure path_ stays empty, and the destructor then
    // removes nothing.
    if (::mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) {
        std::filesystem::remove_all(path_, ignored);
    }
}

std::string TempDir::Write(const std::string& name, std::string_view content) const {
    const std::string file = path_ + "/" + name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return file;
}

}  // namespace test
}  // namespace QEL
