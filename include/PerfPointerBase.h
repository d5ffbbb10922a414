// A perf pointer: the handle through which a caller instruments a piece of
// work that runs again and again. Each run is one call.
//
//   std::shared_ptr<QEL::PerfPointerBase> perf = QEL::CreatePerfPointer();
//   perf->AddDescription("preview");
//   const std::string isp = "isp";  // names made once, not at every point
//   const std::string frame = "frame";
//   for (;;) {
//       perf->PerfPoint(isp, frame, QEL::PerfPointType::START);
//       ...
//       perf->PerfPoint(isp, frame, QEL::PerfPointType::END);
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
// END, I|... otherwise). Neither changes a log line or a statistic. A point
// is marked only once it is kept. Names go into the marker raw: a '|' or a
// newline in a module or point name makes a trace viewer split the marker
// there.
//
// Lines: the ids are printed as unsigned numbers everywhere, the Print
// lines' "schedulerId-groupId" pair included. On a statistics line, total
// and ave are printed as signed numbers (a clock stepped back gives a
// negative cost), max as unsigned; a key's total is a 64-bit sum that wraps
// rather than overflows. Names are written as given: a newline in a name
// ends the physical log line there, so one point's line becomes two (qel-perf
// then counts the first half as a line that does not parse and ignores the
// second, which lacks the library's label). An END without an open START
// gets the same Error line, from the same source line, at every call.
//
// Running out of memory: CreatePerfPointer, PerfPoint, FinishOneCall and
// AddDescription either complete or throw std::bad_alloc, and nothing else,
// with the perf pointer exactly as it was (FinishOneCall leaves the call
// count, the pairing and the statistics as they were). PrintStatInfo and the
// destructor never throw. A log line that cannot be built is dropped;
// FinishOneCall writes its lines only once it can no longer fail.
//
// Ownership: the perf pointer owns its points, description and statistics
// and hands none of them out. Its state sits inside the object, so
// CreatePerfPointer makes one allocation (object and control block); the
// points come in blocks of thousands, and a held point costs 4 bytes, 2
// more for its pairing, plus its share of the names, which are kept once
// per perf pointer. The class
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
    //
    // Names written as literals, PerfPoint("isp", "frame", START), make two
    // std::string temporaries in the caller at every call: the names are
    // copied each time, and a name too long for the string's own buffer (15
    // bytes in libstdc++) costs a heap allocation and a free besides. In a
    // loop, make the names once:
    //
    //   const std::string isp = "isp";
    //   const std::string frame = "frame";
    //   while (running) {
    //       perf->PerfPoint(isp, frame, QEL::PerfPointType::START);
    //       ...
    //   }
    //
    // This is the only PerfPoint: a class that overrides it receives every
    // call, whatever the names' form and the handle it is called through
    // (&PerfPointerBase::PerfPoint names it for std::mem_fn, std::bind and
    // mocks). An override passes a point on with PerfPointerBase::PerfPoint,
    // which keeps it here without calling any override again.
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
