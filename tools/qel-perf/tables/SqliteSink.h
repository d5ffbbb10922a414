// CaptureTables in an SQLite database, through SQLite's C API: a new file
// gets the tables and indexes, an existing one made by qel-perf gets the
// new captures appended. Each capture is one transaction (BEGIN IMMEDIATE
// to COMMIT), so another process sees a capture whole or not at all, and a
// capture given up leaves no row behind. The span and point rows wait in a
// RowSpool while the capture is read and go in when it ends, grouped by
// pointer and key, the order of their indexes; all rows go in through
// prepared statements.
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
    // used (not a database, one of another program, a locked one).
    bool Open();

protected:
    bool Begin(int64_t& nextCapture, int64_t& nextPointer) override;
    bool WriteSpans(int64_t pointer, PointOrigin origin, std::string_view key, const uint64_t* starts,
                    const int64_t* durations, size_t count) override;
    bool WritePoints(int64_t pointer, PointOrigin origin, std::string_view key, PointKind kind, const uint64_t* times,
                     size_t count) override;
    bool WritePointer(const PointerRow& row) override;
    bool WriteStat(int64_t pointer, const StatEntry& entry) override;
    bool Commit(const CaptureRow& capture, const std::vector<int64_t>& dropped) override;
    void Rollback() override;

private:
    bool Exec(const char* sql);
    bool Prepare(const char* sql, sqlite3_stmt*& statement);
    bool Step(sqlite3_stmt* statement);
    bool NextId(const char* table, int64_t& id);
    bool SqlError(const char* what);
    bool SpoolError();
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
    RowSpool spool_;
};

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_SQLITE_SINK_H
