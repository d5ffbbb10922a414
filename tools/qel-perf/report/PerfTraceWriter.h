// Writes a capture as a Chrome Trace Event Format file (the object form,
// {"traceEvents": [...]}), which the Perfetto UI, chrome://tracing and
// speedscope open.
//
// A trace process per process of the capture: a device process has its own
// pid and is named "pid P in FILES"; the host lines of each capture are a
// process of their own, named by the capture's file, with a pid that no
// device process of the trace has. A track (thread) per perf pointer and
// record key, named "ID DESC: KEY" through thread_name metadata. A complete
// event ("ph":"X", ts = the START's time, dur = the cost, both in
// microseconds) per paired span; instant events for NORMAL points
// (args.type "NORMAL"), unpaired ENDs (args.type "END", args.unpaired
// true) and spans below 0, where the clock stepped back (at the END's
// time, args.negativeSpan true with the START's time and the cost): a span
// is never drawn with a length it did not have. A key has at most one open
// START, so the spans of one track never overlap. Pointers known only from
// statistics lines have no points to show and are left out. Names are
// written as valid UTF-8: each ill-formed sequence in one becomes U+FFFD.
//
// Each event is written by RapidJSON's Writer as it comes, so the file is
// never held in memory as one document: a timeline holds millions of
// events, and building a jsoncpp value for each and writing it through
// jsoncpp's StreamWriter made a timeline ten times slower than a summary.
#ifndef QEL_TOOLS_PERF_TRACE_WRITER_H
#define QEL_TOOLS_PERF_TRACE_WRITER_H

#include <ostream>

#include "pair/PerfCapture.h"

namespace QEL {
namespace perf {

// The capture must have been read with its times kept. False when the
// stream failed.
bool WriteTrace(const CaptureResult& capture, std::ostream& out);

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_PERF_TRACE_WRITER_H
