"""Prints the benchmark figures of Google Benchmark JSON files against their goals.

--tools adds the figures of the runs of the qel-perf program (scripts/bench_tools.py).
"""
import argparse
import json
import os
import statistics
import sys

FIGURES = [
    # name, numerator, denominator, goal
    ("point cost (PerfPoint / wall-clock read)", "BM_PerfPoint", "BM_WallClockRead", 3.0),
    ("growing point cost, one key, names made once (PerfPoint into growing perf pointers / wall-clock read)",
     "BM_PerfPointGrowing", "BM_WallClockRead", 1.25),
    ("growing point cost, 4 keys, START and END back to back, names made once (/ wall-clock read)",
     "BM_PerfPointGrowingFourKeys", "BM_WallClockRead", 1.25),
    ("against OTF2, 4 keys (PerfPoint / OTF2 Enter or Leave given the caller's clock read, same workload, "
     "same run; goal: ahead by at least 10%)", "BM_PerfPointGrowingFourKeys", "BM_Otf2GrowingFourKeys/iterations:4000000", 0.9),
    ("growing literal call (PerfPoint(\"camera\", \"process\", START), two std::strings made at every call, "
     "into growing perf pointers / wall-clock read)", "BM_PerfPointLiteralGrowing", "BM_WallClockRead", 2.5),
    ("frame loop per point, FinishOneCall included, growing (/ wall-clock read)",
     "BM_FrameLoopGrowing", "BM_WallClockRead", 2.0),
    ("suppressed line (QEL_LOGI at level 1 / atomic load-compare)",
     "BM_SuppressedInfoLine", "BM_AtomicLoadCompare", 2.0),
    ("lookup size independence (GetValue, 20,000 / 20 members)",
     "BM_GetValueDeepPath/20000", "BM_GetValueDeepPath/20", 1.5),
    ("lookup against jsoncpp (GetValue / direct const walk, 20 members)",
     "BM_GetValueDeepPath/20", "BM_JsoncppDirectWalk/20", 3.0),
    ("load against parse (Init 5 MB / read + parse)",
     "BM_InitFiveMegabytes", "BM_ReadAndParseFiveMegabytes", 1.15),
    ("finish flatness (FinishOneCall, 100,000 / 1,000 held)",
     "BM_FinishOneCall/100000/manual_time", "BM_FinishOneCall/1000/manual_time", 2.0),
    ("qel-perf against getline (summary of a capture / std::getline loop over it)",
     "BM_QelPerfSummary/real_time", "BM_GetlineFloor/real_time", 3.0),
    ("qel-config large file time (qel-config --strict FILE PATH / plain jsoncpp read + parse)",
     "BM_QelConfigLargeFile/iterations:1/manual_time", "BM_JsoncppParseLargeFile/iterations:1/manual_time", 1.3),
]
# Third-party libraries measured beside ours where they are installed: a
# build without one reports why its row was not measured.
OPTIONAL = {"BM_Otf2GrowingFourKeys/iterations:4000000"}
COUNTER_RATIOS = [
    # name, numerator run, denominator run, counter, goal
    ("qel-config large file peak memory (peak resident set, same two processes)",
     "BM_QelConfigLargeFile/iterations:1/manual_time", "BM_JsoncppParseLargeFile/iterations:1/manual_time",
     "peak_rss_bytes", 1.3),
]
COUNTERS = [
    # name, run, counter, goal; bytes are the largest of operator-new live
    # bytes, mallinfo2 in-use bytes and resident-set growth
    ("bytes held per point, 100,000 STARTs of one key",
     "BM_HeldPointsOneKey/iterations:3", "bytes_per_point", 8.5),
    ("bytes held per point, frame loop of 1,000,000 points",
     "BM_HeldPointsFrameLoop/iterations:3", "bytes_per_point", 8.5),
    ("allocations per held point, 100,000 STARTs of one key",
     "BM_HeldPointsOneKey/iterations:3", "allocs_per_point", 0.01),
    ("allocations per held point, frame loop of 1,000,000 points",
     "BM_HeldPointsFrameLoop/iterations:3", "allocs_per_point", 0.01),
    ("slowest single PerfPoint growing to 4,000,000 points, best of 3 (us)",
     "BM_SlowestPerfPointGrowing/iterations:3", "slowest_us", 1000.0),
    ("qel-perf memory: heap bytes held per paired span", "BM_QelPerfSummary/real_time", "held_bytes_per_span", 16.0),
]
THROUGHPUTS = [
    # name, run, goal in MB of log per second (at least)
    ("qel-perf throughput (summary of a generated capture)", "BM_QelPerfSummary/real_time", 100.0),
    ("qel-perf --trace throughput (the same capture to a timeline file)", "BM_QelPerfTrace/real_time", 300.0),
]
REPORTED = [
    ("CreateConfigNode + Init + 3 lookups of the sample", "BM_SampleEndToEnd"),
    ("GetSubNode of a 1 MB subtree", "BM_GetSubNodeOneMegabyte"),
    ("FinishOneCall with perfInfo on at level 1 (1,000 held)", "BM_FinishOneCallInfoAtLevel1/1000/manual_time"),
]
# Each measured in a build with the USDT probes and in one without, the two
# taking turns (scripts/bench_probes.py); the median of the ratios of paired
# repetitions.
PROBE_FIGURES = [
    ("PerfPoint", "BM_PerfPoint"),
    ("frame loop, growing", "BM_FrameLoopGrowing"),
    ("FinishOneCall, 1,000 held", "BM_FinishOneCall/1000/manual_time"),
    ("Init of 5 MB", "BM_InitFiveMegabytes"),
]
PROBE_GOAL = 1.02
# PerfPoint with markers on against PerfPoint plus the kernel's own write of
# a marker line: what the library adds to the write.
MARKER_GOAL = 1.10
NS_PER_UNIT = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def medians(paths):
    context, result = {}, {}
    for path in paths:
        with open(path) as source:
            data = json.load(source)
        context = context or data.get("context", {})
        for run in data["benchmarks"]:
            if run.get("aggregate_name") == "median":
                result[run["run_name"]] = run
    return context, result


