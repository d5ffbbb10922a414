// The spans of a key that the report draws over the run: all of them when
// few, else a bounded sample that keeps the slowest.
//
// The run, from `first` to `last` (span starts, in microseconds), is cut
// into `buckets` of equal time; each keeps the slowest and the fastest span
// that start in it, so the chart shows the band the spans fell in over the
// run and every outlier up, and the slowest span of the key is always
// drawn. At most 2 * `buckets` spans, whatever the capture's size.
#ifndef QEL_TOOLS_PERF_REPORT_RUN_SAMPLE_H
#define QEL_TOOLS_PERF_REPORT_RUN_SAMPLE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace QEL {
namespace perf {

struct RunPoint {
    uint64_t start = 0;
    int64_t duration = 0;
};

// `starts` parallel to `durations`; by start, earliest first. Empty when
// the two differ in size (a capture read without its times).
std::vector<RunPoint> SampleRun(const std::vector<uint64_t>& starts, const std::vector<int64_t>& durations,
                                uint64_t first, uint64_t last, size_t buckets);

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_PERF_REPORT_RUN_SAMPLE_H
