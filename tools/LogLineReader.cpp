/*
 * Cuts lines out of one growing buffer, where begin_ and end_ bound the bytes read but not yet
 * handed out. Next searches that range for a newline and calls Fill when there is none. Fill may
 * shift or reallocate the bytes, which ends the life of the view returned before.
 */
#include "LogLineReader.h"

#include <cstring>

namespace QEL {
namespace perf {
namespace {

constexpr size_t kBlock = 1 << 20;

}  // namespace

LogLineReader::LogLineReader(std::FILE* file) : file_(file), buffer_(kBlock) {}

// Moves the unread rest to the front, grows the buffer when a line fills
// it, and reads more behind the rest.
bool LogLineReader::Fill() {
    if (eof_) {
        return false;
    }
    const size_t rest = end_ - begin_;
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, rest);
        begin_ = 0;
        end_ = rest;
    }
    if (end_ == buffer_.size()) {
        buffer_.resize(buffer_.size() * 2);
    }
    const size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
    end_ += got;
    // A short read is not taken for the end; a read of nothing is, and ferror then tells an error
    // from the end of the file.
    if (got == 0) {
        eof_ = true;
        failed_ = std::ferror(file_) != 0;
        return false;
    }
    return true;
}

bool LogLineReader::Next(std::string_view& line) {
    size_t scanned = begin_;
    while (true) {
        const char* start = buffer_.data() + scanned;
        const void* newline = std::memchr(start, '\n', end_ - scanned);
        if (newline != nullptr) {
            const size_t at = static_cast<size_t>(static_cast<const char*>(newline) - buffer_.data());
            line = std::string_view(buffer_.data() + begin_, at - begin_);
            begin_ = at + 1;
            return true;
        }
        // Kept relative to begin_, which Fill may move to 0: with 30 bytes searched from 100 on,
        // the search resumes at 30 instead of starting over.
        const size_t offset = end_ - begin_;
        if (!Fill()) {
            // The last line may lack its newline; after a read error the cut line is dropped.
            if (end_ > begin_ && !failed_) {
                line = std::string_view(buffer_.data() + begin_, end_ - begin_);
                begin_ = end_;
                return true;
            }
            return false;
        }
        scanned = begin_ + offset;
    }
}

}  // namespace perf
}  // namespace QEL
