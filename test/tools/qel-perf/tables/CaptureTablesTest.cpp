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
    bool Begin(int64_t& nextCapture, int64_t& nextPointer) override {
        nextCapture = capture_;
        nextPointer = pointer_;
        return Write("begin " + std::to_string(capture_));
    }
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
    bool WritePointer(const PointerRow& row) override {
        pointer_ = std::max(pointer_, row.id + 1);
        return Write("pointer " + std::to_string(row.id) + " capture " + std::to_string(row.capture) + " " +
                     std::to_string(row.ppId) + "-" + (row.hasGroupId ? std::to_string(row.groupId) : "null") + " \"" +
                     row.description + "\" " + std::to_string(row.calls) + " " + row.source);
    }
    bool WriteStat(int64_t pointer, const StatEntry& entry) override {
        return Write("stat " + std::to_string(pointer) + " " + entry.key + " " + std::to_string(entry.callCount));
    }
    bool Commit(const CaptureRow& capture, const std::vector<int64_t>& dropped) override {
        for (const auto& [pointer, row] : pending_) {
            if (std::find(dropped.begin(), dropped.end(), pointer) != dropped.end()) {
                rows[row] = "dropped";
            }
        }
        pending_.clear();
        capture_ = capture.id + 1;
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
    int64_t pointer_ = 1;
    std::vector<std::pair<int64_t, size_t>> pending_;
};

const char kPrefix[] = "I D002BB0/QEL: [PerfPointData.cpp]:";

std::string Trace(const std::string& ids, const std::string& kind, const std::string& text) {
    return std::string(kPrefix) + "AddRecord<75>: " + ids + " " + kind + " record: " + text;
}

void Read(CaptureTables& tables, const std::vector<std::string>& lines, unsigned threads) {
    PerfCapture capture(false, threads, &tables);
    uint64_t number = 0;
    for (const std::string& line : lines) {
        capture.AddLine(line, "test", ++number);
    }
    ASSERT_TRUE(tables.EndCapture(capture.Finish()) || tables.failed());
}

// Rows of two captures: ids go on from capture to capture, a pointer whose
// Print lines came before its trace lines keeps only its trace rows, and a
// pointer of statistics lines has its stats.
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
    ASSERT_TRUE(tables.BeginCapture("a.log"));
    Read(tables, lines, 0);
    ASSERT_TRUE(tables.BeginCapture("b.log"));
    Read(tables, lines, 0);
    ASSERT_FALSE(tables.failed()) << tables.error();
    EXPECT_EQ(tables.pointerRows(), 3u);
    EXPECT_EQ(tables.spanRows(), 2u);
    EXPECT_EQ(tables.pointRows(), 2u);

    // Pointers finish in no set order: the rows are compared as sets.
    std::vector<std::string> expected = {
        "begin 1",
        "dropped",  // the Print side of 2-0, id 1
        "point 2 sensor.vsync NORMAL 101",
        "span 3 net.send 200 10",
        "span 2 isp.frame 100 50",
        "point 2 isp.orphan END 160",
        "pointer 2 capture 1 1-0 \"\" 0 trace",
        "pointer 3 capture 1 2-0 \"late\" 1 trace",
        "pointer 4 capture 1 3-null \"stats\" 4 statistics",
        "stat 4 isp.frame 4",
        "commit 1 a.log 9.9 0",
        "begin 2",
        "dropped",
        "point 6 sensor.vsync NORMAL 101",
        "span 7 net.send 200 10",
        "span 6 isp.frame 100 50",
        "point 6 isp.orphan END 160",
        "pointer 6 capture 2 1-0 \"\" 0 trace",
        "pointer 7 capture 2 2-0 \"late\" 1 trace",
        "pointer 8 capture 2 3-null \"stats\" 4 statistics",
        "stat 8 isp.frame 4",
        "commit 2 b.log 9.9 0",
    };
    EXPECT_EQ(tables.rows.front(), "begin 1");
    EXPECT_EQ(tables.rows.back(), "commit 2 b.log 9.9 0");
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
    ASSERT_TRUE(tables.BeginCapture("a.log"));
    Read(tables, lines, 0);
    EXPECT_TRUE(tables.failed());
    EXPECT_EQ(tables.error(), "disk full");
    EXPECT_EQ(tables.rows.size(), 1500u);
    tables.AbortCapture();
    EXPECT_EQ(tables.rollbacks, 1);
    EXPECT_FALSE(tables.BeginCapture("b.log"));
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
    ASSERT_TRUE(tables.BeginCapture("a.log"));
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
