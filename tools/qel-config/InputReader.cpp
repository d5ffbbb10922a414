/*
 * Reads one input completely into a string and turns a failure's errno value into text. A
 * descriptor opened here is closed here, while standard input is left open.
 */
#include "InputReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "config/ReadWhole.h"

namespace QEL {
namespace configtool {

std::string InputReader::DisplayName(const std::string& operand) {
    return operand == "-" ? "(standard input)" : operand;
}

bool InputReader::Read(const std::string& operand, std::string& text, std::string& reason) {
    int error = 0;
    if (operand == "-") {
        error = ReadWhole(STDIN_FILENO, text).error;
    } else {
        int fd = -1;
        do {
            // A signal can interrupt open, for instance while it waits on a FIFO, so EINTR means
            // try again.
            fd = ::open(operand.c_str(), O_RDONLY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            error = errno;
        } else {
            error = ReadWhole(fd, text).error;
            ::close(fd);
        }
    }
    if (error != 0) {
        reason = std::strerror(error);
        return false;
    }
    return true;
}

}  // namespace configtool
}  // namespace QEL
