// Perf points as ftrace markers, so that they land in the kernel's trace
// beside the scheduler's events and a system trace viewer shows them as
// spans.
//
// Markers are off unless the property "debug.qel.systrace" is "1" when a
// perf pointer is created; such a perf pointer writes one marker at each
// PerfPoint:
//
//   START          S|<pid>|<module>.<point>|<ppId>   (async span begins)
//   END            F|<pid>|<module>.<point>|<ppId>   (async span ends)
//   any other type I|<pid>|<module>.<point>|<ppId>   (instant)
//
// The marker file is trace_marker of the first tracefs mount in
// /proc/mounts, or, when "debug.qel.systrace.instance" holds NAME, that of
// the tracefs instance instances/NAME. It is opened once per process, by
// the first perf pointer created with markers on. When it cannot be opened,
// or a write fails, one Warn line says why and markers stop for the rest of
// the process; the perf points themselves are kept as always. A name longer
// than a marker line has room for (about 1000 bytes) is cut, the same way for
// a START and its END.
//
// Thread-safety: any thread may write at any time; each marker is one
// write(2), so markers of several threads never mix.
#ifndef QEL_COMMON_PROFILER_SYSTRACE_MARKER_H
#define QEL_COMMON_PROFILER_SYSTRACE_MARKER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "PerfPointType.h"

namespace QEL {

class SystraceMarker {
public:
    SystraceMarker(const SystraceMarker&) = delete;
    SystraceMarker& operator=(const SystraceMarker&) = delete;

    // The process's marker file for a perf pointer being created now: null
    // unless "debug.qel.systrace" is "1" and the file is usable.
    static SystraceMarker* ForNewPerfPointer();

    // Writes the marker of one point. Allocates nothing and never throws:
    // PerfPoint writes it once the point is kept, when nothing may fail any
    // more. A failed write logs one Warn line (dropped if it cannot be
    // written) and stops markers for the process.
    void Write(std::string_view module, std::string_view point, PerfPointType type, uint32_t ppId) noexcept;

    // Puts the marker file's path for `instance` (empty: the top-level
    // buffer) into `path`. On failure returns false with `why` saying what
    // is missing.
    static bool FindMarkerPath(std::string_view instance, char* path, size_t size, const char*& why);

    // Puts the mount point of a /proc/mounts line ("nodev /sys/kernel/tracing
    // tracefs rw 0 0"), decoded ("\040" is a space), into `dir` when the line
    // is a tracefs mount and the point fits in `size` bytes.
    static bool TracefsMountPoint(std::string_view line, char* dir, size_t size);

    // The longest marker line written, in bytes.
    static constexpr size_t kMaxLine = 1024;

    // Puts the marker of one point, written by process `pid`, into `line`
    // (kMaxLine bytes, not terminated) and returns its length.
    static size_t FormatLine(char* line, std::string_view module, std::string_view point, PerfPointType type,
                             uint32_t ppId, int pid);

private:
    SystraceMarker();

    static constexpr size_t kMaxPath = 4096;

    std::atomic<bool> usable_{false};
    int fd_ = -1;
    char path_[kMaxPath] = {};
};

}  // namespace QEL

#endif  // QEL_COMMON_PROFILER_SYSTRACE_MARKER_H
