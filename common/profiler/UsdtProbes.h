// The library's USDT probes, provider "qel". Each is one nop in the code
// plus a note in the ELF file that tells a tracer (perf probe, bpftrace,
// SystemTap) where it is and where its arguments live; the cost is paid only
// while a tracer is attached. Built without <sys/sdt.h> (or with QEL_USDT
// off) the probes are nothing at all.
//
//   perf_point   module (C string), point (C string), type (int),
//                time (microseconds since the epoch), perf pointer id
//   finish_call  perf pointer id, call count after this call
//   config_load  file path (C string), Init's status (0 loaded, 1 failed)
#ifndef QEL_COMMON_PROFILER_USDT_PROBES_H
#define QEL_COMMON_PROFILER_USDT_PROBES_H

#ifdef QEL_USDT
#include <sys/sdt.h>

#define QEL_PROBE_PERF_POINT(module, point, type, time, ppId) \
    STAP_PROBE5(qel, perf_point, module, point, type, time, ppId)
#define QEL_PROBE_FINISH_CALL(ppId, callCount) STAP_PROBE2(qel, finish_call, ppId, callCount)
#define QEL_PROBE_CONFIG_LOAD(path, status) STAP_PROBE2(qel, config_load, path, status)
#else
#define QEL_PROBE_PERF_POINT(module, point, type, time, ppId) ((void)0)
#define QEL_PROBE_FINISH_CALL(ppId, callCount) ((void)0)
#define QEL_PROBE_CONFIG_LOAD(path, status) ((void)0)
#endif

#endif  // QEL_COMMON_PROFILER_USDT_PROBES_H
