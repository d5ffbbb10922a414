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

// Written in two steps, so that a run can finish its other outputs between
// them and leave the name as it was when one of those fails.
class WholeFile {
public:
    explicit WholeFile(std::string path);
    // Removes the temporary file unless it took the name.
    ~WholeFile();
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;

    // Writes `text` to the temporary file. False, with the reason in
    // `error` ("PATH: cannot create ...: why"), when it could not.
    bool Write(std::string_view text, std::string& error);
    // Gives the file written its name.
    bool Replace(std::string& error);

private:
    const std::string path_;
    std::string temporary_;  // empty when none was made, or it took the name
};

// Write and Replace at once.
bool WriteWholeFile(const std::string& path, std::string_view text, std::string& error);

// Makes an empty temporary file beside `path`, with the mode a new file
// would get: its descriptor and, in `temporary`, its name; or -1 with the
// reason in `error`.
int MakeTemporaryBeside(const std::string& path, std::string& temporary, std::string& error);

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_PERF_REPORT_WHOLE_FILE_H
