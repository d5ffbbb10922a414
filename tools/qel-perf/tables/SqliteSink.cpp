#include "tables/SqliteSink.h"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

namespace QEL {
namespace perf {
namespace {

// PRAGMA user_version of a database this tool made: another value means
// another program's file, or a layout this tool does not write. Version 1
// had no capture_files and no pointers.files, and a capture per LOG.
constexpr int kSchemaVersion = 2;
constexpr int kEarlierSchemaVersion = 1;
constexpr size_t kRowsPerInsert = 64;

// From layout 1 to 2, all additions: the captures of layout 1 are of one
// LOG each, so that LOG is their one file and the file of their pointers.
constexpr char kMigration[] = R"(ALTER TABLE pointers ADD COLUMN files TEXT NOT NULL DEFAULT '';
CREATE TABLE capture_files (
    capture INTEGER NOT NULL REFERENCES captures(id),
    position INTEGER NOT NULL,
    file TEXT NOT NULL,
    skipped_lines INTEGER NOT NULL,
    PRIMARY KEY (capture, position)
);
INSERT INTO capture_files SELECT id, 1, file, skipped_lines FROM captures;
UPDATE pointers SET files = (SELECT file FROM captures WHERE captures.id = pointers.capture);
PRAGMA user_version = 2;
)";

// Another writer holds the lock for as long as its insert takes, however
// long: wait, a little longer each time up to a tenth of a second.
int WaitForTheLock(void*, int attempts) {
    sqlite3_sleep(attempts < 7 ? 1 << attempts : 100);
    return 1;
}

// "INSERT INTO TABLE VALUES (ROW), (ROW), ..." with `rows` rows. A "?"
// takes the number after the largest so far, so the pointer and key (?1,
// ?2, and a point's kind, ?3) are bound once for all rows.
std::string ManyRows(const char* table, const char* row, size_t rows) {
    std::string sql = std::string("INSERT INTO ") + table + " VALUES ";
    for (size_t i = 0; i < rows; ++i) {
        sql += (i == 0 ? "(" : ", (") + std::string(row) + ")";
    }
    return sql;
}

// The directory of the database file, for the scratch file beside it.
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

const char kCaptureSchema[] = R"(CREATE TABLE captures (
    id INTEGER PRIMARY KEY,
    file TEXT NOT NULL,
    read_at TEXT NOT NULL,
    tool_version TEXT NOT NULL,
    skipped_lines INTEGER NOT NULL
);
CREATE TABLE pointers (
    id INTEGER PRIMARY KEY,
    capture INTEGER NOT NULL REFERENCES captures(id),
    pid INTEGER NOT NULL,
    pp_id INTEGER NOT NULL,
    group_id INTEGER,
    description TEXT NOT NULL,
    calls INTEGER NOT NULL,
    source TEXT NOT NULL,
    files TEXT NOT NULL DEFAULT ''
);
CREATE TABLE spans (
    pointer INTEGER NOT NULL REFERENCES pointers(id),
    key TEXT NOT NULL,
    start_us INTEGER NOT NULL,
    duration_us INTEGER NOT NULL
);
CREATE TABLE points (
    pointer INTEGER NOT NULL REFERENCES pointers(id),
    key TEXT NOT NULL,
    time_us INTEGER NOT NULL,
    kind TEXT NOT NULL
);
CREATE TABLE stats (
    pointer INTEGER NOT NULL REFERENCES pointers(id),
    key TEXT NOT NULL,
    count INTEGER NOT NULL,
    total INTEGER NOT NULL,
    max INTEGER NOT NULL,
    average INTEGER NOT NULL
);
CREATE INDEX pointers_by_capture ON pointers(capture);
CREATE INDEX spans_by_pointer_key ON spans(pointer, key);
CREATE INDEX points_by_pointer_key ON points(pointer, key);
CREATE INDEX stats_by_pointer_key ON stats(pointer, key);
CREATE TABLE capture_files (
    capture INTEGER NOT NULL REFERENCES captures(id),
    position INTEGER NOT NULL,
    file TEXT NOT NULL,
    skipped_lines INTEGER NOT NULL,
    PRIMARY KEY (capture, position)
);
)";