def skipped(paths):
    """{run name: why} of the benchmarks that reported they could not run."""
    result = {}
    for path in paths:
        with open(path) as source:
            for run in json.load(source)["benchmarks"]:
                if run.get("error_occurred"):
                    result[run["run_name"]] = run.get("error_message", "no reason given")
    return result


def nanoseconds(run):
    """Time per iteration, or per point where an iteration marks several."""
    per_iteration = run["real_time"] * NS_PER_UNIT[run.get("time_unit", "ns")]
    return per_iteration / run.get("points_per_iteration", 1)


def tool_figures(path):
    """The figures of runs of the qel-perf program (scripts/bench_tools.py); the count of goals missed."""
    with open(path) as source:
        tools = json.load(source)
    sqlite, follow, ever_new = tools["sqlite"], tools["follow"], tools["follow_ever_new"]
    mb = 1024 * 1024
    ratio = sqlite["peak_bytes"] / sqlite["short_peak_bytes"]
    ever_new_ratio = ever_new["peak_bytes"] / ever_new["short_peak_bytes"]
    figures = [
        (f"qel-perf --sqlite: spans a second into SQLite, {sqlite['lines']:,}-line capture "
         f"({sqlite['spans']:,} spans, {sqlite['seconds']:.2f} s)", sqlite["spans_per_second"], ">=", 1000000,
         f"{sqlite['spans_per_second']:,.0f}"),
        (f"qel-perf --sqlite: peak resident set, {sqlite['lines']:,} lines / {sqlite['lines'] // 10:,} lines "
         f"({sqlite['peak_bytes'] / mb:.1f} / {sqlite['short_peak_bytes'] / mb:.1f} MB)", ratio, "<=", 1.25,
         f"{ratio:.2f}"),
        (f"qel-perf --follow: peak resident set, {follow['spans']:,} spans through a pipe "
         f"({follow['seconds']:.0f} s)", follow["peak_bytes"] / mb, "<", 20.0, f"{follow['peak_bytes'] / mb:.1f} MB"),
        (f"qel-perf --follow: peak resident set, {ever_new['lines']:,} / {ever_new['lines'] // 10:,} lines naming new "
         f"keys, pointers, processes and texts in every round ({ever_new['peak_bytes'] / mb:.1f} / "
         f"{ever_new['short_peak_bytes'] / mb:.1f} MB, {ever_new['seconds']:.0f} s)", ever_new_ratio, "<=", 1.25,
         f"{ever_new_ratio:.2f}"),
    ]
    failed = 0
    for name, value, relation, goal, shown in figures:
        met = value >= goal if relation == ">=" else value <= goal if relation == "<=" else value < goal
        failed += not met
        print(f"  {name}: {shown} (goal {relation} {goal:,}) {'met' if met else 'NOT MET'}")
    return failed


