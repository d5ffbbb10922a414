// The perf-point hot paths, each beside the floor it is measured against.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "PerfPointerBase.h"
#include "PerfPointerConfig.h"
#include "QELLog.h"
#include "TurnTaking.h"
#include "properties.h"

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

// One START of names made once per iteration, into a growing perf pointer.
// Side by side with another build it takes turns with it at every fresh
// perf pointer (about 40 ms).
void MarkIntoGrowingPerfPointer(benchmark::State& state) {
    QEL::bench::SwapTurn();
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
            QEL::bench::SwapTurn();
            state.ResumeTiming();
        }
    }
}

void BM_PerfPoint(benchmark::State& state) {
    MarkIntoGrowingPerfPointer(state);
}
BENCHMARK(BM_PerfPoint);

// The ftrace marker benchmarks write to the trace_marker file named by
// QEL_BENCH_TRACE_MARKER, of a tracefs instance made for them
// (scripts/bench.sh makes one); without it they are skipped.
const char* BenchTraceMarker(benchmark::State& state) {
    const char* path = std::getenv("QEL_BENCH_TRACE_MARKER");
    if (path == nullptr || path[0] == '\0') {
        state.SkipWithError("set QEL_BENCH_TRACE_MARKER to an instance's trace_marker (scripts/bench.sh does)");
        return nullptr;
    }
    return path;
}

// PerfPoint with markers on: BM_PerfPoint plus one marker.
void BM_PerfPointWithMarker(benchmark::State& state) {
    const char* path = BenchTraceMarker(state);
    if (path == nullptr) {
        return;
    }
    // .../instances/NAME/trace_marker: markers go to instance NAME.
    const std::string marker(path);
    const size_t slash = marker.rfind('/');
    const size_t before = slash == 0 || slash == std::string::npos ? std::string::npos : marker.rfind('/', slash - 1);
    if (before == std::string::npos) {
        state.SkipWithError("QEL_BENCH_TRACE_MARKER is not .../instances/NAME/trace_marker");
        return;
    }
    const std::string instance = marker.substr(before + 1, slash - before - 1);
    property_set("debug.qel.systrace.instance", instance.c_str());
    property_set("debug.qel.systrace", "1");
    MarkIntoGrowingPerfPointer(state);
    property_set("debug.qel.systrace", "0");
}
BENCHMARK(BM_PerfPointWithMarker);

// The kernel's part of a marker: one write of a line of the same length.
void BM_TraceMarkerWrite(benchmark::State& state) {
    const char* path = BenchTraceMarker(state);
    if (path == nullptr) {
        return;
    }
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("the trace_marker file cannot be opened");
        return;
    }
    const std::string line = "S|" + std::to_string(::getpid()) + "|m.p|1";
    for (auto _ : state) {
        benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    }
    ::close(fd);
}
BENCHMARK(BM_TraceMarkerWrite);

// The frame loop of a camera pipeline: names made once (two of them longer
// than the short-string buffer), nine points and one FinishOneCall a frame.
struct FrameNames {
    const std::string sensor = "sensor";
    const std::string expose = "expose";
    const std::string isp = "isp";
    const std::string demosaic = "demosaic";
    const std::string noise = "temporal_noise_reduction";
    const std::string pipeline = "pipeline";
    const std::string deliver = "deliver_to_consumer";
    const std::string done = "frame_done";
};
constexpr int64_t kPointsPerFrame = 9;

void MarkFrame(QEL::PerfPointerBase& perf, const FrameNames& names) {
    perf.PerfPoint(names.sensor, names.expose, PerfPointType::START);
    perf.PerfPoint(names.sensor, names.expose, PerfPointType::END);
    perf.PerfPoint(names.isp, names.demosaic, PerfPointType::START);
    perf.PerfPoint(names.isp, names.noise, PerfPointType::START);
    perf.PerfPoint(names.isp, names.noise, PerfPointType::END);
    perf.PerfPoint(names.isp, names.demosaic, PerfPointType::END);
    perf.PerfPoint(names.pipeline, names.deliver, PerfPointType::START);
    perf.PerfPoint(names.pipeline, names.deliver, PerfPointType::END);
    perf.PerfPoint(names.pipeline, names.done, PerfPointType::NORMAL);
    perf.FinishOneCall();
}

// The default switches, and a level that writes none of the Info lines.
void QuietDefaults() {
    QEL::PerfPointerConfig& config = QEL::PerfPointerConfig::Instance();
    config.perfTrace = false;
    config.perfInfo = false;
    config.perfStat = true;
    QELLog::GetInstance().level.store(1);
}

// What a held point costs, counted, not timed: the heap's growth while one
// perf pointer is made and filled (the largest of three ways of counting
// it) and the allocations made, each divided by the points held. The
// worst of the iterations is reported.
template <typename Fill>
void MeasureHeldPoints(benchmark::State& state, Fill fill) {
    QuietDefaults();
    double bytesPerPoint = 0;
    double allocationsPerPoint = 0;
    for (auto _ : state) {
        const QEL::bench::AllocationSnapshot before = QEL::bench::TakeAllocationSnapshot();
        std::shared_ptr<QEL::PerfPointerBase> perf = QEL::CreatePerfPointer();
        const int64_t points = fill(*perf);
        const QEL::bench::AllocationSnapshot after = QEL::bench::TakeAllocationSnapshot();
        bytesPerPoint = std::max(bytesPerPoint, static_cast<double>(QEL::bench::HeldBytes(before, after)) / points);
        allocationsPerPoint =
            std::max(allocationsPerPoint, static_cast<double>(after.allocations - before.allocations) / points);
    }
    state.counters["bytes_per_point"] = bytesPerPoint;
    state.counters["allocs_per_point"] = allocationsPerPoint;
}

