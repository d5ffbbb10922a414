// qel-perf --follow: the live view of a log as it is written. Every paired
// span goes into two BoundedHistograms of its pointer and key, one for the
// whole run and one for the interval since the last redraw; the view shows
// the busiest keys (most spans in the last interval, then in the run) with
// count, p50, p90, p99 and max of both. On a terminal the table is redrawn
// in place and fitted to the window; otherwise a block is appended per
// interval. The final summary has the layout of qel-perf's summary, its
// percentiles from the histograms.
//
// Memory is that of the keys, not of the spans: a key holds two histograms
// of bounded size, whatever the length of the run; and Follow's capture
// keeps at most kFollowLimits of keys, pointers and texts (CaptureBounds),
// the lines it leaves out counted on the screen and in the final summary.
//
// Thread-safety: the PointSink calls are serialised; the rest from one
// thread.
#ifndef QEL_TOOLS_LIVE_FOLLOWER_H
#define QEL_TOOLS_LIVE_FOLLOWER_H

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "live/BoundedHistogram.h"
#include "pair/PerfCapture.h"
#include "pair/PointSink.h"

namespace QEL {
namespace perf {

class LiveFollower : public PointSink {
public:
    LiveFollower() = default;
    LiveFollower(const LiveFollower&) = delete;
    LiveFollower& operator=(const LiveFollower&) = delete;

    uint32_t OpenKey(const PerfPointerId& pointer, PointOrigin origin, std::string_view key) override;
    void AddSpans(uint32_t key, const uint64_t* starts, const int64_t* durations, size_t count) override;
    void AddPoints(uint32_t key, PointKind kind, const uint64_t* times, size_t count) override;

    // Starts the next interval.
    void NextInterval();

    // The table for a terminal of `width` columns and `rows` lines, each
    // line ending in "erase to the end of the line", the whole starting at
    // the top left and ending with "erase below"; at most `rows` lines. `title` heads it;
    // `interval` names the last interval's length in seconds; `leftOut` is
    // what the capture has left out so far.
    std::string Screen(std::string_view title, double interval, size_t width, size_t rows,
                       const LeftOut& leftOut = {}) const;
    // One block of plain lines with every key, for a file or a pipe.
    std::string Block(std::string_view title, double interval, const LeftOut& leftOut = {}) const;
    // qel-perf's summary of `capture` with the durations kept here, and
    // what the capture left out.
    std::string FinalSummary(const CaptureResult& capture) const;

    uint64_t spans() const { return spans_; }
    uint64_t intervalSpans() const { return intervalSpans_; }
    // Bytes the histograms hold.
    size_t HeldBytes() const;

private:
    struct Entry {
        PerfPointerId pointer;
        PointOrigin origin;
        std::string key;
        std::string label;  // key and pointer as the table shows them
        BoundedHistogram run;
        BoundedHistogram interval;
    };

    // The entries shown, busiest first: those of Print sides of pointers
    // with trace lines are left out, as the summary leaves them out.
    std::vector<const Entry*> Shown() const;
    std::vector<std::vector<std::string>> Cells(const std::vector<const Entry*>& entries) const;

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::set<PerfPointerId> traced_;
    uint64_t spans_ = 0;
    uint64_t intervalSpans_ = 0;
};

// One line saying what `leftOut` holds; empty when nothing was left out.
std::string LeftOutLine(const LeftOut& leftOut);

// --interval's value: a number of seconds from 0.05 to 3600.
bool ParseInterval(const std::string& text, double& seconds);

// Runs --follow on `log` ("-": standard input) until Ctrl-C (SIGINT or
// SIGTERM) or the end of standard input; returns the exit status.
int Follow(const std::string& log, double interval);

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_LIVE_FOLLOWER_H
