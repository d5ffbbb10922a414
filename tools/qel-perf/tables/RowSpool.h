// Rows of one capture set aside in a scratch file while the capture is
// read, and read back grouped by pointer and key when it ends.
//
// Why: the span and point tables are indexed by (pointer, key), and a
// capture's pointers get ids above every earlier one. Rows that reach an
// index in its own order are appended at its end; rows in the order they
// are read (a batch of one key, then of another) go into the middle of the
// index at as many places as there are keys, each insert a full descent and
// every full page split in two, which made the index cost twice the table.
// A capture of any length still takes about the memory of its keys: the
// rows are in the file, and a run of one key remembers only where its pieces
// are (16 bytes a piece of up to a batch of rows).
//
// The file is made in a directory the caller names (the database's own, as
// SQLite's journal is) and unlinked at once, so it goes when the process
// does, however it ends. Each piece's space is given back once it has been
// read back, so the disk holds little more than the database at the end.
//
// Thread-safety: one thread at a time.
#ifndef QEL_TOOLS_ROW_SPOOL_H
#define QEL_TOOLS_ROW_SPOOL_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace QEL {
namespace perf {

class RowSpool {
public:
    // What a run's rows are, and so how many values each row has: a span
    // has its start and duration, a point its time.
    enum class Rows { kSpans, kNormalPoints, kUnpairedEnds };

    explicit RowSpool(std::string directory) : directory_(std::move(directory)) {}
    ~RowSpool();
    RowSpool(const RowSpool&) = delete;
    RowSpool& operator=(const RowSpool&) = delete;

    // Forgets every run, and makes the scratch file if there is none yet.
    // False with error() when it cannot be made.
    bool Reset();

    // False with error() when the file cannot take the rows.
    bool AddSpans(int64_t pointer, std::string_view key, const uint64_t* starts, const int64_t* durations,
                  size_t count);
    // `rows` is kNormalPoints or kUnpairedEnds.
    bool AddPoints(int64_t pointer, std::string_view key, Rows rows, const uint64_t* times, size_t count);

    // Calls `write` with the values of the rows, Width(rows) a row, start
    // before duration (times as they were, in two's complement), for the
    // runs of every pointer not in `leaveOut` (sorted), in order of pointer,
    // then key (bytes compared as SQLite's BINARY collation does), then
    // rows, each run in the order its rows were added, in pieces of at most
    // kReadRows rows; stops at the first false. False when `write` or a read
    // failed (error() says which, empty when it was `write`). The rows are
    // read once: afterwards only Reset is of use.
    using Writer =
        std::function<bool(int64_t pointer, std::string_view key, Rows rows, const int64_t* values, size_t count)>;
    bool ForEach(const std::vector<int64_t>& leaveOut, const Writer& write);

    // The rows of the runs that `want` accepts, read back in ForEach's order
    // one piece at a time by a consumer that pulls them (an upload), and
    // left in the file, so that a new Reader reads them again (a retried
    // upload). The spool must outlive the reader and take no rows meanwhile.
    class Reader;

    const std::string& error() const { return error_; }

    static constexpr size_t kReadRows = 4096;
    static size_t Width(Rows rows) { return rows == Rows::kSpans ? 2 : 1; }

private:
    struct Piece {
        uint64_t offset;  // in bytes, in the file
        uint64_t count;   // rows
    };
    using RunKey = std::tuple<int64_t, std::string, Rows>;

    // Notes where `count` rows of the run go, before they are appended to
    // pending_.
    void Place(int64_t pointer, std::string_view key, Rows rows, size_t count);
    bool Flush();
    bool Read(uint64_t offset, int64_t* into, size_t values);
    bool Fail(const char* what, int error);

    const std::string directory_;
    int fd_ = -1;
    std::string error_;
    std::map<RunKey, std::vector<Piece>> runs_;
    // The run added to last, found again without a lookup while batches of
    // one key follow each other.
    std::vector<Piece>* last_ = nullptr;
    int64_t lastPointer_ = 0;
    std::string lastKey_;
    Rows lastRows_ = Rows::kSpans;
    // Rows waiting to be written, at offset written_ of the file.
    std::vector<int64_t> pending_;
    uint64_t written_ = 0;
};

class RowSpool::Reader {
public:
    Reader(RowSpool& spool, std::vector<int64_t> leaveOut, bool (*want)(Rows rows));
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The next piece, at most kReadRows rows; false at the end (with
    // the spool's error() empty) or when a read failed.
    bool Next(int64_t& pointer, std::string_view& key, Rows& rows, const int64_t*& values, size_t& count);

private:
    RowSpool& spool_;
    const std::vector<int64_t> leaveOut_;
    bool (*const want_)(Rows rows);
    bool started_ = false;
    std::map<RunKey, std::vector<Piece>>::const_iterator run_;
    size_t piece_ = 0;
    uint64_t done_ = 0;  // rows of the piece already read
    std::vector<int64_t> buffer_;
};

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_ROW_SPOOL_H
