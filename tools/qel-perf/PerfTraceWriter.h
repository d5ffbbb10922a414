// Writes a capture as a Chrome Trace Event Format file (the object form,
// {"traceEvents": [...]}), which the Perfetto UI, chrome://tracing and
// speedscope open.
//
// A process per perf pointer (the same ids in two processes of a device log
// are two pointers), named "ID DESC", or "ID pid P DESC" when the lines named
// their process, by process_name metadata; a
// track (thread) per record key, named by the key through thread_name
// metadata. A complete event ("ph":"X", ts = the START's time, dur = the
// cost, both in microseconds) per paired span; instant events for NORMAL
// points and for unpaired ENDs (args.type "NORMAL", or "END" with
// args.unpaired true). A key has at most one open START, so the spans of one
// track never overlap. Pointers known only from statistics lines have no
// points to show and are left out.
//
// Each event is written by jsoncpp's StreamWriter as it comes, so the file
// is never held in memory as one document.
#ifndef QEL_TOOLS_PERF_TRACE_WRITER_H
#define QEL_TOOLS_PERF_TRACE_WRITER_H

#include <ostream>

#include "PerfCapture.h"

namespace QEL {
namespace perf {

// The capture must have been read with its times kept. False when the
// stream failed.
bool WriteTrace(const CaptureResult& capture, std::ostream& out);

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_PERF_TRACE_WRITER_H
