// qel-perf's report as one self-contained HTML page: the capture's files,
// pointers and skipped lines at the top; every pointer and key with its
// figures in a table sortable by column; per key the distribution of its
// durations (bars on a logarithmic time axis, p50, p90 and p99 marked) and
// its durations over the run (each span's cost against its start); with a
// base capture, the change table and the two distributions overlaid.
//
// The page is built from the results the summary and --json print, so
// every figure in it is theirs, exact; what is drawn is thinned (LogBins,
// RunSample), never what is printed. The charts are SVG written here; the
// page's one script, of its own, sorts tables and filters keys. It loads
// nothing from anywhere: its security policy forbids it. Log text goes in
// through HtmlText only.
//
// Needs the capture read with its times (PerfCapture's keepTimes) for the
// charts over the run; without them those charts are left out.
#ifndef QEL_TOOLS_PERF_REPORT_HTML_REPORT_H
#define QEL_TOOLS_PERF_REPORT_HTML_REPORT_H

#include <string>
#include <vector>

#include "pair/PerfCapture.h"
#include "report/PerfReport.h"

namespace QEL {
namespace perf {

struct HtmlComparison {
    std::string baseName;
    const CaptureResult* base = nullptr;
    const std::vector<KeyComparison>* keys = nullptr;
    bool hasMaxIncrease = false;
    double maxIncrease = 0;
};

// `report` is BuildReport(capture); `comparison` null without a base.
// Throws std::bad_alloc when memory runs out, with nothing written.
std::string HtmlReport(const CaptureResult& capture, const std::vector<PointerReport>& report,
                       const std::string& version, const HtmlComparison* comparison);

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_PERF_REPORT_HTML_REPORT_H
