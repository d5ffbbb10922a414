"""Prints the benchmark figures of Google Benchmark JSON files against their goals.

    bench_report.py RESULTS.json... [--tools TOOL_RESULTS.json]

--tools adds the figures of the runs of the qel-perf program (scripts/bench_tools.py).
"""
import json
import os
import sys

FIGURES = [
    # name, numerator, denominator, goal
    ("point cost (PerfPoint / wall-clock read)", "BM_PerfPoint", "BM_WallClockRead", 3.0),
    ("growing point cost (PerfPoint into growing perf pointers / wall-clock read)",
     "BM_PerfPointGrowing", "BM_WallClockRead", 1.5),
    ("growing literal call (PerfPoint(\"camera\", \"process\", START) into growing perf pointers "
     "/ wall-clock read)", "BM_PerfPointLiteralGrowing", "BM_WallClockRead", 1.5),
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
COUNTER_RATIOS = [
    # name, numerator run, denominator run, counter, goal
    ("qel-config large file peak memory (peak resident set, same two processes)",
     "BM_QelConfigLargeFile/iterations:1/manual_time", "BM_JsoncppParseLargeFile/iterations:1/manual_time",
     "peak_rss_bytes", 1.3),
]
COUNTERS = [
    # name, run, counter, goal; bytes are the largest of operator-new live
    # bytes, mallinfo2 in-use bytes and resident-set growth
    ("bytes held per point, 100,000 STARTs of one key (aim 8)",
     "BM_HeldPointsOneKey/iterations:3", "bytes_per_point", 16.0),
    ("bytes held per point, frame loop of 1,000,000 points (aim 8)",
     "BM_HeldPointsFrameLoop/iterations:3", "bytes_per_point", 16.0),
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
]
REPORTED = [
    ("CreateConfigNode + Init + 3 lookups of the sample", "BM_SampleEndToEnd"),
    ("GetSubNode of a 1 MB subtree", "BM_GetSubNodeOneMegabyte"),
    ("FinishOneCall with perfInfo on at level 1 (1,000 held)", "BM_FinishOneCallInfoAtLevel1/1000/manual_time"),
]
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


def nanoseconds(run):
    """Time per iteration, or per point where an iteration marks several."""
    per_iteration = run["real_time"] * NS_PER_UNIT[run.get("time_unit", "ns")]
    return per_iteration / run.get("points_per_iteration", 1)


def tool_figures(path):
    """The figures of runs of the qel-perf program (scripts/bench_tools.py); the count of goals missed."""
    with open(path) as source:
        tools = json.load(source)
    sqlite, follow = tools["sqlite"], tools["follow"]
    mb = 1024 * 1024
    ratio = sqlite["peak_bytes"] / sqlite["short_peak_bytes"]
    figures = [
        (f"qel-perf --sqlite: spans a second into SQLite, {sqlite['lines']:,}-line capture "
         f"({sqlite['spans']:,} spans, {sqlite['seconds']:.2f} s)", sqlite["spans_per_second"], ">=", 1000000,
         f"{sqlite['spans_per_second']:,.0f}"),
        (f"qel-perf --sqlite: peak resident set, {sqlite['lines']:,} lines / {sqlite['lines'] // 10:,} lines "
         f"({sqlite['peak_bytes'] / mb:.1f} / {sqlite['short_peak_bytes'] / mb:.1f} MB)", ratio, "<=", 1.25,
         f"{ratio:.2f}"),
        (f"qel-perf --follow: peak resident set, {follow['spans']:,} spans through a pipe "
         f"({follow['seconds']:.0f} s)", follow["peak_bytes"] / mb, "<", 20.0, f"{follow['peak_bytes'] / mb:.1f} MB"),
    ]
    failed = 0
    for name, value, relation, goal, shown in figures:
        met = value >= goal if relation == ">=" else value <= goal if relation == "<=" else value < goal
        failed += not met
        print(f"  {name}: {shown} (goal {relation} {goal:,}) {'met' if met else 'NOT MET'}")
    return failed


def main():
    arguments = sys.argv[1:]
    tools = None
    if "--tools" in arguments:
        at = arguments.index("--tools")
        tools = arguments[at + 1]
        del arguments[at:at + 2]
    context, runs = medians(arguments)
    print(f"machine: {context.get('num_cpus', os.cpu_count())} cores, "
          f"load average {context.get('load_avg', '?')}; medians of "
          f"{next(iter(runs.values())).get('repetitions', '?') if runs else '?'} repetitions")
    failed = 0
    for name, top, bottom, goal in FIGURES:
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
    if tools is not None:
        failed += tool_figures(tools)
    for name, run in REPORTED:
        if run in runs:
            print(f"  {name}: {nanoseconds(runs[run]) / 1e3:.1f} us (no goal)")
    print("all goals met" if failed == 0 else f"{failed} goal(s) not met")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
