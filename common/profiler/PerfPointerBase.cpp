#include "PerfPointerBase.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "PerfPointerConfig.h"
#include "QELLog.h"
#include "profiler/PerfPointData.h"
#include "profiler/SystraceMarker.h"
#include "profiler/UsdtProbes.h"

namespace QEL {
namespace {

std::atomic<uint32_t> nextPerfPointerId{0};

// The points the inline path leaves: a name pair not marked lately, a new
// block, a point kept wide, a trace line or a marker. Out of line, so that
// the usual point makes no call but the clock read.
__attribute__((noinline)) void KeepAndMark(PerfPointRecordGroup& group, SystraceMarker* marker, uint32_t ppId,
                                           const std::string& module, const std::string& point, PerfPointType type,
                                           uint64_t time) {
    // The point is kept first and only then marked, so a point that could
    // not be kept leaves no marker in the kernel's trace; the marker itself
    // cannot fail.
    group.AddRecord(module, point, type, time);
    if (marker != nullptr) {
        marker->Write(module, point, type, ppId);
    }
}

uint64_t WallClockMicros() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // tv_nsec is below 10^9: divided as a 32-bit number, the division is one
    // short multiplication.
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint32_t>(now.tv_nsec) / 1000u;
}

}  // namespace

struct PerfPointerBase::State {
    uint32_t ppId = 0;
    PerfPointRecordGroup recordGroup;
    uint64_t startTime = 0;
    std::string desc;
    PerfStatRecord statRecord;
    uint32_t callCount = 0;
    // Set at creation when markers are on; the one branch PerfPoint adds.
    SystraceMarker* marker = nullptr;
};

// Inline, and so neither exported nor interposable: a call through the
// library's symbol table would cost PerfPoint as much as its own work.
inline PerfPointerBase::State& PerfPointerBase::state() {
    return *std::launder(reinterpret_cast<State*>(state_));
}

PerfPointerBase::PerfPointerBase() {
    static_assert(sizeof(State) <= kStateSize,
                  "the perf pointer's state outgrew the room kept for it in PerfPointerBase.h");
    static_assert(alignof(State) <= kStateAlign,
                  "the perf pointer's state needs a stricter alignment than PerfPointerBase.h gives it");
    // Asked before the state exists, so that nothing needs undoing if the
    // property read runs out of memory.
    SystraceMarker* const marker = SystraceMarker::ForNewPerfPointer();
    State& state = *new (state_) State();
    state.marker = marker;
    state.startTime = WallClockMicros();
    state.ppId = nextPerfPointerId.fetch_add(1) + 1;
    state.recordGroup.schedulerId = state.ppId;
}

PerfPointerBase::~PerfPointerBase() {
    PrintStatInfo();
    state().~State();
}

void PerfPointerBase::PerfPoint(const std::string& module, const std::string& point, PerfPointType type) {
    State& state = this->state();
    const uint64_t time = WallClockMicros();
    if (__builtin_expect(state.marker != nullptr || !state.recordGroup.TryAddRecord(module, point, type, time), 0)) {
        KeepAndMark(state.recordGroup, state.marker, state.ppId, module, point, type, time);
    }
    QEL_PROBE_PERF_POINT(module.c_str(), point.c_str(), static_cast<int>(type), time, state.ppId);
}

void PerfPointerBase::AddDescription(std::string text) {
    if (text.empty()) {
        return;
    }
    // The room comes first, so the comma never stays behind without its
    // text. It grows at least twofold, and only when short: with a
    // reserve of the exact size, a library whose reserve takes the size
    // asked (libc++) copies the whole description at every call.
    std::string& desc = state().desc;
    const std::size_t needed = desc.size() + 1 + text.size();
    if (needed > desc.capacity()) {
        desc.reserve(std::max(needed, 2 * desc.capacity()));
    }
    desc.append(",").append(text);
}

void PerfPointerBase::FinishOneCall() {
    State& state = this->state();
    // What can fail comes first, and the pairing pass fails whole, so a call
    // that throws std::bad_alloc leaves the count, the pairing and the
    // statistics as they were. Lines that cannot be built are dropped.
    const bool stat = PerfPointerConfig::Instance().perfStat;
    if (stat) {
        state.recordGroup.ReserveStat(state.statRecord);
    }
    state.recordGroup.CalcDuration();
    state.callCount += 1;
    QEL_PROBE_FINISH_CALL(state.ppId, state.callCount);
    if (PerfPointerConfig::Instance().perfInfo) {
        QEL_LOGI("scheduler{%{public}u},start time{%{public}lu}, %{public}s", state.ppId,
                 static_cast<unsigned long>(state.startTime), state.desc.c_str());
        state.recordGroup.Print();
    }
    if (stat) {
        state.recordGroup.StatRecord(state.statRecord);
    }
    state.recordGroup.schedulerId = state.ppId;
}

void PerfPointerBase::PrintStatInfo() {
    // Called by the noexcept destructor: nothing may escape, whatever the
    // platform's log throws, so everything is caught here.
    try {
        if (!PerfPointerConfig::Instance().perfStat) {
            return;
        }
        const State& state = this->state();
        QEL_LOGI("PPId{%{public}u},start time{%{public}lu}, desc:%{public}s, callCount:%{public}u", state.ppId,
                 static_cast<unsigned long>(state.startTime), state.desc.c_str(), state.callCount);
        state.statRecord.PrintStatInfo(state.ppId);
    } catch (...) {
    }
}

std::shared_ptr<PerfPointerBase> CreatePerfPointer() {
    return std::make_shared<PerfPointerBase>();
}

}  // namespace QEL
