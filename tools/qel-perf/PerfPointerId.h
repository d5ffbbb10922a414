// Which perf pointer a perf line belongs to: the process that wrote it and
// the pointer's ids in that process.
//
// Every process numbers its perf pointers from 1, so a device log of
// several processes holds pointers with the same ids; the process id of the
// device log's line prefix tells them apart. Host lines carry no process
// id: pid 0 stands for "not known".
#ifndef QEL_TOOLS_PERF_POINTER_ID_H
#define QEL_TOOLS_PERF_POINTER_ID_H

#include <cstddef>
#include <cstdint>
#include <tuple>

namespace QEL {
namespace perf {

struct PerfPointerId {
    uint32_t pid = 0;
    uint32_t ppId = 0;
    uint32_t groupId = 0;

    friend bool operator==(const PerfPointerId& a, const PerfPointerId& b) {
        return a.pid == b.pid && a.ppId == b.ppId && a.groupId == b.groupId;
    }
    friend bool operator!=(const PerfPointerId& a, const PerfPointerId& b) { return !(a == b); }
    friend bool operator<(const PerfPointerId& a, const PerfPointerId& b) {
        return std::tie(a.pid, a.ppId, a.groupId) < std::tie(b.pid, b.ppId, b.groupId);
    }
};

struct PerfPointerIdHash {
    size_t operator()(const PerfPointerId& id) const {
        const uint64_t ids = (static_cast<uint64_t>(id.ppId) << 32) | id.groupId;
        return static_cast<size_t>((ids ^ (static_cast<uint64_t>(id.pid) * 0x9E3779B97F4A7C15ull)) *
                                   0xFF51AFD7ED558CCDull);
    }
};

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_PERF_POINTER_ID_H
