// A file written whole or not at all. The text goes to a temporary file
// beside it (so the rename stays within one file system), which takes the
// file's name only once all of it is written: a failure at any
// point, a lack of memory included, removes the temporary file and leaves
// what was at the name before, if anything. The file gets the mode a new
// file would (0666 less the umask); a symbolic link at the name is
// replaced, not written through.
#ifndef QEL_TOOLS_PERF_REPORT_WHOLE_FILE_H
#define QEL_TOOLS_PERF_REPORT_WHOLE_FILE_H

#include <string>
#include <string_view>

namespace QEL {
namespace perf {

// False, with the reason in `error` ("cannot create ...: why"), when the
// file could not be written.
bool WriteWholeFile(const std::string& path, std::string_view text, std::string& error);

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_PERF_REPORT_WHOLE_FILE_H