void BM_HeldPointsOneKey(benchmark::State& state) {
    const std::string module = "camera";
    const std::string point = "process";
    MeasureHeldPoints(state, [&](QEL::PerfPointerBase& perf) {
        constexpr int64_t kPoints = 100000;
        for (int64_t i = 0; i < kPoints; ++i) {
            perf.PerfPoint(module, point, PerfPointType::START);
        }
        return kPoints;
    });
}
BENCHMARK(BM_HeldPointsOneKey)->Iterations(3);

void BM_HeldPointsFrameLoop(benchmark::State& state) {
    const FrameNames names;
    MeasureHeldPoints(state, [&](QEL::PerfPointerBase& perf) {
        int64_t points = 0;
        while (points < 1000000) {
            MarkFrame(perf, names);
            points += kPointsPerFrame;
        }
        return points;
    });
}
BENCHMARK(BM_HeldPointsFrameLoop)->Iterations(3);

// Marking as in a long run: the memory the points go to is touched for the
// first time. Every 10,000 points go into a perf pointer of their own, which
// stays alive to the end of the run; `step` marks one unit of work and
// returns the points it marked. The heap is given back to the kernel at the
// end of a run, so that the next repetition does not mark into pages the
// last one touched. Side by side with another build it takes turns with it
// every 50 perf pointers (about 20 ms).
template <typename Step>
void MarkIntoGrowingPerfPointers(benchmark::State& state, Step step) {
    QEL::bench::SwapTurn();
    QuietDefaults();
    std::vector<std::shared_ptr<QEL::PerfPointerBase>> kept;
    std::shared_ptr<QEL::PerfPointerBase> perf = QEL::CreatePerfPointer();
    int64_t marked = 0;
    for (auto _ : state) {
        marked += step(*perf);
        if (marked >= 10000) {
            state.PauseTiming();
            kept.push_back(std::move(perf));
            perf = QEL::CreatePerfPointer();
            marked = 0;
            if (kept.size() % 50 == 0) {
                QEL::bench::SwapTurn();
            }
            state.ResumeTiming();
        }
    }
    kept.clear();
    perf.reset();
    malloc_trim(0);
}

void BM_PerfPointGrowing(benchmark::State& state) {
    const std::string module = "camera";
    const std::string point = "process";
    MarkIntoGrowingPerfPointers(state, [&](QEL::PerfPointerBase& perf) {
        perf.PerfPoint(module, point, PerfPointType::START);
        return 1;
    });
}
BENCHMARK(BM_PerfPointGrowing);

// Four keys, each START and END back to back, names made once: the workload
// OTF2 is measured on beside it (Otf2Bench.cpp). One iteration marks 8 points.
void BM_PerfPointGrowingFourKeys(benchmark::State& state) {
    const std::string module = "camera";
    const std::string points[] = {"sensor", "isp", "encode", "display"};
    MarkIntoGrowingPerfPointers(state, [&](QEL::PerfPointerBase& perf) {
        for (const std::string& point : points) {
            perf.PerfPoint(module, point, PerfPointType::START);
            perf.PerfPoint(module, point, PerfPointType::END);
        }
        return 8;
    });
    state.counters["points_per_iteration"] = 8;
}
BENCHMARK(BM_PerfPointGrowingFourKeys);

// The call as a caller writes it, names as literals: two std::strings made
// in the caller at every call.
void BM_PerfPointLiteralGrowing(benchmark::State& state) {
    MarkIntoGrowingPerfPointers(state, [](QEL::PerfPointerBase& perf) {
        perf.PerfPoint("camera", "process", PerfPointType::START);
        return 1;
    });
}
BENCHMARK(BM_PerfPointLiteralGrowing);

// One iteration is one frame; the report divides by points_per_iteration.
void BM_FrameLoopGrowing(benchmark::State& state) {
    const FrameNames names;
    MarkIntoGrowingPerfPointers(state, [&](QEL::PerfPointerBase& perf) {
        MarkFrame(perf, names);
        return kPointsPerFrame;
    });
    state.counters["points_per_iteration"] = kPointsPerFrame;
}
BENCHMARK(BM_FrameLoopGrowing);

// The slowest single PerfPoint while one perf pointer grows to 4,000,000
// points, best of three perf pointers: growth must never move held points.
void BM_SlowestPerfPointGrowing(benchmark::State& state) {
    QuietDefaults();
    const std::string module = "camera";
    const std::string point = "process";
    int64_t best = std::numeric_limits<int64_t>::max();
    for (auto _ : state) {
        std::shared_ptr<QEL::PerfPointerBase> perf = QEL::CreatePerfPointer();
        int64_t slowest = 0;
        for (int64_t i = 0; i < 4000000; ++i) {
            const auto begin = std::chrono::steady_clock::now();
            perf->PerfPoint(module, point, PerfPointType::START);
            const auto end = std::chrono::steady_clock::now();
            slowest = std::max<int64_t>(slowest, std::chrono::nanoseconds(end - begin).count());
        }
        best = std::min(best, slowest);
        state.PauseTiming();
        perf.reset();
        state.ResumeTiming();
    }
    state.counters["slowest_us"] = static_cast<double>(best) / 1e3;
}
BENCHMARK(BM_SlowestPerfPointGrowing)->Iterations(3)->Unit(benchmark::kMillisecond);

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
// Side by side with another build it takes turns with it every 2,000 calls
// (about 10 ms, of which 0.2 ms timed).
void FinishOneCallWithHeld(benchmark::State& state, bool info) {
    QEL::bench::SwapTurn();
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
    int64_t calls = 0;
    config.perfInfo = info;
    for (auto _ : state) {
        if (++calls % 2000 == 0) {
            QEL::bench::SwapTurn();
        }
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