def shown_time(nanoseconds_taken):
    for unit, size in (("ms", 1e6), ("us", 1e3)):
        if nanoseconds_taken >= 10 * size:
            return f"{nanoseconds_taken / size:.1f} {unit}"
    return f"{nanoseconds_taken:.1f} ns"


def repetition_times(path):
    """{run name: [time of each repetition, in the order they ran]} of one side-by-side process."""
    times = {}
    with open(path) as source:
        for run in json.load(source)["benchmarks"]:
            if run.get("run_type", "iteration") == "iteration" and not run.get("error_occurred"):
                times.setdefault(run["run_name"], []).append(nanoseconds(run))
    return times


def report_probes(on_paths, off_paths):
    """Pairs repetition k of each build's process with repetition k of the other's (they ran in turns)."""
    off_by_name = {os.path.basename(path).split("-", 1)[1]: path for path in off_paths}
    pairs = {}
    for on_path in on_paths:
        off_path = off_by_name.get(os.path.basename(on_path).split("-", 1)[1])
        if off_path is None:
            continue
        off = repetition_times(off_path)
        for run, on_times in repetition_times(on_path).items():
            pairs.setdefault(run, []).extend(zip(on_times, off.get(run, [])))
    rounds = len({os.path.basename(path).split("-")[1] for path in on_paths})
    print(f"  USDT probes, nothing attached (build with / build without; median of the ratios of paired "
          f"repetitions, the two builds taking turns on one processor, {rounds} rounds):")
    failed = 0
    for name, run in PROBE_FIGURES:
        runs = pairs.get(run, [])
        if len(runs) < 2:
            print(f"    {name}: missing")
            failed += 1
            continue
        ratios = [top / bottom for top, bottom in runs]
        ratio = statistics.median(ratios)
        lower, _, upper = statistics.quantiles(ratios, n=4)
        met = ratio <= PROBE_GOAL
        failed += not met
        print(f"    {name}: {ratio:.3f} (goal <= {PROBE_GOAL}) {'met' if met else 'NOT MET'}"
              f"  [{len(ratios)} pairs, quartiles {lower:.3f} to {upper:.3f}; medians "
              f"{shown_time(statistics.median(p[0] for p in runs))} / "
              f"{shown_time(statistics.median(p[1] for p in runs))}]")
    return failed


def report_markers(runs):
    marked, plain, write = (runs.get(name) for name in ("BM_PerfPointWithMarker", "BM_PerfPoint",
                                                         "BM_TraceMarkerWrite"))
    if any(run is None or run.get("error_occurred") for run in (marked, plain, write)):
        print("  ftrace marker cost: not measured (no tracefs instance; run as root with tracefs available)")
        return 0
    cost = nanoseconds(marked) - nanoseconds(plain)
    ratio = nanoseconds(marked) / (nanoseconds(plain) + nanoseconds(write))
    met = ratio <= MARKER_GOAL
    print(f"  ftrace marker cost: {cost:.0f} ns a point (PerfPoint {nanoseconds(plain):.1f} ns -> "
          f"{nanoseconds(marked):.0f} ns with markers on; one trace_marker write {nanoseconds(write):.0f} ns)")
    print(f"  markers against the kernel's write (PerfPoint with marker / (PerfPoint + one write)): {ratio:.2f} "
          f"(goal <= {MARKER_GOAL}) {'met' if met else 'NOT MET'}")
    return not met


