#include "tables/CsvSink.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "report/WholeFile.h"

namespace QEL {
namespace perf {
namespace {

constexpr size_t kFlushBytes = 1 << 16;

void Number(std::string& record, int64_t value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof(text), value).ptr;
    record.append(text, end);
}

void Text(std::string& record, std::string_view value) {
    if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
        record.append(value);
        return;
    }
    record.push_back('"');
    for (const char c : value) {
        if (c == '"') {
            record.push_back('"');
        }
        record.push_back(c);
    }
    record.push_back('"');
}

// A Print side's record waits as: pointer id, length, the record.
void Hold(std::string& held, int64_t pointer, const std::string& record) {
    const uint32_t size = static_cast<uint32_t>(record.size());
    held.append(reinterpret_cast<const char*>(&pointer), sizeof(pointer));
    held.append(reinterpret_cast<const char*>(&size), sizeof(size));
    held.append(record);
}

// The columns a span row and a point row begin with: pointer, key, time.
void StartPointRecord(std::string& record, int64_t pointer, std::string_view key, uint64_t time) {
    record.clear();
    Number(record, pointer);
    record.push_back(',');
    Text(record, key);
    record.push_back(',');
    Number(record, static_cast<int64_t>(time));
}

}  // namespace

CsvSink::CsvSink(std::string directory, std::string toolVersion)
    : CaptureTables(std::move(toolVersion)), directory_(std::move(directory)) {}

CsvSink::~CsvSink() {
    RemoveTemporaries();
}

void CsvSink::RemoveTemporaries() {
    for (Table& table : tables_) {
        if (table.file != nullptr) {
            std::fclose(table.file);
            table.file = nullptr;
        }
        if (!table.temporary.empty()) {
            ::unlink(table.temporary.c_str());
            table.temporary.clear();
        }
    }
}

void CsvSink::Rollback() {
    RemoveTemporaries();
}

// The captures file last, as the other backends write the capture's row.
bool CsvSink::Publish() {
    for (int i = 0; i < kTables; ++i) {
        Table& table = tables_[i];
        if (table.temporary.empty()) {
            continue;
        }
        const bool closed = std::fclose(table.file) == 0;
        table.file = nullptr;
        if (!closed) {
            Fail(table.name + ": cannot write: " + std::strerror(errno));
            return false;
        }
    }
    for (const int i : {kFiles, kPointers, kSpans, kPoints, kStats, kCaptures}) {
        Table& table = tables_[i];
        if (::rename(table.temporary.c_str(), table.name.c_str()) != 0) {
            Fail(table.name + ": cannot replace: " + std::strerror(errno));
            return false;
        }
        table.temporary.clear();
    }
    return true;
}

bool CsvSink::Open() {
    std::error_code error;
    std::filesystem::create_directories(directory_, error);
    if (error) {
        Fail(directory_ + ": cannot make the directory: " + error.message());
        return false;
    }
    static const char* const kNames[kTables] = {"captures", "capture_files", "pointers", "spans", "points", "stats"};
    static const char* const kHeaders[kTables] = {
        "id,file,read_at,tool_version,skipped_lines",
        "capture,position,file,skipped_lines",
        "id,capture,pid,pp_id,group_id,description,calls,source,files",
        "pointer,key,start_us,duration_us",
        "pointer,key,time_us,kind",
        "pointer,key,count,total,max,average",
    };
    for (int i = 0; i < kTables; ++i) {
        Table& table = tables_[i];
        if (i == kPrintSpans || i == kPrintPoints) {
            table.name = directory_ + ": a temporary file";
            table.file = std::tmpfile();
        } else {
            table.name = (std::filesystem::path(directory_) / (std::string(kNames[i]) + ".csv")).string();
            std::string error;
            const int fd = MakeTemporaryBeside(table.name, table.temporary, error);
            if (fd < 0) {
                Fail(error);
                return false;
            }
            table.file = ::fdopen(fd, "wb");
            if (table.file == nullptr) {
                ::close(fd);
            }
            table.buffer.append(kHeaders[i]);
            table.buffer.append("\r\n");
        }
        if (table.file == nullptr) {
            Fail(table.name + ": cannot open: " + std::strerror(errno));
            return false;
        }
    }
    return true;
}

bool CsvSink::Flush(Table& table) {
    errno = 0;
    const bool written = std::fwrite(table.buffer.data(), 1, table.buffer.size(), table.file) == table.buffer.size();
    table.buffer.clear();
    if (!written || std::fflush(table.file) != 0) {
        Fail(table.name + ": cannot write: " + std::strerror(errno != 0 ? errno : EIO));
        return false;
    }
    return true;
}

bool CsvSink::EndRecord(Table& table) {
    table.buffer.append("\r\n");
    return table.buffer.size() < kFlushBytes || Flush(table);
}

bool CsvSink::WriteSpans(int64_t pointer, PointOrigin origin, std::string_view key, const uint64_t* starts,
                         const int64_t* durations, size_t count) {
    std::string& record = scratch_;
    for (size_t i = 0; i < count; ++i) {
        StartPointRecord(record, pointer, key, starts[i]);
        record.push_back(',');
        Number(record, durations[i]);
        if (!Add(origin == PointOrigin::kPrint ? kPrintSpans : kSpans, pointer, record)) {
            return false;
        }
    }
    return true;
}

