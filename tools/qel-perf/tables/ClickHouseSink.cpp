#include "tables/ClickHouseSink.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <new>
#include <thread>
#include <utility>

namespace QEL {
namespace perf {
namespace {

struct Column {
    const char* name;
    const char* type;
};

struct Table {
    const char* name;
    std::vector<Column> columns;
};

// The layout: what Open makes and what it accepts of an existing database.
// kClickHouseSchema below writes the same, with each table's engine.
const std::vector<Table>& Tables() {
    static const std::vector<Table> tables = {
        {"captures",
         {{"id", "UInt64"},
          {"file", "String"},
          {"read_at", "DateTime"},
          {"tool_version", "String"},
          {"skipped_lines", "UInt64"},
          {"device", "String"},
          {"label", "String"}}},
        {"capture_files",
         {{"capture", "UInt64"}, {"position", "UInt32"}, {"file", "String"}, {"skipped_lines", "UInt64"}}},
        {"pointers",
         {{"id", "UInt32"},
          {"capture", "UInt64"},
          {"pid", "UInt32"},
          {"pp_id", "UInt32"},
          {"group_id", "Nullable(UInt32)"},
          {"description", "String"},
          {"calls", "UInt32"},
          {"source", "String"},
          {"files", "String"}}},
        {"spans",
         {{"capture", "UInt64"},
          {"pointer", "UInt32"},
          {"key", "String"},
          {"start_us", "Int64"},
          {"duration_us", "Int64"}}},
        {"points",
         {{"capture", "UInt64"}, {"pointer", "UInt32"}, {"key", "String"}, {"time_us", "Int64"}, {"kind", "String"}}},
        {"stats",
         {{"capture", "UInt64"},
          {"pointer", "UInt32"},
          {"key", "String"},
          {"count", "UInt64"},
          {"total", "Int64"},
          {"max", "Int64"},
          {"average", "Int64"}}},
    };
    return tables;
}

// Waits before attempts 2, 3, ...: about half a minute in all, so a server
// that restarts is met again.
constexpr int kWaitMilliseconds[ClickHouseSink::kAttempts - 1] = {500, 1000, 2000, 4000, 8000};

// RowBinary: little-endian integers, a string as its LEB128 length and its
// bytes, Nullable as a byte 1 for NULL or 0 before the value.
template <typename T>
void Put(std::string& out, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

char* PutLength(char* at, size_t length) {
    do {
        uint8_t byte = length & 0x7f;
        length >>= 7;
        if (length != 0) {
            byte |= 0x80;
        }
        *at++ = static_cast<char>(byte);
    } while (length != 0);
    return at;
}

void PutText(std::string& out, std::string_view text) {
    char length[10];
    out.append(length, PutLength(length, text.size()));
    out.append(text);
}

template <typename T>
char* PutAt(char* at, T value) {
    std::memcpy(at, &value, sizeof(T));
    return at + sizeof(T);
}

bool IsSpans(RowSpool::Rows rows) {
    return rows == RowSpool::Rows::kSpans;
}
bool IsPoints(RowSpool::Rows rows) {
    return rows != RowSpool::Rows::kSpans;
}

// "YYYY-MM-DDTHH:MM:SSZ" as seconds since 1970.
uint32_t UnixSeconds(const std::string& utc) {
    std::tm parts{};
    if (std::sscanf(utc.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec) != 6) {
        return 0;
    }
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    return static_cast<uint32_t>(timegm(&parts));
}

// A capture id: 63 random bits, never 0, from the system's random source;
// false (errno set) when it cannot be read.
bool NewCaptureId(uint64_t& id) {
    id = 0;
    while (id == 0) {
        const ssize_t got = getrandom(&id, sizeof(id), 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got != static_cast<ssize_t>(sizeof(id))) {
            // A kernel without getrandom: the same source through its file.
            std::FILE* random = std::fopen("/dev/urandom", "rb");
            const bool read = random != nullptr && std::fread(&id, sizeof(id), 1, random) == 1;
            if (random != nullptr) {
                std::fclose(random);
            }
            if (!read) {
                return false;
            }
        }
        id &= ~(uint64_t{1} << 63);
    }
    return true;
}

}  // namespace

const char kClickHouseSchema[] = R"(CREATE TABLE captures (
    id UInt64,
    file String,
    read_at DateTime,
    tool_version String,
    skipped_lines UInt64,
    device String,
    label String
) ENGINE = MergeTree ORDER BY id;
CREATE TABLE capture_files (
    capture UInt64,
    position UInt32,
    file String,
    skipped_lines UInt64
) ENGINE = MergeTree ORDER BY (capture, position);
CREATE TABLE pointers (
    id UInt32,
    capture UInt64,
    pid UInt32,
    pp_id UInt32,
    group_id Nullable(UInt32),
    description String,
    calls UInt32,
    source String,
    files String
) ENGINE = MergeTree ORDER BY (capture, id);
CREATE TABLE spans (
    capture UInt64,
    pointer UInt32,
    key String,
    start_us Int64,
    duration_us Int64
) ENGINE = MergeTree ORDER BY (key, capture, pointer);
CREATE TABLE points (
    capture UInt64,
    pointer UInt32,
    key String,
    time_us Int64,
    kind String
) ENGINE = MergeTree ORDER BY (key, capture, pointer);
CREATE TABLE stats (
    capture UInt64,
    pointer UInt32,
    key String,
    count UInt64,
    total Int64,
    max Int64,
    average Int64
) ENGINE = MergeTree ORDER BY (capture, pointer, key);
)";

ClickHouseSink::ClickHouseSink(ClickHouseClient& client, Farm farm, std::string scratchDirectory,
                               std::string toolVersion)
    : CaptureTables(std::move(toolVersion)),
      client_(client),
      farm_(std::move(farm)),
      spool_(std::move(scratchDirectory)) {}

void ClickHouseSink::Wait(int attempt, const std::string& error) {
    const int wait = kWaitMilliseconds[attempt - 1];
    std::fprintf(stderr, "qel-perf: ClickHouse: %s; trying again in %.1f s (attempt %d of %d)\n", error.c_str(),
                 wait / 1000.0, attempt + 1, kAttempts);
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
}

bool ClickHouseSink::ReadLayout(std::map<std::string, std::string>& found) {
    std::string names;
    for (const Table& table : Tables()) {
        names += std::string(names.empty() ? "'" : ", '") + table.name + "'";
    }
    // system.columns lists a table's columns in their order.
    const std::string sql = "SELECT table, name, type FROM system.columns WHERE database = currentDatabase() " +
                            std::string("AND table IN (") + names + ")";
    std::string answer;
    for (int attempt = 1; !client_.Query(sql, answer); ++attempt) {
        if (attempt == kAttempts || !client_.mayRetry()) {
            Fail("ClickHouse: cannot read the tables: " + client_.error());
            return false;
        }
        Wait(attempt, client_.error());
    }
    found.clear();
    for (size_t at = 0; at < answer.size();) {
        const size_t end = answer.find('\n', at);
        const std::string line = answer.substr(at, end - at);
        at = end == std::string::npos ? answer.size() : end + 1;
        const size_t tab = line.find('\t');
        if (tab != std::string::npos && line.find('\t', tab + 1) != std::string::npos) {
            std::string column = line.substr(tab + 1);
            column[column.find('\t')] = ' ';
            found[line.substr(0, tab)] += column + "\n";
        }
    }
    return true;
}

bool ClickHouseSink::CheckLayout(const std::map<std::string, std::string>& found, bool& complete) {
    complete = true;
    for (const Table& table : Tables()) {
        std::string wanted;
        for (const Column& column : table.columns) {
            wanted += std::string(column.name) + " " + column.type + "\n";
        }
        const auto it = found.find(table.name);
        if (it == found.end()) {
            complete = false;
        } else if (it->second != wanted) {
            Fail(std::string("ClickHouse: the database has tables of another layout: table ") + table.name +
                 " has other columns than qel-perf's (docs/farm.md)");
            return false;
        }
    }
    return true;
}

bool ClickHouseSink::Open() {
    std::map<std::string, std::string> found;  // table: "name type\n" per column
    bool complete = false;
    if (!ReadLayout(found) || !CheckLayout(found, complete)) {
        return false;
    }
    if (complete) {
        return true;
    }
    // A new database, or one whose tables another first run is making at
    // the same time (or made part of when it stopped): every table is made
    // once, whoever makes it.
    const std::string create = kClickHouseSchema;
    std::string answer;
    for (size_t from = 0, end; (end = create.find(';', from)) != std::string::npos; from = end + 1) {
        std::string statement = create.substr(from, end - from);
        statement.replace(statement.find("CREATE TABLE"), 12, "CREATE TABLE IF NOT EXISTS");
        if (!client_.Query(statement, answer)) {
            Fail("ClickHouse: cannot make the tables: " + client_.error());
            return false;
        }
    }
    if (!ReadLayout(found) || !CheckLayout(found, complete)) {
        return false;
    }
    if (!complete) {
        Fail("ClickHouse: the tables made are not all there");
        return false;
    }
    return true;
}

bool ClickHouseSink::SpoolError() {
    Fail(spool_.error());
    return false;
}

bool ClickHouseSink::Begin() {
    return spool_.Reset() || SpoolError();
}

bool ClickHouseSink::WriteSpans(int64_t pointer, PointOrigin, std::string_view key, const uint64_t* starts,
                                const int64_t* durations, size_t count) {
    return spool_.AddSpans(pointer, key, starts, durations, count) || SpoolError();
}

bool ClickHouseSink::WritePoints(int64_t pointer, PointOrigin, std::string_view key, PointKind kind,
                                 const uint64_t* times, size_t count) {
    const RowSpool::Rows rows =
        kind == PointKind::kNormal ? RowSpool::Rows::kNormalPoints : RowSpool::Rows::kUnpairedEnds;
    return spool_.AddPoints(pointer, key, rows, times, count) || SpoolError();
}

bool ClickHouseSink::SendBuffer(const char* insert, const std::string& rows) {
    size_t sent = 0;
    return client_.Insert(insert, [&](char* buffer, size_t size, size_t& filled) {
        filled = std::min(size, rows.size() - sent);
        std::memcpy(buffer, rows.data() + sent, filled);
        sent += filled;
        return true;
    });
}

bool ClickHouseSink::SendSpool(const char* insert, uint64_t capture, const std::vector<int64_t>& leaveOut,
                               bool (*want)(RowSpool::Rows rows)) {
    RowSpool::Reader reader(spool_, leaveOut, want);
    std::string encoded;
    size_t sent = 0;
    bool readFailed = false;
    const bool done = client_.Insert(insert, [&](char* buffer, size_t size, size_t& filled) {
        filled = 0;
        while (filled < size) {
            if (sent == encoded.size()) {
                int64_t pointer = 0;
                std::string_view key;
                RowSpool::Rows rows = RowSpool::Rows::kSpans;
                const int64_t* values = nullptr;
                size_t count = 0;
                if (!reader.Next(pointer, key, rows, values, count)) {
                    readFailed = !spool_.error().empty();
                    return !readFailed;
                }
                // A row: capture, pointer, key, then the span's start and
                // duration or the point's time and kind.
                char length[10];
                const size_t lengthBytes = static_cast<size_t>(PutLength(length, key.size()) - length);
                const size_t row = 8 + 4 + lengthBytes + key.size() + (rows == RowSpool::Rows::kSpans ? 16 : 8 + 1 + 6);
                encoded.resize(row * count);
                sent = 0;
                char* at = encoded.data();
                const char* kind = rows == RowSpool::Rows::kNormalPoints ? "NORMAL" : "END";
                const size_t kindBytes = std::strlen(kind);
                for (size_t i = 0; i < count; ++i) {
                    at = PutAt(at, capture);
                    at = PutAt(at, static_cast<uint32_t>(pointer));
                    std::memcpy(at, length, lengthBytes);
                    at += lengthBytes;
                    std::memcpy(at, key.data(), key.size());
                    at += key.size();
                    if (rows == RowSpool::Rows::kSpans) {
                        at = PutAt(at, values[2 * i]);
                        at = PutAt(at, values[2 * i + 1]);
                    } else {
                        at = PutAt(at, values[i]);
                        *at++ = static_cast<char>(kindBytes);
                        std::memcpy(at, kind, kindBytes);
                        at += kindBytes;
                    }
                }
                encoded.resize(static_cast<size_t>(at - encoded.data()));
            }
            const size_t take = std::min(size - filled, encoded.size() - sent);
            std::memcpy(buffer + filled, encoded.data() + sent, take);
            filled += take;
            sent += take;
        }
        return true;
    });
    if (readFailed) {
        // Not the server's fault: no new attempt would read the rows.
        return SpoolError();
    }
    return done;
}

bool ClickHouseSink::SendRows(uint64_t capture, const std::vector<FileRow>& files,
                              const std::vector<PointerRow>& pointers, const std::vector<StatRow>& stats,
                              const std::vector<int64_t>& leaveOut) {
    std::string rows;
    for (const FileRow& row : files) {
        Put(rows, capture);
        Put(rows, row.position);
        PutText(rows, row.file);
        Put(rows, row.skippedLines);
    }
    if (!SendBuffer("INSERT INTO capture_files FORMAT RowBinary", rows)) {
        return false;
    }
    rows.clear();
    for (const PointerRow& row : pointers) {
        Put(rows, static_cast<uint32_t>(row.id));
        Put(rows, capture);
        Put(rows, row.pid);
        Put(rows, row.ppId);
        Put(rows, static_cast<uint8_t>(row.hasGroupId ? 0 : 1));
        if (row.hasGroupId) {
            Put(rows, row.groupId);
        }
        PutText(rows, row.description);
        Put(rows, row.calls);
        PutText(rows, row.source);
        PutText(rows, row.files);
    }
    if (!SendBuffer("INSERT INTO pointers FORMAT RowBinary", rows)) {
        return false;
    }
    rows.clear();
    for (const StatRow& row : stats) {
        Put(rows, capture);
        Put(rows, static_cast<uint32_t>(row.pointer));
        PutText(rows, row.entry->key);
        Put(rows, static_cast<uint64_t>(row.entry->callCount));
        Put(rows, row.entry->total);
        Put(rows, row.entry->max);
        Put(rows, row.entry->average);
    }
    return (stats.empty() || SendBuffer("INSERT INTO stats FORMAT RowBinary", rows)) &&
           SendSpool("INSERT INTO spans FORMAT RowBinary", capture, leaveOut, IsSpans) &&
           SendSpool("INSERT INTO points FORMAT RowBinary", capture, leaveOut, IsPoints);
}

bool ClickHouseSink::CaptureRowIn(uint64_t capture, bool& in) {
    std::string answer;
    if (!client_.Query("SELECT count() FROM captures WHERE id = " + std::to_string(capture), answer)) {
        return false;
    }
    in = answer != "0\n";
    return true;
}

void ClickHouseSink::DeleteAttempts(const std::vector<uint64_t>& given) {
    std::string ids;
    for (const uint64_t id : given) {
        ids += (ids.empty() ? "" : ", ") + std::to_string(id);
    }
    std::string answer;
    for (const char* table : {"capture_files", "pointers", "stats", "spans", "points"}) {
        // A mutation: the server removes the rows in the background.
        if (!client_.Query(std::string("ALTER TABLE ") + table + " DELETE WHERE capture IN (" + ids + ")", answer)) {
            std::fprintf(stderr,
                         "qel-perf: ClickHouse: the rows of the attempts given up (capture %s) stay, seen by no "
                         "query through captures: %s\n",
                         ids.c_str(), client_.error().c_str());
            return;
        }
    }
}

bool ClickHouseSink::Commit(CaptureRow& capture, const std::vector<FileRow>& files,
                            const std::vector<PointerRow>& pointers, const std::vector<StatRow>& stats,
                            const std::vector<int64_t>& dropped) {
    std::vector<int64_t> leaveOut = dropped;
    std::sort(leaveOut.begin(), leaveOut.end());
    std::string row;
    const auto captureRow = [&](uint64_t id) {
        row.clear();
        Put(row, id);
        PutText(row, capture.file);
        Put(row, UnixSeconds(capture.readAt));
        PutText(row, capture.toolVersion);
        Put(row, capture.skippedLines);
        PutText(row, farm_.device);
        PutText(row, farm_.label);
    };
    uint64_t id = 0;
    if (!NewCaptureId(id)) {
        Fail(std::string("cannot draw a capture id from the system's random source: ") + std::strerror(errno));
        return false;
    }
    std::vector<uint64_t> given;
    bool rowsIn = false;
    bool maybeIn = false;  // the captures row was sent and its answer lost
    for (int attempt = 1;; ++attempt) {
        if (!rowsIn) {
            if (attempt > 1) {
                given.push_back(id);
                if (!NewCaptureId(id)) {
                    Fail(std::string("cannot draw a capture id from the system's random source: ") +
                         std::strerror(errno));
                    return false;
                }
            }
            rowsIn = SendRows(id, files, pointers, stats, leaveOut);
            if (failed()) {
                return false;
            }
        }
        if (rowsIn) {
            bool in = false;
            // Unknown whether the row is in: it is sent again only once the
            // server says it is not.
            const bool asked = !maybeIn || CaptureRowIn(id, in);
            if (asked && in) {
                break;
            }
            if (asked) {
                captureRow(id);
                if (SendBuffer("INSERT INTO captures FORMAT RowBinary", row)) {
                    break;
                }
                maybeIn = true;
            }
        }
        if (!client_.mayRetry() || attempt == kAttempts) {
            // What a reader may find of it: the capture whole, or nothing.
            const std::string state = maybeIn
                                          ? "; the capture may be in whole as capture " + std::to_string(id) +
                                                " (SELECT count() FROM captures WHERE id = " + std::to_string(id) + ")"
                                          : "; none of its rows is seen through captures";
            Fail(!client_.mayRetry() ? "ClickHouse: cannot write the capture: " + client_.error() + state
                                     : "ClickHouse: gave up the capture after " + std::to_string(kAttempts) +
                                           " attempts: " + client_.error() + state);
            return false;
        }
        Wait(attempt, client_.error());
    }
    capture.id = static_cast<int64_t>(id);
    if (!given.empty()) {
        DeleteAttempts(given);
    }
    return true;
}

void ClickHouseSink::Rollback() {
    // Nothing was sent: the rows wait in the spool until Commit.
}

}  // namespace perf
}  // namespace QEL
