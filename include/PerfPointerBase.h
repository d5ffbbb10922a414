// A perf pointer: the handle through which a caller instruments a piece of
// work that runs again and again. Each run is one call.
//
//   std::shared_ptr<QEL::PerfPointerBase> perf = QEL::CreatePerfPointer();
//   perf->AddDescription("preview");
//   for (;;) {
//       perf->PerfPoint("isp", "frame", QEL::PerfPointType::START);
//       ...
//       perf->PerfPoint("isp", "frame", QEL::PerfPointType::END);
//       perf->FinishOneCall();
//   }
//   // When the last shared pointer goes, the statistics are printed.
//
// PerfPoint stamps the wall clock (microseconds since the epoch) and keeps
// the point for the perf pointer's whole life. FinishOneCall pairs each END
// with the latest open START of its key, then, by switch (PerfPointerConfig.h),
// logs a summary line and every point held (perfInfo) and folds each END's
// duration into per-key statistics (perfStat). The destructor prints the
// statistics (perfStat, log level 2 or more). Ids come from a process-wide
// counter: the first perf pointer of a process is 1.
//
// System tracers can see the points too: USDT probes qel:perf_point and
// qel:finish_call (one nop each until a tracer attaches), and, for a perf
// pointer created while the system property "debug.qel.systrace" is "1", an
// ftrace marker per point (S|pid|module.point|ppId for a START, F|... for an
// END, I|... otherwise). Neither changes a log line or a statistic.
//
// Ownership: the perf pointer owns its points, description and statistics
// and hands none of them out. Its state sits inside the object, so
// CreatePerfPointer makes one allocation (object and control block); the
// points come in blocks of thousands, and a held point costs 8 bytes plus
// its share of the names, which are kept once per perf pointer. The class
// may be created directly or derived from; CreatePerfPointer makes it
// shared.
//
// Thread-safety: one thread at a time, including destruction; distinct perf
// pointers may be used, and created, concurrently.
#ifndef QEL_PERF_POINTER_BASE_H
#define QEL_PERF_POINTER_BASE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "PerfPointType.h"
#include "QELExport.h"

namespace QEL {

class QEL_EXPORT PerfPointerBase {
public:
    PerfPointerBase();
    virtual ~PerfPointerBase();

    PerfPointerBase(const PerfPointerBase&) = delete;
    PerfPointerBase& operator=(const PerfPointerBase&) = delete;

    // Marks one point now. Does nothing but read the clock and keep the
    // point (plus a trace line when perfTrace is on, and a marker when this
    // perf pointer writes markers).
    virtual void PerfPoint(const std::string& module, const std::string& point, PerfPointType type);

    // Closes one call: pairs the points, then prints and folds them by switch.
    virtual void FinishOneCall();

    // Appends "," and `text` to the description; an empty text changes
    // nothing.
    virtual void AddDescription(std::string text);

    // Logs the summary line and the statistics table when perfStat is on.
    void PrintStatInfo();

private:
    struct State;
    // Room for the state, whose type only the library knows; the library
    // checks at build time that it fits.
    static constexpr std::size_t kStateSize = 768;
    static constexpr std::size_t kStateAlign = 16;

    State& state();

    alignas(kStateAlign) unsigned char state_[kStateSize];
};

QEL_EXPORT std::shared_ptr<PerfPointerBase> CreatePerfPointer();

}  // namespace QEL

#endif  // QEL_PERF_POINTER_BASE_H