bool CsvSink::WritePoints(int64_t pointer, PointOrigin origin, std::string_view key, PointKind kind,
                          const uint64_t* times, size_t count) {
    std::string& record = scratch_;
    for (size_t i = 0; i < count; ++i) {
        StartPointRecord(record, pointer, key, times[i]);
        record.append(kind == PointKind::kNormal ? ",NORMAL" : ",END");
        if (!Add(origin == PointOrigin::kPrint ? kPrintPoints : kPoints, pointer, record)) {
            return false;
        }
    }
    return true;
}

// A record of a held table waits with its pointer id.
bool CsvSink::Add(int table, int64_t pointer, const std::string& record) {
    Table& into = tables_[table];
    if (table == kPrintSpans || table == kPrintPoints) {
        Hold(into.buffer, pointer, record);
        return into.buffer.size() < kFlushBytes || Flush(into);
    }
    into.buffer.append(record);
    return EndRecord(into);
}

bool CsvSink::WritePointer(int64_t capture, const PointerRow& row) {
    std::string& record = tables_[kPointers].buffer;
    Number(record, row.id);
    record.push_back(',');
    Number(record, capture);
    record.push_back(',');
    Number(record, row.pid);
    record.push_back(',');
    Number(record, row.ppId);
    record.push_back(',');
    if (row.hasGroupId) {
        Number(record, row.groupId);
    }
    record.push_back(',');
    Text(record, row.description);
    record.push_back(',');
    Number(record, row.calls);
    record.push_back(',');
    record.append(row.source);
    record.push_back(',');
    Text(record, row.files);
    return EndRecord(tables_[kPointers]);
}

bool CsvSink::WriteStat(const StatRow& row) {
    const StatEntry& entry = *row.entry;
    std::string& record = tables_[kStats].buffer;
    Number(record, row.pointer);
    record.push_back(',');
    Text(record, entry.key);
    for (const int64_t value : {static_cast<int64_t>(entry.callCount), entry.total, entry.max, entry.average}) {
        record.push_back(',');
        Number(record, value);
    }
    return EndRecord(tables_[kStats]);
}

// Copies the held records of the pointers not in `dropped` and empties the
// temporary file for the next capture.
bool CsvSink::CopyKept(Table& from, Table& into, const std::vector<int64_t>& dropped) {
    if (!Flush(from)) {
        return false;
    }
    std::rewind(from.file);
    std::string record;
    while (true) {
        int64_t pointer = 0;
        uint32_t size = 0;
        if (std::fread(&pointer, sizeof(pointer), 1, from.file) != 1) {
            break;
        }
        if (std::fread(&size, sizeof(size), 1, from.file) != 1) {
            break;
        }
        record.resize(size);
        if (size > 0 && std::fread(&record[0], 1, size, from.file) != size) {
            break;
        }
        if (std::find(dropped.begin(), dropped.end(), pointer) == dropped.end()) {
            into.buffer.append(record);
            if (!EndRecord(into)) {
                return false;
            }
        }
    }
    if (std::ferror(from.file)) {
        Fail(from.name + ": cannot read back: " + std::strerror(errno));
        return false;
    }
    std::rewind(from.file);
    if (::ftruncate(::fileno(from.file), 0) != 0) {
        Fail(from.name + ": cannot empty: " + std::strerror(errno));
        return false;
    }
    return true;
}

bool CsvSink::Commit(CaptureRow& capture, const std::vector<FileRow>& files, const std::vector<PointerRow>& pointers,
                     const std::vector<StatRow>& stats, const std::vector<int64_t>& dropped) {
    if (!CopyKept(tables_[kPrintSpans], tables_[kSpans], dropped) ||
        !CopyKept(tables_[kPrintPoints], tables_[kPoints], dropped)) {
        return false;
    }
    capture.id = 1;
    std::string& record = tables_[kCaptures].buffer;
    Number(record, capture.id);
    record.push_back(',');
    Text(record, capture.file);
    record.push_back(',');
    Text(record, capture.readAt);
    record.push_back(',');
    Text(record, capture.toolVersion);
    record.push_back(',');
    Number(record, static_cast<int64_t>(capture.skippedLines));
    if (!EndRecord(tables_[kCaptures])) {
        return false;
    }
    for (const FileRow& file : files) {
        std::string& row = tables_[kFiles].buffer;
        Number(row, capture.id);
        row.push_back(',');
        Number(row, file.position);
        row.push_back(',');
        Text(row, file.file);
        row.push_back(',');
        Number(row, static_cast<int64_t>(file.skippedLines));
        if (!EndRecord(tables_[kFiles])) {
            return false;
        }
    }
    for (const PointerRow& pointer : pointers) {
        if (!WritePointer(capture.id, pointer)) {
            return false;
        }
    }
    for (const StatRow& stat : stats) {
        if (!WriteStat(stat)) {
            return false;
        }
    }
    for (Table& table : tables_) {
        if (!Flush(table)) {
            return false;
        }
    }
    return true;
}

}  // namespace perf
}  // namespace QEL
