// Where the points of a capture go when they are not kept in memory: a
// database or files written as the capture is read, or a live view.
//
// A KeyTable given a sink hands it every paired span, NORMAL point and
// unpaired END instead of keeping them, in batches of one key, so that
// several pairing threads seldom wait for each other. Each key of a perf
// pointer is opened once, the first time a point of it is seen, and named
// by the handle the sink returns; the Print lines of a pointer are kept
// apart from its trace lines (origin), because the capture only learns at
// its end which of the two it reads the pointer from.
//
// Thread-safety: the pairing threads of one capture call a sink at the same
// time; every implementation serialises its calls.
#ifndef QEL_TOOLS_POINT_SINK_H
#define QEL_TOOLS_POINT_SINK_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pair/PerfPointerId.h"

namespace QEL {
namespace perf {

enum class PointOrigin { kTrace, kPrint };

enum class PointKind { kNormal, kUnpairedEnd };

class PointSink {
public:
    virtual ~PointSink() = default;

    virtual uint32_t OpenKey(const PerfPointerId& pointer, PointOrigin origin, std::string_view key) = 0;
    // `count` spans of `key`, in the order they were paired.
    virtual void AddSpans(uint32_t key, const uint64_t* starts, const int64_t* durations, size_t count) = 0;
    virtual void AddPoints(uint32_t key, PointKind kind, const uint64_t* times, size_t count) = 0;
};

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_POINT_SINK_H
