#include "tables/RowSpool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace QEL {
namespace perf {
namespace {

// Values gathered before one write: 1 MiB.
constexpr size_t kBufferValues = size_t{1} << 17;

}  // namespace

RowSpool::~RowSpool() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool RowSpool::Fail(const char* what, int error) {
    error_ = std::string(what) + " the scratch file in " + directory_ + ": " + std::strerror(error);
    return false;
}

bool RowSpool::Reset() {
    runs_.clear();
    last_ = nullptr;
    pending_.clear();
    written_ = 0;
    error_.clear();
    if (fd_ >= 0) {
        // The rows of the capture before are of no more use: their space
        // goes back now rather than at exit.
        return ftruncate(fd_, 0) == 0 || Fail("cannot empty", errno);
    }
    std::string name = directory_ + "/.qel-perf-rows-XXXXXX";
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) {
        return Fail("cannot make", errno);
    }
    unlink(name.c_str());
    return true;
}

void RowSpool::Place(int64_t pointer, std::string_view key, Rows rows, size_t count) {
    if (last_ == nullptr || lastPointer_ != pointer || lastRows_ != rows || lastKey_ != key) {
        last_ = &runs_[RunKey(pointer, std::string(key), rows)];
        lastPointer_ = pointer;
        lastKey_.assign(key);
        lastRows_ = rows;
    }
    const size_t width = Width(rows);
    const uint64_t offset = (written_ + pending_.size()) * sizeof(int64_t);
    if (!last_->empty() && last_->back().offset + last_->back().count * width * sizeof(int64_t) == offset) {
        last_->back().count += count;
    } else {
        last_->push_back({offset, count});
    }
}

bool RowSpool::AddSpans(int64_t pointer, std::string_view key, const uint64_t* starts, const int64_t* durations,
                        size_t count) {
    Place(pointer, key, Rows::kSpans, count);
    for (size_t i = 0; i < count; ++i) {
        pending_.push_back(static_cast<int64_t>(starts[i]));
        pending_.push_back(durations[i]);
    }
    return pending_.size() < kBufferValues || Flush();
}

bool RowSpool::AddPoints(int64_t pointer, std::string_view key, Rows rows, const uint64_t* times, size_t count) {
    Place(pointer, key, rows, count);
    for (size_t i = 0; i < count; ++i) {
        pending_.push_back(static_cast<int64_t>(times[i]));
    }
    return pending_.size() < kBufferValues || Flush();
}

bool RowSpool::Flush() {
    const char* bytes = reinterpret_cast<const char*>(pending_.data());
    size_t left = pending_.size() * sizeof(int64_t);
    uint64_t at = written_ * sizeof(int64_t);
    while (left > 0) {
        const ssize_t wrote = pwrite(fd_, bytes, left, static_cast<off_t>(at));
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return Fail("cannot write", wrote < 0 ? errno : EIO);
        }
        bytes += wrote;
        at += static_cast<uint64_t>(wrote);
        left -= static_cast<size_t>(wrote);
    }
    written_ += pending_.size();
    pending_.clear();
    return true;
}

bool RowSpool::Read(uint64_t offset, int64_t* values, size_t count) {
    char* into = reinterpret_cast<char*>(values);
    size_t left = count * sizeof(int64_t);
    off_t at = static_cast<off_t>(offset);
    while (left > 0) {
        const ssize_t got = pread(fd_, into, left, at);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return Fail("cannot read", got < 0 ? errno : EIO);
        }
        into += got;
        at += got;
        left -= static_cast<size_t>(got);
    }
    return true;
}

bool RowSpool::ForEach(const std::vector<int64_t>& leaveOut, const Writer& write) {
    if (!pending_.empty() && !Flush()) {
        return false;
    }
    std::vector<int64_t> buffer(kReadRows * 2);
    for (const auto& [run, pieces] : runs_) {
        const auto& [pointer, key, rows] = run;
        if (std::binary_search(leaveOut.begin(), leaveOut.end(), pointer)) {
            continue;
        }
        const size_t width = Width(rows);
        for (const Piece& piece : pieces) {
            for (uint64_t done = 0; done < piece.count;) {
                const size_t count = static_cast<size_t>(std::min<uint64_t>(piece.count - done, kReadRows));
                if (!Read(piece.offset + done * width * sizeof(int64_t), buffer.data(), count * width)) {
                    return false;
                }
                if (!write(pointer, key, rows, buffer.data(), count)) {
                    return false;
                }
                done += count;
            }
            // Where the file system cannot give the space back early, it
            // goes at the next Reset.
            (void)fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(piece.offset),
                            static_cast<off_t>(piece.count * width * sizeof(int64_t)));
        }
    }
    return true;
}

RowSpool::Reader::Reader(RowSpool& spool, std::vector<int64_t> leaveOut, bool (*want)(Rows rows))
    : spool_(spool), leaveOut_(std::move(leaveOut)), want_(want) {}

bool RowSpool::Reader::Next(int64_t& pointer, std::string_view& key, Rows& rows, const int64_t*& values,
                            size_t& count) {
    if (!started_) {
        if (!spool_.pending_.empty() && !spool_.Flush()) {
            return false;
        }
        buffer_.resize(kReadRows * 2);
        run_ = spool_.runs_.begin();
        started_ = true;
    }
    for (; run_ != spool_.runs_.end(); ++run_, piece_ = 0, done_ = 0) {
        const auto& [runPointer, runKey, runRows] = run_->first;
        if (!want_(runRows) || std::binary_search(leaveOut_.begin(), leaveOut_.end(), runPointer)) {
            continue;
        }
        const std::vector<Piece>& pieces = run_->second;
        for (; piece_ < pieces.size(); ++piece_, done_ = 0) {
            const Piece& piece = pieces[piece_];
            if (done_ == piece.count) {
                continue;
            }
            const size_t width = Width(runRows);
            count = static_cast<size_t>(std::min<uint64_t>(piece.count - done_, kReadRows));
            if (!spool_.Read(piece.offset + done_ * width * sizeof(int64_t), buffer_.data(), count * width)) {
                return false;
            }
            done_ += count;
            pointer = runPointer;
            key = runKey;
            rows = runRows;
            values = buffer_.data();
            return true;
        }
    }
    return false;
}

}  // namespace perf
}  // namespace QEL
