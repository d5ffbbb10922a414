// Reads a log file into a PerfCapture in one pass: blocks of whole lines
// are parsed on worker threads while the capture takes the parsed lines of
// the blocks before, in file order.
#ifndef QEL_TOOLS_CAPTURE_READER_H
#define QEL_TOOLS_CAPTURE_READER_H

#include <cstddef>
#include <cstdio>
#include <string_view>

#include "pair/PerfCapture.h"

namespace QEL {
namespace perf {

// The reader parses blocks of about this many bytes, cut after a newline.
constexpr size_t kReadBlockBytes = 1 << 20;

// Reads the file as the capture's next capture (PerfCapture::BeginCapture),
// named `source`. A perf line that ends the file without "\n" was cut while
// it was written and is skipped, as is one whose final time is narrower
// than the file's earlier ones (CheckFinalTime). False on a read error
// (errno tells which).
bool ReadCapture(std::FILE* file, std::string_view source, PerfCapture& capture, unsigned parseThreads);

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_CAPTURE_READER_H
