// A plain reference model of a perf pointer, for the differential test of
// the perf points: it says which log lines each operation must write.
//
// The model keeps every point and walks all of them at every call: pairing
// starts from nothing at each FinishOneCall, Print shows every point held,
// and each END carries a flag so that it is folded into the statistics once,
// at the first FinishOneCall with perfStat on after it was marked. Nothing is
// incremental, so nothing can drift; it is slow on purpose and meant for the
// few hundred points of a test sequence.
//
// The switches and the log level are passed in at every operation, as the
// library reads them at every use. Ids and times are given by the test,
// which scripts the wall clock and follows the id counters.
#ifndef QEL_TEST_SUPPORT_PERF_POINT_MODEL_H
#define QEL_TEST_SUPPORT_PERF_POINT_MODEL_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "LogCapture.h"

namespace QEL {
namespace test {

struct ModelSettings {
    bool trace = false;
    bool info = false;
    bool stat = true;
    int32_t level = 1;
};

// One line an operation must write. The source line number is not part of
// it. Lines with the same non-zero `anyOrderGroup` stand next to each other
// and may come in any order among themselves (the statistics table follows
// the library's hash map).
struct ExpectedLine {
    char severity = '?';
    std::string file;
    std::string function;
    std::string message;
    int anyOrderGroup = 0;
};

class ExpectedLog {
public:
    void Add(char severity, const std::string& file, const std::string& function, const std::string& message);
    // Lines added until EndAnyOrder form one group of free order.
    void BeginAnyOrder();
    void EndAnyOrder();
    const std::vector<ExpectedLine>& lines() const { return lines_; }
    void Clear() { lines_.clear(); }

private:
    std::vector<ExpectedLine> lines_;
    int group_ = 0;
    int nextGroup_ = 1;
};

class PerfPointerModel {
public:
    PerfPointerModel(uint32_t ppId, uint32_t groupId, uint64_t startTime);

    // `type` is the raw value given to PerfPoint, in range or not.
    void PerfPoint(const std::string& module, const std::string& point, int32_t type, uint64_t time,
                   const ModelSettings& settings, ExpectedLog& log);
    void AddDescription(const std::string& text);
    void FinishOneCall(const ModelSettings& settings, ExpectedLog& log);
    // Also what destruction writes.
    void PrintStatInfo(const ModelSettings& settings, ExpectedLog& log) const;

    size_t PointCount() const { return points_.size(); }
    uint32_t ppId() const { return ppId_; }

private:
    struct Point {
        std::string module;
        std::string point;
        int32_t type;
        uint64_t time;
        uint64_t startTime = 0;
        int64_t cost = 0;
        bool folded = false;
    };
    struct Stat {
        int64_t max = 0;
        uint64_t total = 0;  // wraps, like the sum of wrapping differences it is
        uint32_t callCount = 0;
    };

    static std::string Key(const Point& p);
    static std::string Text(const Point& p);

    uint32_t ppId_;
    uint32_t groupId_;
    uint64_t startTime_;
    std::string desc_;
    uint32_t callCount_ = 0;
    std::vector<Point> points_;
    std::map<std::string, Stat> stats_;
};

// Compares what one operation wrote with what it must write. Empty when they
// agree; otherwise a report of the first difference with both lists.
std::string CompareLog(const std::vector<ExpectedLine>& expected, const std::vector<LogLine>& actual);

}  // namespace test
}  // namespace QEL

#endif  // QEL_TEST_SUPPORT_PERF_POINT_MODEL_H