SqliteSink::SqliteSink(std::string path, std::string toolVersion)
    : CaptureTables(std::move(toolVersion)), path_(std::move(path)), spool_(DirectoryOf(path_)) {}

SqliteSink::~SqliteSink() {
    for (sqlite3_stmt* statement : {insertCapture_, insertPointer_, insertSpan_, insertSpans_, insertPoint_,
                                    insertPoints_, insertStat_, insertFile_}) {
        sqlite3_finalize(statement);
    }
    // Closing with a transaction open rolls it back.
    sqlite3_close(db_);
}

bool SqliteSink::SqlError(const char* what) {
    Fail(path_ + ": " + what + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory"));
    return false;
}

bool SqliteSink::Exec(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK || SqlError("cannot write");
}

bool SqliteSink::Prepare(const char* sql, sqlite3_stmt*& statement) {
    return sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) == SQLITE_OK ||
           SqlError("cannot prepare a statement");
}

bool SqliteSink::Step(sqlite3_stmt* statement) {
    const int status = sqlite3_step(statement);
    sqlite3_reset(statement);
    return status == SQLITE_DONE || SqlError("cannot write");
}

bool SqliteSink::ReadLayout(int& version, int& objects) {
    // Reading the schema is the first access: a file that is no database
    // fails here.
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db_,
                           "SELECT (SELECT user_version FROM pragma_user_version), "
                           "(SELECT count(*) FROM sqlite_schema)",
                           -1, &query, nullptr) != SQLITE_OK) {
        return SqlError("cannot read the database");
    }
    const int status = sqlite3_step(query);
    if (status == SQLITE_ROW) {
        version = sqlite3_column_int(query, 0);
        objects = sqlite3_column_int(query, 1);
    }
    sqlite3_finalize(query);
    return status == SQLITE_ROW || SqlError("cannot read the database");
}

bool SqliteSink::Open() {
    // The rows come in under CaptureTables' lock, one thread at a time: the
    // connection's own locks and the memory statistics' would only cost a
    // lock and an unlock per call. (The setting is refused, harmlessly, when
    // SQLite is in use already.)
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        return SqlError("cannot open the database");
    }
    sqlite3_busy_handler(db_, WaitForTheLock, nullptr);
    // Refused before the input is read; the tables are made (or checked
    // again) under the write lock, when the capture is written.
    int version = 0;
    int objects = 0;
    if (!ReadLayout(version, objects)) {
        return false;
    }
    if (objects != 0 && version != kSchemaVersion && version != kEarlierSchemaVersion) {
        Fail(path_ + ": not a qel-perf database (user_version " + std::to_string(version) +
             ", tables of another program)");
        return false;
    }
    return true;
}

bool SqliteSink::MakeOrCheckTables() {
    int version = 0;
    int objects = 0;
    if (!ReadLayout(version, objects)) {
        return false;
    }
    if (objects == 0) {
        const std::string create =
            std::string(kCaptureSchema) + "PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";";
        return Exec(create.c_str());
    }
    if (version == kEarlierSchemaVersion) {
        return Exec(kMigration);
    }
    if (version != kSchemaVersion) {
        Fail(path_ + ": not a qel-perf database (user_version " + std::to_string(version) +
             ", tables of another program)");
        return false;
    }
    return true;
}

bool SqliteSink::PrepareStatements() {
    if (insertCapture_ != nullptr) {
        return true;  // a statement prepared before the tables changed is prepared again by SQLite
    }
    return Prepare("INSERT INTO captures VALUES (?, ?, ?, ?, ?)", insertCapture_) &&
           Prepare(
               "INSERT INTO pointers(id, capture, pid, pp_id, group_id, description, calls, source, files) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
               insertPointer_) &&
           Prepare(ManyRows("spans", "?1, ?2, ?, ?", 1).c_str(), insertSpan_) &&
           Prepare(ManyRows("spans", "?1, ?2, ?, ?", kRowsPerInsert).c_str(), insertSpans_) &&
           Prepare(ManyRows("points(kind, pointer, key, time_us)", "?3, ?1, ?2, ?", 1).c_str(), insertPoint_) &&
           Prepare(ManyRows("points(kind, pointer, key, time_us)", "?3, ?1, ?2, ?", kRowsPerInsert).c_str(),
                   insertPoints_) &&
           Prepare("INSERT INTO stats VALUES (?, ?, ?, ?, ?, ?)", insertStat_) &&
           Prepare("INSERT INTO capture_files(capture, position, file, skipped_lines) VALUES (?, ?, ?, ?)",
                   insertFile_);
}

