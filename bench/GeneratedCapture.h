// The capture the qel-perf benchmarks read: trace lines of four perf
// pointers as the host log writes them, each frame a START of isp.frame, a
// NORMAL sensor.vsync, three START/END steps and the frame's END.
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

}  // namespace bench
}  // namespace QEL

#endif  // QEL_BENCH_GENERATED_CAPTURE_H
