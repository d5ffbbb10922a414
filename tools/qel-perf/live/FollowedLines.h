// The lines of a followed log (qel-perf --follow), cut from the bytes a
// LogTail reads and handed to a bounded PerfCapture. A line is held until
// its newline comes, up to kFollowLineBytes: a longer one is let go unread,
// whatever its length, and counted as left out (PerfCapture::
// LeaveOutLongLine) when its start is that of a perf line, so a pointer's
// description or a key's line lost that way is said, never silently
// missing from the figures.
//
// Thread-safety: one thread at a time.
#ifndef QEL_TOOLS_FOLLOWED_LINES_H
#define QEL_TOOLS_FOLLOWED_LINES_H

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "pair/PerfCapture.h"

namespace QEL {
namespace perf {

class FollowedLines {
public:
    // `source` names the lines in the skipped-lines report; `capture` must
    // outlive this.
    FollowedLines(PerfCapture& capture, std::string source) : capture_(capture), source_(std::move(source)) {}
    FollowedLines(const FollowedLines&) = delete;
    FollowedLines& operator=(const FollowedLines&) = delete;

    // Where the bytes read are appended (LogTail::Read).
    std::string& pending() { return pending_; }
    // Takes the whole lines pending; holds the rest of the last one, or
    // lets it go once it is longer than kFollowLineBytes.
    void TakeLines();
    // Takes what is pending as the input's last line, cut while it was
    // written when it is a perf line (ParseLastLine): at the input's end,
    // or before the file is read again from its start (`restart`: the line
    // numbers then count from 1 again).
    void TakeLast(bool restart = false);

    // Whether any byte was read.
    bool readAny() const { return readAny_ || !pending_.empty(); }

private:
    void LetGo(std::string_view start);

    PerfCapture& capture_;
    const std::string source_;
    std::string pending_;
    uint64_t lineNumber_ = 0;
    bool dropping_ = false;  // the rest of a line let go is still to come
    bool readAny_ = false;
};

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_FOLLOWED_LINES_H