bool SqliteSink::LargestId(const char* table, int64_t& id) {
    sqlite3_stmt* query = nullptr;
    const std::string sql = std::string("SELECT coalesce(max(id), 0) FROM ") + table;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &query, nullptr) != SQLITE_OK) {
        return SqlError("cannot read the database");
    }
    const bool read = sqlite3_step(query) == SQLITE_ROW;
    if (read) {
        id = sqlite3_column_int64(query, 0);
    }
    sqlite3_finalize(query);
    return read || SqlError("cannot read the database");
}

// No lock while the capture is read: its rows wait in the spool.
bool SqliteSink::Begin() {
    return spool_.Reset() || SpoolError();
}

bool SqliteSink::WriteSpans(int64_t pointer, PointOrigin, std::string_view key, const uint64_t* starts,
                            const int64_t* durations, size_t count) {
    return spool_.AddSpans(pointer, key, starts, durations, count) || SpoolError();
}

bool SqliteSink::WritePoints(int64_t pointer, PointOrigin, std::string_view key, PointKind kind, const uint64_t* times,
                             size_t count) {
    const RowSpool::Rows rows =
        kind == PointKind::kNormal ? RowSpool::Rows::kNormalPoints : RowSpool::Rows::kUnpairedEnds;
    return spool_.AddPoints(pointer, key, rows, times, count) || SpoolError();
}

bool SqliteSink::SpoolError() {
    Fail(spool_.error());
    return false;
}

