// The tables qel-perf writes a capture into, for SQL over many runs:
// captures, capture_files, pointers, spans, points and stats. A capture is
// one run over its LOGs, as the summary reads them (PerfCapture): a device
// process's lines in several files are one pointer, the host lines of each
// LOG a process of their own. The span and point rows go to the backend as
// the capture is read, so a capture of any length takes the memory of its
// keys, not of its points.
//
// Ids: the pointers are numbered from 1 in the capture as their first point
// is seen, and the backend moves them past the ids its table holds when it
// writes the capture, as it gives the capture its id (so a database takes
// its write lock only then). A pointer's description and call count come
// from lines that usually close the capture, so its own row is made when
// the capture ends. A pointer read from Print lines until its trace lines
// show up keeps only the trace rows: the Print side's rows are dropped at
// the end.
//
// A backend (SqliteSink, CsvSink, ClickHouseSink) writes the rows; the first failure stops
// the writing and is kept in error().
//
// Thread-safety: the PointSink calls from any thread (serialised here); the
// others from one thread.
#ifndef QEL_TOOLS_CAPTURE_TABLES_H
#define QEL_TOOLS_CAPTURE_TABLES_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pair/PerfCapture.h"
#include "pair/PointSink.h"

namespace QEL {
namespace perf {

class CaptureTables : public PointSink {
public:
    explicit CaptureTables(std::string toolVersion) : toolVersion_(std::move(toolVersion)) {}
    CaptureTables(const CaptureTables&) = delete;
    CaptureTables& operator=(const CaptureTables&) = delete;

    // Starts the capture; its rows come through the PointSink calls of a
    // PerfCapture that reads every LOG of the run.
    bool BeginCapture();
    // Writes the capture: its row and files, the pointers and statistics
    // `result` names, and the span and point rows. A backend that can holds
    // them back from readers (SQLite's transaction stays open, the CSV
    // files keep their temporary names) until PublishCapture, or until
    // AbortCapture takes them back.
    bool EndCapture(const CaptureResult& result);
    // Makes the capture ended seen; false (the capture given up) when it
    // cannot.
    bool PublishCapture();
    // Gives up the capture begun (after a read error), or ended and not yet
    // published; what a backend cannot take back stays.
    void AbortCapture();

    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }

    // Of the capture ended last.
    int64_t captureId() const { return capture_.id; }
    uint64_t pointerRows() const { return pointerRows_; }
    uint64_t spanRows() const { return spanRows_; }
    uint64_t pointRows() const { return pointRows_; }

    uint32_t OpenKey(const PerfPointerId& pointer, PointOrigin origin, std::string_view key) override;
    void AddSpans(uint32_t key, const uint64_t* starts, const int64_t* durations, size_t count) override;
    void AddPoints(uint32_t key, PointKind kind, const uint64_t* times, size_t count) override;

protected:
    struct CaptureRow {
        int64_t id = 0;      // set by Commit
        std::string file;    // the LOG names, ", " between them
        std::string readAt;  // UTC, "YYYY-MM-DDTHH:MM:SSZ"
        std::string toolVersion;
        uint64_t skippedLines = 0;
    };
    struct FileRow {
        uint32_t position = 0;  // from 1, in the order read
        std::string file;       // as given; "stdin"
        uint64_t skippedLines = 0;
    };
    struct PointerRow {
        int64_t id = 0;  // in the capture, from 1
        uint32_t pid = 0;
        uint32_t ppId = 0;
        bool hasGroupId = false;  // statistics lines name none
        uint32_t groupId = 0;
        std::string description;
        uint32_t calls = 0;
        const char* source = "";  // "trace", "print" or "statistics"
        std::string files;        // the LOGs with its lines, ", " between them
    };
    struct StatRow {
        int64_t pointer = 0;  // PointerRow::id
        const StatEntry* entry = nullptr;
    };

    // Each returns false after calling Fail.
    // Opens the capture.
    virtual bool Begin() = 0;
    // `pointer` is a PointerRow::id.
    virtual bool WriteSpans(int64_t pointer, PointOrigin origin, std::string_view key, const uint64_t* starts,
                            const int64_t* durations, size_t count) = 0;
    virtual bool WritePoints(int64_t pointer, PointOrigin origin, std::string_view key, PointKind kind,
                             const uint64_t* times, size_t count) = 0;
    // Writes the capture's rows, without the span and point rows of
    // `dropped` (Print sides of pointers read from trace lines), all or
    // none, and sets `capture.id`; a pointer's id in the backend is
    // PointerRow::id plus the largest id its table held before.
    virtual bool Commit(CaptureRow& capture, const std::vector<FileRow>& files, const std::vector<PointerRow>& pointers,
                        const std::vector<StatRow>& stats, const std::vector<int64_t>& dropped) = 0;
    // Makes what Commit wrote seen by readers; a backend whose rows are seen
    // once written has nothing left to do.
    virtual bool Publish() { return true; }
    virtual void Rollback() = 0;

    void Fail(std::string message);

private:
    struct Key {
        int64_t pointer;
        PointOrigin origin;
        std::string key;
    };

    int64_t PointerIdOf(const PerfPointerId& pointer, PointOrigin origin);

    const std::string toolVersion_;
    std::mutex mutex_;
    std::string error_;
    bool open_ = false;
    CaptureRow capture_;
    int64_t nextPointer_ = 1;
    std::map<std::pair<PerfPointerId, PointOrigin>, int64_t> pointerIds_;
    std::vector<Key> keys_;
    std::map<int64_t, std::pair<uint64_t, uint64_t>> printRows_;  // span and point rows of Print sides
    uint64_t pointerRows_ = 0;
    uint64_t spanRows_ = 0;
    uint64_t pointRows_ = 0;
};

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_CAPTURE_TABLES_H
