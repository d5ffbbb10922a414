#include "tables/CaptureTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QELLog.h"
#include "pair/PerfCapture.h"

namespace QEL {
namespace perf {
namespace {

// Keeps the rows as text; fails every write from the `failAt`-th on.
class RecordingTables : public CaptureTables {
public:
    RecordingTables() : CaptureTables("9.9") {}

    std::vector<std::string> rows;
    int rollbacks = 0;
    int failAt = -1;

protected:
    bool Begin() override { return Write("begin"); }
    bool WriteSpans(int64_t pointer, PointOrigin, std::string_view key, const uint64_t* starts,
                    const int64_t* durations, size_t count) override {
        for (size_t i = 0; i < count; ++i) {
            if (!Write("span " + std::to_string(pointer) + " " + std::string(key) + " " + std::to_string(starts[i]) +
                       " " + std::to_string(durations[i]))) {
                return false;
            }
            pending_.push_back({pointer, rows.size() - 1});
        }
        return true;
    }
    bool WritePoints(int64_t pointer, PointOrigin, std::string_view key, PointKind kind, const uint64_t* times,
                     size_t count) override {
        for (size_t i = 0; i < count; ++i) {
            if (!Write("point " + std::to_string(pointer) + " " + std::string(key) + " " +
                       (kind == PointKind::kNormal ? "NORMAL " : "END ") + std::to_string(times[i]))) {
                return false;
            }
            pending_.push_back({pointer, rows.size() - 1});
        }
        return true;
    }
    bool Commit(CaptureRow& capture, const std::vector<FileRow>& files, const std::vector<PointerRow>& pointers,
                const std::vector<StatRow>& stats, const std::vector<int64_t>& dropped) override {
        for (const auto& [pointer, row] : pending_) {
            if (std::find(dropped.begin(), dropped.end(), pointer) != dropped.end()) {
                rows[row] = "dropped";
            }
        }
        pending_.clear();
        capture.id = capture_++;
        for (const FileRow& file : files) {
            if (!Write("file " + std::to_string(file.position) + " " + file.file + " " +
                       std::to_string(file.skippedLines))) {
                return false;
            }
        }
        for (const PointerRow& row : pointers) {
            if (!Write("pointer " + std::to_string(row.id) + " " + std::to_string(row.pid) + " " +
                       std::to_string(row.ppId) + "-" + (row.hasGroupId ? std::to_string(row.groupId) : "null") +
                       " \"" + row.description + "\" " + std::to_string(row.calls) + " " + row.source + " in " +
                       row.files)) {
                return false;
            }
        }
        for (const StatRow& row : stats) {
            if (!Write("stat " + std::to_string(row.pointer) + " " + row.entry->key + " " +
                       std::to_string(row.entry->callCount))) {
                return false;
            }
        }
        return Write("commit " + std::to_string(capture.id) + " " + capture.file + " " + capture.toolVersion + " " +
                     std::to_string(capture.skippedLines));
    }
    void Rollback() override { ++rollbacks; }

private:
    bool Write(std::string row) {
        if (failAt >= 0 && static_cast<int>(rows.size()) >= failAt) {
            Fail("disk full");
            return false;
        }
        rows.push_back(std::move(row));
        return true;
    }

