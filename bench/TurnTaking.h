// Lets two benchmark processes take turns, so that two builds measured side
// by side (scripts/bench_probes.py runs one with the USDT probes and one
// without) run in alternation, a few milliseconds at a time, and see the
// machine in the same state: on a shared machine the speed of a process
// changes by up to a factor of two from one second to the next, far more
// than the difference measured.
//
// Only the process that holds the turn runs; SwapTurn hands it over and
// waits for it to come back. QEL_BENCH_TURNS=FD names the process's end of
// a socket pair shared with the other process; whoever first reads a byte
// from it holds the turn. Without the variable, and once the other process
// has ended, SwapTurn returns at once. Not thread-safe: for the benchmark's
// main thread, outside the timed part of a run.
#ifndef QEL_BENCH_TURN_TAKING_H
#define QEL_BENCH_TURN_TAKING_H

namespace QEL {
namespace bench {

void SwapTurn();

}  // namespace bench
}  // namespace QEL

#endif  // QEL_BENCH_TURN_TAKING_H
