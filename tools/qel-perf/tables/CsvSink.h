// CaptureTables as CSV files in a directory, for engines that read CSV:
// captures.csv, capture_files.csv, pointers.csv, spans.csv, points.csv and
// stats.csv, each with a header row of the column names of the SQLite
// tables, fields quoted as RFC 4180 has it (a field with a comma, a double
// quote, CR or LF in double quotes, its double quotes doubled; records end
// in CRLF).
//
// The files are written anew by each run, which is one capture: id 1, its
// pointers' ids from 1. They are written under temporary names in the
// directory, which take the files' names only when the run has done all
// else (PublishCapture): a run that fails, or has no capture, leaves the
// files of the run before as they were. Span and point rows of Print sides
// wait in temporary files until the capture's end says whether they stay,
// so the files hold what the database would.
//
// Thread-safety: as CaptureTables.
#ifndef QEL_TOOLS_CSV_SINK_H
#define QEL_TOOLS_CSV_SINK_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tables/CaptureTables.h"

namespace QEL {
namespace perf {

class CsvSink : public CaptureTables {
public:
    CsvSink(std::string directory, std::string toolVersion);
    ~CsvSink() override;

    // Makes the directory when missing and the six files, under temporary
    // names, with their header rows; false and error() when it cannot.
    bool Open();

protected:
    bool Begin() override { return true; }
    bool WriteSpans(int64_t pointer, PointOrigin origin, std::string_view key, const uint64_t* starts,
                    const int64_t* durations, size_t count) override;
    bool WritePoints(int64_t pointer, PointOrigin origin, std::string_view key, PointKind kind, const uint64_t* times,
                     size_t count) override;
    bool Commit(CaptureRow& capture, const std::vector<FileRow>& files, const std::vector<PointerRow>& pointers,
                const std::vector<StatRow>& stats, const std::vector<int64_t>& dropped) override;
    bool Publish() override;
    void Rollback() override;

private:
    // One file, written through a buffer of whole records.
    struct Table {
        std::string name;       // for messages; the file's name once published
        std::string temporary;  // the name it is written under, until then
        std::FILE* file = nullptr;
        std::string buffer;
    };
    enum TableIndex { kCaptures, kFiles, kPointers, kSpans, kPoints, kStats, kPrintSpans, kPrintPoints, kTables };

    void RemoveTemporaries();
    bool Flush(Table& table);
    bool EndRecord(Table& table);
    bool Add(int table, int64_t pointer, const std::string& record);
    bool CopyKept(Table& from, Table& into, const std::vector<int64_t>& dropped);
    bool WritePointer(int64_t capture, const PointerRow& row);
    bool WriteStat(const StatRow& row);

    const std::string directory_;
    Table tables_[kTables];
    std::string scratch_;  // the record being made, reused
};

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_CSV_SINK_H