    int64_t capture_ = 1;
    std::vector<std::pair<int64_t, size_t>> pending_;
};

const char kPrefix[] = "I D002BB0/QEL: [PerfPointData.cpp]:";

std::string Trace(const std::string& ids, const std::string& kind, const std::string& text) {
    return std::string(kPrefix) + "AddRecord<75>: " + ids + " " + kind + " record: " + text;
}

// Reads each of `files` (name, lines) as a file of one capture.
void Read(CaptureTables& tables, const std::vector<std::pair<std::string, std::vector<std::string>>>& files,
          unsigned threads) {
    PerfCapture capture(false, threads, &tables);
    for (const auto& [name, lines] : files) {
        capture.BeginCapture(name);
        uint64_t number = 0;
        for (const std::string& line : lines) {
            capture.AddLine(line, name, ++number);
        }
    }
    ASSERT_TRUE(tables.EndCapture(capture.Finish()) || tables.failed());
}

void Read(CaptureTables& tables, const std::vector<std::string>& lines, unsigned threads) {
    Read(tables, {{"a.log", lines}}, threads);
}

// Two captures, the second of two host LOGs: pointer ids are numbered in
// each capture from 1 (the backend moves them on), a pointer whose Print
// lines came before its trace lines keeps only its trace rows, a pointer of
// statistics lines has its stats, and the two LOGs' pointers 1-0 stay
// apart, each naming its file.
TEST(CaptureTablesTest, RowsOfTwoCaptures) {
    QELLog::GetInstance().level.store(-1);
    const std::vector<std::string> lines = {
        "I D002BB0/QEL: [PerfPointerBase.cpp]:FinishOneCall<60>: scheduler{2},start time{90}, late",
        std::string(kPrefix) + "Print<120>: 2-0 net,send end,time:150~100,cost:50",
        Trace("2-0", "start", "net,send start,time:200"),
        Trace("2-0", "end", "net,send end,time:210"),
        Trace("1-0", "start", "isp,frame start,time:100"),
        Trace("1-0", "normal", "sensor,vsync,time:101"),
        Trace("1-0", "end", "isp,frame end,time:150"),
        Trace("1-0", "end", "isp,orphan end,time:160"),
        "I D002BB0/QEL: [PerfPointerBase.cpp]:PrintStatInfo<70>: PPId{3},start time{9}, desc:,stats, callCount:4",
        std::string(kPrefix) + "PrintStatInfo<50>: scheduler{3}, isp.frame callCount: 4 total: 40 max: 20 ave: 10",
    };
    RecordingTables tables;
    ASSERT_TRUE(tables.BeginCapture());
    Read(tables, lines, 0);
    ASSERT_TRUE(tables.BeginCapture());
    Read(tables, {{"b.log", {lines[4], lines[6]}}, {"c.log", lines}}, 0);
    ASSERT_FALSE(tables.failed()) << tables.error();
    EXPECT_EQ(tables.pointerRows(), 4u);
    EXPECT_EQ(tables.spanRows(), 3u);
    EXPECT_EQ(tables.pointRows(), 2u);

    // Pointers finish in no set order: the rows are compared as sets.
    std::vector<std::string> expected = {
        "begin",
        "dropped",  // the Print side of 2-0, id 1
        "point 2 sensor.vsync NORMAL 101",
        "span 3 net.send 200 10",
        "span 2 isp.frame 100 50",
        "point 2 isp.orphan END 160",
        "file 1 a.log 0",
        "pointer 2 0 1-0 \"\" 0 trace in a.log",
        "pointer 3 0 2-0 \"late\" 1 trace in a.log",
        "pointer 4 0 3-null \"stats\" 4 statistics in a.log",
        "stat 4 isp.frame 4",
        "commit 1 a.log 9.9 0",
        "begin",
        "dropped",
        "point 2 sensor.vsync NORMAL 101",
        "span 3 net.send 200 10",
        "span 2 isp.frame 100 50",
        "point 2 isp.orphan END 160",
        "span 4 isp.frame 100 50",
        "file 1 b.log 0",
        "file 2 c.log 0",
        "pointer 4 0 1-0 \"\" 0 trace in b.log",
        "pointer 2 0 1-0 \"\" 0 trace in c.log",
        "pointer 3 0 2-0 \"late\" 1 trace in c.log",
        "pointer 5 0 3-null \"stats\" 4 statistics in c.log",
        "stat 5 isp.frame 4",
        "commit 2 b.log, c.log 9.9 0",
    };
    EXPECT_EQ(tables.rows.front(), "begin");
    EXPECT_EQ(tables.rows.back(), "commit 2 b.log, c.log 9.9 0");
    std::sort(expected.begin(), expected.end());
    std::sort(tables.rows.begin(), tables.rows.end());
    EXPECT_EQ(tables.rows, expected);
}

// The first failed write stops the capture: later points are not written,
// the end reports the failure, and giving the capture up rolls it back.
TEST(CaptureTablesTest, FirstFailureStopsTheCapture) {
    QELLog::GetInstance().level.store(-1);
    std::vector<std::string> lines;
    for (int i = 0; i < 3000; ++i) {
        lines.push_back(Trace("1-0", "start", "a,b start,time:" + std::to_string(1000 + 10 * i)));
        lines.push_back(Trace("1-0", "end", "a,b end,time:" + std::to_string(1005 + 10 * i)));
    }
    RecordingTables tables;
    tables.failAt = 1500;
    ASSERT_TRUE(tables.BeginCapture());
    Read(tables, lines, 0);
    EXPECT_TRUE(tables.failed());
    EXPECT_EQ(tables.error(), "disk full");
    EXPECT_EQ(tables.rows.size(), 1500u);
    tables.AbortCapture();
    EXPECT_EQ(tables.rollbacks, 1);
    EXPECT_FALSE(tables.BeginCapture());
}

// Pairing threads hand their batches in at the same time; every span
// arrives once.
TEST(CaptureTablesTest, SpansFromPairingThreads) {
    QELLog::GetInstance().level.store(-1);
    std::vector<std::string> lines;
    for (int pointer = 1; pointer <= 8; ++pointer) {
        for (int i = 0; i < 2000; ++i) {
            const std::string ids = std::to_string(pointer) + "-0";
            // Times of one width, as a clock's are.
            lines.push_back(Trace(ids, "start", "a,b start,time:" + std::to_string(1000000 + 10 * i)));
            lines.push_back(Trace(ids, "end", "a,b end,time:" + std::to_string(1000000 + 10 * i + pointer)));
        }
    }
    RecordingTables tables;
    ASSERT_TRUE(tables.BeginCapture());
    Read(tables, lines, 3);
    ASSERT_FALSE(tables.failed());
    EXPECT_EQ(tables.spanRows(), 16000u);
    size_t spans = 0;
    for (const std::string& row : tables.rows) {
        spans += row.rfind("span ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(spans, 16000u);
}

}  // namespace
}  // namespace perf
}  // namespace QEL
