// qel-perf's reading of a log capture, for a summary and for a timeline,
// against the floor of reading the same file line by line with std::getline
// and doing nothing else.
//
// The capture is generated once per process: QEL_PERF_BENCH_LINES lines
// (default 10 million) of trace lines of four perf pointers, as the host log
// writes them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "AllocationCounter.h"
#include "GeneratedCapture.h"
#include "QELLog.h"
#include "pair/CaptureReader.h"
#include "pair/PerfCapture.h"
#include "report/PerfReport.h"
#include "report/PerfTraceWriter.h"

namespace {

// Owns the temporary log file: the constructor writes it and the destructor deletes it. Copying is
// disabled because a second owner's destructor would delete the file while the first still hands
// out its path.
class Capture {
public:
    Capture() {
        const char* lines = std::getenv("QEL_PERF_BENCH_LINES");
        // Text with no leading number parses as 0, which asks for a capture of no lines.
        const uint64_t wanted = lines != nullptr ? std::strtoull(lines, nullptr, 10) : 10000000;
        // The process id in the name keeps two benchmark processes running at once from
        // overwriting each other's capture.
        path_ = (std::filesystem::temp_directory_path() / ("qel_perf_bench_" + std::to_string(::getpid()) + ".log"))
                    .string();
        std::FILE* out = std::fopen(path_.c_str(), "wb");
        QEL::bench::GeneratedSize size;
        if (out == nullptr || !QEL::bench::WriteCapture(out, wanted, 0, size)) {
            std::fprintf(stderr, "cannot write %s\n", path_.c_str());
            std::abort();
        }
        // Closing flushes the buffered tail, so the benchmarks that reopen the file by path see
        // all of it.
        std::fclose(out);
        bytes_ = size.bytes;
        lines_ = size.lines;
    }
    ~Capture() { std::filesystem::remove(path_); }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    const std::string& path() const { return path_; }
    uint64_t bytes() const { return bytes_; }
    uint64_t lines() const { return lines_; }

private:
    std::string path_;
    uint64_t bytes_ = 0;
    uint64_t lines_ = 0;
};

// Built on the first call, which each benchmark makes ahead of its timed loop, so generating the
// file is not measured. Later benchmarks reuse the same file, and it is removed when the process
// exits normally.
const Capture& TheCapture() {
    static const Capture capture;
    return capture;
}

void BM_GetlineFloor(benchmark::State& state) {
    const Capture& capture = TheCapture();
    for (auto _ : state) {
        std::ifstream in(capture.path(), std::ios::binary);
        // Declared outside the inner loop so that getline reuses its buffer from line to line
        // instead of allocating for each one.
        std::string line;
        uint64_t count = 0;
        while (std::getline(in, line)) {
            ++count;
        }
        benchmark::DoNotOptimize(count);
    }
    // The total over all iterations, computed the same way in all three benchmarks, so that their
    // byte rates compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * capture.bytes()));
}
BENCHMARK(BM_GetlineFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

// What qel-perf does for a summary: read, pair through the library's
// record group, summarise.
void BM_QelPerfSummary(benchmark::State& state) {
    const Capture& capture = TheCapture();
    QELLog::GetInstance().level.store(-1);
    double heldBytesPerSpan = 0;
    for (auto _ : state) {
        // Taken before the capture object exists. The matching snapshot comes after Finish, while
        // both the capture object and its result are still alive, so the difference is what the
        // two hold together.
        const QEL::bench::AllocationSnapshot before = QEL::bench::TakeAllocationSnapshot();
        std::FILE* file = std::fopen(capture.path().c_str(), "rb");
        QEL::perf::PerfCapture perfCapture(false, QEL::perf::kPairingThreads);
        QEL::perf::ReadCapture(file, "bench", perfCapture, QEL::perf::kParseThreads);
        std::fclose(file);
        const QEL::perf::CaptureResult result = perfCapture.Finish();
        const QEL::bench::AllocationSnapshot after = QEL::bench::TakeAllocationSnapshot();
        uint64_t spans = 0;
        for (const QEL::perf::PointerResult& pointer : result.pointers) {
            for (const QEL::perf::KeyData& key : pointer.keys) {
                spans += key.durations.size();
            }
        }
        // Each iteration overwrites the figure, so the counter shows the last one. For example,
        // 4,000,000 more live bytes over 100,000 durations gives 40; a capture without durations
        // gives 0 rather than a division by zero.
        heldBytesPerSpan = spans == 0 ? 0 : static_cast<double>(after.liveBytes - before.liveBytes) / spans;
        // Built after the second snapshot: its time is measured, but its memory is not part of the
        // held bytes.
        const std::vector<QEL::perf::PointerReport> report = QEL::perf::BuildReport(result);
        benchmark::DoNotOptimize(report.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * capture.bytes()));
    state.counters["lines"] = static_cast<double>(capture.lines());
    state.counters["held_bytes_per_span"] = heldBytesPerSpan;
}
// Wall-clock time, since CPU time of the main thread would leave out work done on parsing and
// pairing threads.
BENCHMARK(BM_QelPerfSummary)->Unit(benchmark::kMillisecond)->UseRealTime();

// What qel-perf --trace OUT.json does: read keeping the times, pair, write
// the timeline to a file (in the temporary directory, removed afterwards).
void BM_QelPerfTrace(benchmark::State& state) {
    const Capture& capture = TheCapture();
    QELLog::GetInstance().level.store(-1);
    const std::string tracePath = capture.path() + ".trace.json";
    uint64_t traceBytes = 0;
    for (auto _ : state) {
        std::FILE* file = std::fopen(capture.path().c_str(), "rb");
        QEL::perf::PerfCapture perfCapture(true, QEL::perf::kPairingThreads);
        QEL::perf::ReadCapture(file, "bench", perfCapture, QEL::perf::kParseThreads);
        std::fclose(file);
        const QEL::perf::CaptureResult result = perfCapture.Finish();
        std::ofstream out(tracePath, std::ios::binary | std::ios::trunc);
        if (!QEL::perf::WriteTrace(result, out)) {
            state.SkipWithError("cannot write the trace");
            break;
        }
        // The size is read by path on the next line, so the stream must have flushed its buffer
        // first.
        out.close();
        traceBytes = std::filesystem::file_size(tracePath);
    }
    // Also reached after the break above, so a partly written trace is removed too.
    std::filesystem::remove(tracePath);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * capture.bytes()));
    state.counters["trace_bytes"] = static_cast<double>(traceBytes);
}
BENCHMARK(BM_QelPerfTrace)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
