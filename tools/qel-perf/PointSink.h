// Where the points of a capture go when they are not kept in memory: a
// database or files written as the capture is read, or a live view.
//
// A KeyTable given a sink hands it every paired span, NORMAL point and
// unpaired END instead of keeping them. Each key of a perf pointer is
// opened once, the first time a point of it is seen, and named by the
// handle the sink returns; the Print lines of a pointer are kept apart
// from its trace lines (origin), because the capture only learns at its end
// which of the two it reads the pointer from.
//
// Thread-safety: the pairing threads of one capture call a sink at the same
// time; every implementation serialises its calls.
#ifndef QEL_TOOLS_POINT_SINK_H
#define QEL_TOOLS_POINT_SINK_H

#include <cstdint>
#include <string_view>

#include "PerfPointerId.h"

namespace QEL {
namespace perf {

enum class PointOrigin { kTrace, kPrint };

enum class PointKind { kNormal, kUnpairedEnd };

class PointSink {
public:
    virtual ~PointSink() = default;

    virtual uint32_t OpenKey(const PerfPointerId& pointer, PointOrigin origin, std::string_view key) = 0;
    virtual void AddSpan(uint32_t key, uint64_t start, int64_t duration) = 0;
    virtual void AddPoint(uint32_t key, PointKind kind, uint64_t time) = 0;
};

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_POINT_SINK_H