def report_attached(runs, path):
    attached = medians([path])[1].get("BM_PerfPoint") if path and os.path.exists(path) else None
    if attached is None or "BM_PerfPoint" not in runs:
        print("  PerfPoint with a uprobe on perf_point: not measured (needs root, tracefs and uprobes)")
        return
    cost = nanoseconds(attached) - nanoseconds(runs["BM_PerfPoint"])
    print(f"  PerfPoint with a uprobe on perf_point: {nanoseconds(attached):.0f} ns ({cost:.0f} ns for the probe "
          f"hit; no goal)")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("results", nargs="+")
    parser.add_argument("--probes-on", nargs="*", default=[])
    parser.add_argument("--probes-off", nargs="*", default=[])
    parser.add_argument("--attached", help="BM_PerfPoint run with a uprobe on the perf_point probe")
    parser.add_argument("--tools", help="runs of the qel-perf program (scripts/bench_tools.py)")
    args = parser.parse_args()
    context, runs = medians(args.results)
    print(f"machine: {context.get('num_cpus', os.cpu_count())} cores, "
          f"load average {context.get('load_avg', '?')}; medians of "
          f"{next(iter(runs.values())).get('repetitions', '?') if runs else '?'} repetitions")
    failed = 0
    why_skipped = skipped(args.results)
    for name, top, bottom, goal in FIGURES:
        not_run = [why_skipped[run] for run in (top, bottom) if run in why_skipped and run not in runs]
        if bottom in OPTIONAL and not_run:
            print(f"  {name}: not measured: {not_run[0]}")
            continue
        if top not in runs or bottom not in runs:
            print(f"  {name}: missing ({top} or {bottom})")
            failed += 1
            continue
        ratio = nanoseconds(runs[top]) / nanoseconds(runs[bottom])
        met = ratio <= goal
        failed += not met
        print(f"  {name}: {ratio:.2f} (goal <= {goal}) {'met' if met else 'NOT MET'}"
              f"  [{nanoseconds(runs[top]):.1f} ns / {nanoseconds(runs[bottom]):.1f} ns]")
    for name, run, counter, goal in COUNTERS:
        value = runs.get(run, {}).get(counter)
        if value is None:
            print(f"  {name}: missing")
            failed += 1
            continue
        met = value <= goal
        failed += not met
        print(f"  {name}: {value:.4g} (goal <= {goal}) {'met' if met else 'NOT MET'}")
    for name, top, bottom, counter, goal in COUNTER_RATIOS:
        upper = runs.get(top, {}).get(counter)
        lower = runs.get(bottom, {}).get(counter)
        if upper is None or not lower:
            print(f"  {name}: missing ({top} or {bottom})")
            failed += 1
            continue
        ratio = upper / lower
        met = ratio <= goal
        failed += not met
        print(f"  {name}: {ratio:.2f} (goal <= {goal}) {'met' if met else 'NOT MET'}"
              f"  [{upper / 1e6:.0f} MB / {lower / 1e6:.0f} MB]")
    for name, run, goal in THROUGHPUTS:
        value = runs.get(run, {}).get("bytes_per_second")
        if value is None:
            print(f"  {name}: missing")
            failed += 1
            continue
        megabytes = value / 1e6
        met = megabytes >= goal
        failed += not met
        print(f"  {name}: {megabytes:.0f} MB/s (goal >= {goal:.0f}) {'met' if met else 'NOT MET'}")
    if args.tools is not None:
        failed += tool_figures(args.tools)
    for name, run in REPORTED:
        if run in runs:
            print(f"  {name}: {nanoseconds(runs[run]) / 1e3:.1f} us (no goal)")
    failed += report_markers(runs)
    report_attached(runs, args.attached)
    if args.probes_on or args.probes_off:
        failed += report_probes(args.probes_on, args.probes_off)
    print("all goals met" if failed == 0 else f"{failed} goal(s) not met")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