bool SqliteSink::InsertRows(int64_t pointer, std::string_view key, RowSpool::Rows rows, const int64_t* values,
                            size_t count) {
    const bool spans = rows == RowSpool::Rows::kSpans;
    const size_t width = RowSpool::Width(rows);
    // The values of the rows follow the parameters bound once.
    const int first = spans ? 3 : 4;
    size_t done = 0;
    // Whole groups of rows through the statement of many rows, the rest
    // one by one: a statement costs about as much as a row.
    for (sqlite3_stmt* statement : {spans ? insertSpans_ : insertPoints_, spans ? insertSpan_ : insertPoint_}) {
        const size_t perStatement = statement == insertSpans_ || statement == insertPoints_ ? kRowsPerInsert : 1;
        for (; count - done >= perStatement; done += perStatement) {
            sqlite3_bind_int64(statement, 1, pointerBase_ + pointer);
            sqlite3_bind_text(statement, 2, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
            if (!spans) {
                sqlite3_bind_text(statement, 3, rows == RowSpool::Rows::kNormalPoints ? "NORMAL" : "END", -1,
                                  SQLITE_STATIC);
            }
            const int64_t* row = values + done * width;
            for (size_t i = 0; i < perStatement * width; ++i) {
                sqlite3_bind_int64(statement, first + static_cast<int>(i), row[i]);
            }
            if (!Step(statement)) {
                return false;
            }
        }
    }
    return true;
}

bool SqliteSink::WritePointer(const PointerRow& row) {
    sqlite3_bind_int64(insertPointer_, 1, pointerBase_ + row.id);
    sqlite3_bind_int64(insertPointer_, 3, row.pid);
    sqlite3_bind_int64(insertPointer_, 4, row.ppId);
    if (row.hasGroupId) {
        sqlite3_bind_int64(insertPointer_, 5, row.groupId);
    } else {
        sqlite3_bind_null(insertPointer_, 5);
    }
    sqlite3_bind_text(insertPointer_, 6, row.description.data(), static_cast<int>(row.description.size()),
                      SQLITE_STATIC);
    sqlite3_bind_int64(insertPointer_, 7, row.calls);
    sqlite3_bind_text(insertPointer_, 8, row.source, -1, SQLITE_STATIC);
    sqlite3_bind_text(insertPointer_, 9, row.files.data(), static_cast<int>(row.files.size()), SQLITE_STATIC);
    return Step(insertPointer_);
}

bool SqliteSink::WriteStat(const StatRow& row) {
    const StatEntry& entry = *row.entry;
    sqlite3_bind_int64(insertStat_, 1, pointerBase_ + row.pointer);
    sqlite3_bind_text(insertStat_, 2, entry.key.data(), static_cast<int>(entry.key.size()), SQLITE_STATIC);
    sqlite3_bind_int64(insertStat_, 3, entry.callCount);
    sqlite3_bind_int64(insertStat_, 4, entry.total);
    sqlite3_bind_int64(insertStat_, 5, entry.max);
    sqlite3_bind_int64(insertStat_, 6, entry.average);
    return Step(insertStat_);
}

bool SqliteSink::WriteFile(int64_t capture, const FileRow& row) {
    sqlite3_bind_int64(insertFile_, 1, capture);
    sqlite3_bind_int64(insertFile_, 2, row.position);
    sqlite3_bind_text(insertFile_, 3, row.file.data(), static_cast<int>(row.file.size()), SQLITE_STATIC);
    sqlite3_bind_int64(insertFile_, 4, static_cast<sqlite3_int64>(row.skippedLines));
    return Step(insertFile_);
}

// The write lock from here to the commit. IMMEDIATE takes it at once, so
// the ids read next stay free until the commit.
bool SqliteSink::Commit(CaptureRow& capture, const std::vector<FileRow>& files, const std::vector<PointerRow>& pointers,
                        const std::vector<StatRow>& stats, const std::vector<int64_t>& dropped) {
    if (!Exec("BEGIN IMMEDIATE")) {
        return false;
    }
    int64_t largestCapture = 0;
    bool wrote = MakeOrCheckTables() && PrepareStatements() && LargestId("captures", largestCapture) &&
                 LargestId("pointers", pointerBase_);
    capture.id = largestCapture + 1;
    if (wrote) {
        sqlite3_bind_int64(insertCapture_, 1, capture.id);
        sqlite3_bind_text(insertCapture_, 2, capture.file.data(), static_cast<int>(capture.file.size()), SQLITE_STATIC);
        sqlite3_bind_text(insertCapture_, 3, capture.readAt.data(), static_cast<int>(capture.readAt.size()),
                          SQLITE_STATIC);
        sqlite3_bind_text(insertCapture_, 4, capture.toolVersion.data(), static_cast<int>(capture.toolVersion.size()),
                          SQLITE_STATIC);
        sqlite3_bind_int64(insertCapture_, 5, static_cast<sqlite3_int64>(capture.skippedLines));
        wrote = Step(insertCapture_);
        sqlite3_bind_int64(insertPointer_, 2, capture.id);
    }
    for (size_t i = 0; wrote && i < files.size(); ++i) {
        wrote = WriteFile(capture.id, files[i]);
    }
    for (size_t i = 0; wrote && i < pointers.size(); ++i) {
        wrote = WritePointer(pointers[i]);
    }
    for (size_t i = 0; wrote && i < stats.size(); ++i) {
        wrote = WriteStat(stats[i]);
    }
    if (wrote) {
        // The rows of the dropped Print sides are never written.
        std::vector<int64_t> leaveOut = dropped;
        std::sort(leaveOut.begin(), leaveOut.end());
        wrote = spool_.ForEach(leaveOut,
                               [&](int64_t pointer, std::string_view key, RowSpool::Rows rows, const int64_t* values,
                                   size_t count) { return InsertRows(pointer, key, rows, values, count); });
        if (!wrote && !spool_.error().empty()) {
            SpoolError();
        }
    }
    if (!wrote) {
        Rollback();
        return false;
    }
    return true;  // committed by Publish, the lock held till then
}

bool SqliteSink::Publish() {
    return Exec("COMMIT");
}

void SqliteSink::Rollback() {
    if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

}  // namespace perf
}  // namespace QEL
