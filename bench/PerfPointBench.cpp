// The perf-point hot paths, each beside the floor it is measured against.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "AllocationCounter.h"
#include "PerfPointerBase.h"
#include "PerfPointerConfig.h"
#include "QELLog.h"

namespace {

using QEL::PerfPointType;

void BM_WallClockRead(benchmark::State& state) {
    for (auto _ : state) {
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        benchmark::DoNotOptimize(now);
    }
}
BENCHMARK(BM_WallClockRead);

void BM_PerfPoint(benchmark::State& state) {
    const std::string module = "m";
    const std::string point = "p";
    auto perf = QEL::CreatePerfPointer();
    int64_t held = 0;
    for (auto _ : state) {
        perf->PerfPoint(module, point, PerfPointType::START);
        // Keep the held count bounded so the figure does not drift with the
        // machine's memory: swap in a fresh perf pointer now and then.
        if (++held == 1000000) {
            state.PauseTiming();
            perf = QEL::CreatePerfPointer();
            held = 0;
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_PerfPoint);

// Allocations and live bytes per held point: a count, not a time.
void BM_PointMemory(benchmark::State& state) {
    constexpr int64_t kPoints = 100000;
    const std::string module = "m";
    const std::string point = "p";
    double allocationsPerPoint = 0;
    double bytesPerPoint = 0;
    for (auto _ : state) {
        auto perf = QEL::CreatePerfPointer();
        const QEL::bench::AllocationSnapshot before = QEL::bench::TakeAllocationSnapshot();
        for (int64_t i = 0; i < kPoints; ++i) {
            perf->PerfPoint(module, point, PerfPointType::START);
        }
        const QEL::bench::AllocationSnapshot after = QEL::bench::TakeAllocationSnapshot();
        allocationsPerPoint = static_cast<double>(after.allocations - before.allocations) / kPoints;
        bytesPerPoint = static_cast<double>(after.liveBytes - before.liveBytes) / kPoints;
    }
    state.counters["allocs_per_point"] = allocationsPerPoint;
    state.counters["bytes_per_point"] = bytesPerPoint;
}
BENCHMARK(BM_PointMemory)->Iterations(3);

void BM_AtomicLoadCompare(benchmark::State& state) {
    static std::atomic<int32_t> level{1};
    for (auto _ : state) {
        bool admitted = level.load() >= 2;
        benchmark::DoNotOptimize(admitted);
    }
}
BENCHMARK(BM_AtomicLoadCompare);

void BM_SuppressedInfoLine(benchmark::State& state) {
    QELLog::GetInstance().level.store(1);
    int value = 0;
    for (auto _ : state) {
        QEL_LOGI("suppressed %{public}d", value);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_SuppressedInfoLine);

// One FinishOneCall with `held` records already paired and folded; only the
// call itself is timed (manual time: pausing the timer costs more than it). The perf pointer is renewed before the held
// count grows by a tenth, so both sizes are measured near their nominal count.
void FinishOneCallWithHeld(benchmark::State& state, bool info) {
    const int64_t held = state.range(0);
    const std::string module = "mod";
    const std::string points[5] = {"a", "b", "c", "d", "e"};
    QEL::PerfPointerConfig& config = QEL::PerfPointerConfig::Instance();
    config.perfInfo = false;
    QELLog::GetInstance().level.store(1);
    auto fill = [&] {
        auto perf = QEL::CreatePerfPointer();
        for (int64_t i = 0; i < held / 2; ++i) {
            perf->PerfPoint(module, points[i % 5], PerfPointType::START);
            perf->PerfPoint(module, points[i % 5], PerfPointType::END);
        }
        perf->FinishOneCall();
        return perf;
    };
    std::shared_ptr<QEL::PerfPointerBase> perf = fill();
    int64_t added = 0;
    config.perfInfo = info;
    for (auto _ : state) {
        if (added > held / 10) {
            config.perfInfo = false;
            perf = fill();
            config.perfInfo = info;
            added = 0;
        }
        for (const std::string& point : points) {
            perf->PerfPoint(module, point, PerfPointType::START);
            perf->PerfPoint(module, point, PerfPointType::END);
        }
        added += 10;
        const auto begin = std::chrono::steady_clock::now();
        perf->FinishOneCall();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
    config.perfInfo = false;
}

void BM_FinishOneCall(benchmark::State& state) {
    FinishOneCallWithHeld(state, false);
}
BENCHMARK(BM_FinishOneCall)->Arg(1000)->Arg(100000)->UseManualTime();

void BM_FinishOneCallInfoAtLevel1(benchmark::State& state) {
    FinishOneCallWithHeld(state, true);
}
BENCHMARK(BM_FinishOneCallInfoAtLevel1)->Arg(1000)->UseManualTime();

}  // namespace
