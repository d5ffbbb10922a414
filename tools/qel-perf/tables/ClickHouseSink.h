// CaptureTables in a ClickHouse database, one server or a cluster, over
// its HTTP interface (ClickHouseClient): the tables of --sqlite with the
// capture's id on every row, and the farm's own columns on the capture's
// (the device or host it ran on, its build label). A database with none of
// the tables gets them (MergeTree, ordered by key for the per-key queries);
// one that has them, with exactly their columns (MergeTree tables, or
// Distributed tables over them on a cluster), is appended to; any other is
// refused.
//
// Whole captures without transactions: a capture's id is drawn at random
// (64 bits, unique without asking the server), every row carries it, and
// the capture's own row goes in last, in one INSERT of one row. Queries
// reach the other tables through captures, so a capture is seen whole or
// not at all. The span and point rows wait in a RowSpool while the capture
// is read, and go in one streamed INSERT per table when it ends, so memory
// stays that of the keys. A failure before the captures row is in starts a
// new attempt under a new id: the rows of the attempt given up are named by
// no captures row (and are deleted afterwards where the server allows). A
// failure of the captures row itself may have reached the server: before
// it is sent again the server is asked whether it has it, so it is never in
// twice. kAttempts attempts at most, the waits between them growing; then
// the capture fails with the last error.
//
// Thread-safety: as CaptureTables.
#ifndef QEL_TOOLS_CLICKHOUSE_SINK_H
#define QEL_TOOLS_CLICKHOUSE_SINK_H

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tables/CaptureTables.h"
#include "tables/ClickHouseClient.h"
#include "tables/RowSpool.h"

namespace QEL {
namespace perf {

// The CREATE TABLE statements of a new database, one a line group, ';'
// after each.
extern const char kClickHouseSchema[];

class ClickHouseSink : public CaptureTables {
public:
    static constexpr int kAttempts = 6;

    struct Farm {
        std::string device;  // the device or host the capture ran on
        std::string label;   // the build's label, may be empty
    };

    // `scratchDirectory` holds the spool while a capture is read.
    ClickHouseSink(ClickHouseClient& client, Farm farm, std::string scratchDirectory, std::string toolVersion);

    // Checks the database's tables, making them when there are none; false
    // and error() when the server cannot be reached (after the retries) or
    // the tables are of another layout.
    bool Open();

protected:
    bool Begin() override;
    bool WriteSpans(int64_t pointer, PointOrigin origin, std::string_view key, const uint64_t* starts,
                    const int64_t* durations, size_t count) override;
    bool WritePoints(int64_t pointer, PointOrigin origin, std::string_view key, PointKind kind, const uint64_t* times,
                     size_t count) override;
    bool Commit(CaptureRow& capture, const std::vector<FileRow>& files, const std::vector<PointerRow>& pointers,
                const std::vector<StatRow>& stats, const std::vector<int64_t>& dropped) override;
    void Rollback() override;

private:
    bool ReadLayout(std::map<std::string, std::string>& found);
    bool CheckLayout(const std::map<std::string, std::string>& found, bool& complete);
    bool SendRows(uint64_t capture, const std::vector<FileRow>& files, const std::vector<PointerRow>& pointers,
                  const std::vector<StatRow>& stats, const std::vector<int64_t>& leaveOut);
    bool SendSpool(const char* insert, uint64_t capture, const std::vector<int64_t>& leaveOut,
                   bool (*want)(RowSpool::Rows rows));
    bool SendBuffer(const char* insert, const std::string& rows);
    bool CaptureRowIn(uint64_t capture, bool& in);
    void DeleteAttempts(const std::vector<uint64_t>& given);
    bool SpoolError();
    void Wait(int attempt, const std::string& error);

    ClickHouseClient& client_;
    const Farm farm_;
    RowSpool spool_;
};

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_CLICKHOUSE_SINK_H
