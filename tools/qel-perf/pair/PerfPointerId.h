// Which perf pointer a perf line belongs to: the process that wrote it and
// the pointer's ids in that process.
//
// Every process numbers its perf pointers from 1, so a capture of several
// processes holds pointers with the same ids. A device log's line names its
// process (the pid of its prefix), and a pointer's lines in several files
// of one device session (a rotated log) are one pointer. A host line names
// none: the host lines of one capture (one LOG) are one process, and those
// of another capture another, so two runs' logs never merge.
#ifndef QEL_TOOLS_PERF_POINTER_ID_H
#define QEL_TOOLS_PERF_POINTER_ID_H

#include <cstddef>
#include <cstdint>
#include <tuple>

namespace QEL {
namespace perf {

struct PerfPointerId {
    uint32_t capture = 0;  // host lines: their capture, from 1; 0 for device lines
    uint32_t pid = 0;      // device lines: the process id; 0 for host lines
    uint32_t ppId = 0;
    uint32_t groupId = 0;

    friend bool operator==(const PerfPointerId& a, const PerfPointerId& b) {
        return a.capture == b.capture && a.pid == b.pid && a.ppId == b.ppId && a.groupId == b.groupId;
    }
    friend bool operator!=(const PerfPointerId& a, const PerfPointerId& b) { return !(a == b); }
    friend bool operator<(const PerfPointerId& a, const PerfPointerId& b) {
        return std::tie(a.capture, a.pid, a.ppId, a.groupId) < std::tie(b.capture, b.pid, b.ppId, b.groupId);
    }
};

// The process of a line: a device pid, or a host capture in the high half.
inline uint64_t ProcessKey(uint32_t capture, uint32_t pid) {
    return (static_cast<uint64_t>(capture) << 32) | pid;
}
inline uint64_t ProcessKey(const PerfPointerId& id) {
    return ProcessKey(id.capture, id.pid);
}

struct PerfPointerIdHash {
    size_t operator()(const PerfPointerId& id) const {
        const uint64_t ids = (static_cast<uint64_t>(id.ppId) << 32) | id.groupId;
        return static_cast<size_t>((ids ^ (ProcessKey(id) * 0x9E3779B97F4A7C15ull)) * 0xFF51AFD7ED558CCDull);
    }
};

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_PERF_POINTER_ID_H
