// CaptureTables in an SQLite database, through SQLite's C API: a new file
// gets the tables and indexes, an existing one made by qel-perf gets the new
// captures appended (one of the layout before, PRAGMA user_version 1, is
// brought to this one on the way). Each capture is one transaction, so
// another process sees a capture whole or not at all, and a capture given up
// leaves no row behind.
//
// Many writers share one database: a writer takes the write lock (BEGIN
// IMMEDIATE) only when its capture has been read, makes or checks the
// tables under it, takes the ids past those written, inserts, and commits once
// the run has said so on its standard output (PublishCapture);
// while it reads, its span and point rows wait in a RowSpool. A writer that
// finds the lock taken waits for it as long as it takes. The database keeps
// SQLite's rollback journal: a reader sees every capture committed before
// its query and none after, and waits (sqlite3's .timeout) while a writer
// commits. The rows go in grouped by pointer and key, the order of their
// indexes, through prepared statements.
//
// Thread-safety: as CaptureTables.
#ifndef QEL_TOOLS_SQLITE_SINK_H
#define QEL_TOOLS_SQLITE_SINK_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tables/CaptureTables.h"
#include "tables/RowSpool.h"

struct sqlite3;
struct sqlite3_stmt;

namespace QEL {
namespace perf {

// The tables and indexes of a new database, as `sqlite3 OUT.db .schema`
// prints them.
extern const char kCaptureSchema[];

class SqliteSink : public CaptureTables {
public:
    SqliteSink(std::string path, std::string toolVersion);
    ~SqliteSink() override;

    // Opens or creates the database; false and error() when it cannot be
    // used (not a database, one of another program). It is checked again
    // when a capture is written, under the write lock.
    bool Open();

protected:
    bool Begin() override;
    bool WriteSpans(int64_t pointer, PointOrigin origin, std::string_view key, const uint64_t* starts,
                    const int64_t* durations, size_t count) override;
    bool WritePoints(int64_t pointer, PointOrigin origin, std::string_view key, PointKind kind, const uint64_t* times,
                     size_t count) override;
    bool Commit(CaptureRow& capture, const std::vector<FileRow>& files, const std::vector<PointerRow>& pointers,
                const std::vector<StatRow>& stats, const std::vector<int64_t>& dropped) override;
    bool Publish() override;
    void Rollback() override;

private:
    bool Exec(const char* sql);
    bool Prepare(const char* sql, sqlite3_stmt*& statement);
    bool Step(sqlite3_stmt* statement);
    // The layout's version and how many objects the schema has.
    bool ReadLayout(int& version, int& objects);
    // Under the write lock: makes the tables of a new database, brings one
    // of the layout before to this one, refuses another program's.
    bool MakeOrCheckTables();
    bool PrepareStatements();
    bool LargestId(const char* table, int64_t& id);
    bool SqlError(const char* what);
    bool SpoolError();
    bool WritePointer(const PointerRow& row);
    bool WriteStat(const StatRow& row);
    bool WriteFile(int64_t capture, const FileRow& row);
    bool InsertRows(int64_t pointer, std::string_view key, RowSpool::Rows rows, const int64_t* values, size_t count);

    const std::string path_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insertCapture_ = nullptr;
    sqlite3_stmt* insertPointer_ = nullptr;
    sqlite3_stmt* insertSpan_ = nullptr;
    sqlite3_stmt* insertSpans_ = nullptr;  // of many rows
    sqlite3_stmt* insertPoint_ = nullptr;
    sqlite3_stmt* insertPoints_ = nullptr;
    sqlite3_stmt* insertStat_ = nullptr;
    sqlite3_stmt* insertFile_ = nullptr;
    int64_t pointerBase_ = 0;  // of the capture being written: the largest pointer id before it
    RowSpool spool_;
};

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_SQLITE_SINK_H
