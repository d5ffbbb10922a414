// qel-perf --sqlite and --csv: the run's log files read as one capture into
// CaptureTables, the capture the summary of the same files shows.
#ifndef QEL_TOOLS_TABLE_EXPORT_H
#define QEL_TOOLS_TABLE_EXPORT_H

#include <string>
#include <vector>

#include "tables/CaptureTables.h"

namespace QEL {
namespace perf {

// Reads `logs` (standard input for none or "-") as one capture and says on
// standard output what it added to `outName`. Returns the exit status: 0
// done, 1 an input or output error (the capture is given up).
// Out of memory, it gives up the capture being read and throws
// std::bad_alloc.
int ExportTables(CaptureTables& tables, const std::string& outName, const std::vector<std::string>& logs,
                 unsigned threads);

// The damaged lines and the spans below 0 of `capture` on standard error,
// as the summary reports them.
void ReportDamage(const CaptureResult& capture);

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_TABLE_EXPORT_H
