// Reads an open file descriptor to its end into memory. Shared by
// JsonConfigNode::Init and qel-config, so that the tool reads its input as
// the device reads a configuration file.
#ifndef QEL_COMMON_CONFIG_READ_WHOLE_H
#define QEL_COMMON_CONFIG_READ_WHOLE_H

#include <string>

namespace QEL {

struct ReadWholeResult {
    enum class Outcome {
        kWhole,
        // Reading failed (a directory opens fine on Linux and fails only
        // here), or the input is larger than any string.
        kUnreadable,
        kNoMemory,  // the memory for the text is not there
    };
    Outcome outcome;
    // The system's reason: 0 when whole, EFBIG for an input no string can
    // hold, ENOMEM when the memory is not there.
    int error;
};

// Replaces `text` with everything `fd` reads until its end: a regular file,
// a pipe, a FIFO, a terminal. Reads that are cut short or interrupted
// (EINTR) are carried on. Throws nothing; after a failure `text` is
// unspecified.
ReadWholeResult ReadWhole(int fd, std::string& text);

}  // namespace QEL

#endif  // QEL_COMMON_CONFIG_READ_WHOLE_H
