#include "live/FollowedLines.h"

#include "read/PerfLogLine.h"

namespace QEL {
namespace perf {

void FollowedLines::LetGo(std::string_view start) {
    // The start of a long perf line parses as one, whole or damaged.
    if (ParsePerfLogLine(start.substr(0, kFollowLineBytes)).kind != PerfLineKind::kOther) {
        capture_.LeaveOutLongLine();
    }
}

void FollowedLines::TakeLines() {
    readAny_ = readAny_ || !pending_.empty();
    const std::string_view text(pending_);
    size_t from = 0;
    for (size_t end; (end = text.find('\n', from)) != std::string_view::npos; from = end + 1) {
        ++lineNumber_;
        if (dropping_) {
            dropping_ = false;
            continue;
        }
        const std::string_view line = text.substr(from, end - from);
        if (line.size() > kFollowLineBytes) {
            LetGo(line);
            continue;
        }
        capture_.AddLine(line, source_, lineNumber_);
    }
    pending_.erase(0, from);
    if (pending_.size() > kFollowLineBytes) {
        if (!dropping_) {
            LetGo(pending_);
        }
        pending_.clear();
        dropping_ = true;
    }
}

void FollowedLines::TakeLast(bool restart) {
    readAny_ = readAny_ || !pending_.empty();
    if (dropping_) {
        ++lineNumber_;
        dropping_ = false;
    } else if (!pending_.empty()) {
        capture_.AddParsed(ParseLastLine(pending_), pending_, source_, ++lineNumber_);
    }
    pending_.clear();
    if (restart) {
        lineNumber_ = 0;
    }
}

}  // namespace perf
}  // namespace QEL
