// The captures the qel-perf benchmarks read. The usual one: trace lines of
// four perf pointers as the host log writes them, each frame a START of
// isp.frame, a NORMAL sensor.vsync, three START/END steps and the frame's
// END.
#ifndef QEL_BENCH_GENERATED_CAPTURE_H
#define QEL_BENCH_GENERATED_CAPTURE_H

#include <cstdint>
#include <cstdio>

namespace QEL {
namespace bench {

struct GeneratedSize {
    uint64_t lines = 0;
    uint64_t bytes = 0;
    uint64_t spans = 0;
};

// Writes whole frames until at least `lines` lines are written, or, with
// `spans` non-zero, until that many spans are. False on a write error.
bool WriteCapture(std::FILE* out, uint64_t lines, uint64_t spans, GeneratedSize& size);

// A live log that names something new in every round, as a run of hours
// may: a key whose only point is an unpaired END, a key whose START never
// ends, an unpaired END of one key with its Error line (a new text each
// time), an Error line naming no point, a perf pointer with one span, a
// process with one START, a Print point; beside them one steady key,
// isp.frame of pointer 1-0, with a span each round. Whole rounds until at
// least `lines` lines are written; `size.spans` counts isp.frame's spans.
bool WriteEverNewCapture(std::FILE* out, uint64_t lines, GeneratedSize& size);

}  // namespace bench
}  // namespace QEL

#endif  // QEL_BENCH_GENERATED_CAPTURE_H
