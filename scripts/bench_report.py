"""Prints the benchmark figures of Google Benchmark JSON files against their goals.

--tools adds the figures of the runs of the qel-perf program (scripts/bench_tools.py).
--doc DOCUMENT writes the run (date, machine, load) and every figure into the tables of
DOCUMENT (docs/benchmarks.md) between its markers "<!-- bench_report: SECTION -->" and
"<!-- bench_report: end -->"; the rest of the document is left as it is.
"""
import argparse
import datetime
import json
import os
import re
import subprocess
import statistics
import sys

# Every figure goes into a section of docs/benchmarks.md.
LIBRARY, TOOLS, CHANNELS, NO_GOAL = "library", "tools", "channels", "no-goal"

FIGURES = [
    # section, name, numerator, denominator, goal
    (LIBRARY, "point cost: `PerfPoint` / clock read", "BM_PerfPoint", "BM_WallClockRead", 3.0),
    (LIBRARY, "growing point, one key / clock read (1)", "BM_PerfPointGrowing",
     "BM_WallClockRead", 1.25),
    (LIBRARY, "growing point, 4 keys / clock read (1)",
     "BM_PerfPointGrowingFourKeys", "BM_WallClockRead", 1.25),
    (LIBRARY, "growing point, 4 keys / OTF2's Enter or Leave (8)", "BM_PerfPointGrowingFourKeys",
     "BM_Otf2GrowingFourKeys/iterations:4000000", 0.9),
    (LIBRARY, "growing literal call / clock read (2)", "BM_PerfPointLiteralGrowing", "BM_WallClockRead", 2.5),
    (LIBRARY, "frame loop per point / clock read (4)", "BM_FrameLoopGrowing",
     "BM_WallClockRead", 2.0),
    (LIBRARY, "suppressed line / atomic load-and-compare (5)", "BM_SuppressedInfoLine",
     "BM_AtomicLoadCompare", 2.0),
    (LIBRARY, "lookup size: `GetValue`, 20,000 / 20 members", "BM_GetValueDeepPath/20000",
     "BM_GetValueDeepPath/20", 1.5),
    (LIBRARY, "lookup: `GetValue` / a `Json::Value` walk", "BM_GetValueDeepPath/20",
     "BM_JsoncppDirectWalk/20", 3.0),
    (LIBRARY, "load: `Init` of 5 MB / read + parse (3)", "BM_InitFiveMegabytes",
     "BM_ReadAndParseFiveMegabytes", 1.15),
    (LIBRARY, "finish flatness: 100,000 / 1,000 records held",
     "BM_FinishOneCall/100000/manual_time", "BM_FinishOneCall/1000/manual_time", 2.0),
    (TOOLS, "qel-perf against getline: summary / loop", "BM_QelPerfSummary/real_time",
     "BM_GetlineFloor/real_time", 3.0),
    (TOOLS, "qel-config time: large file / jsoncpp (5)", "BM_QelConfigLargeFile/iterations:1/manual_time",
     "BM_JsoncppParseLargeFile/iterations:1/manual_time", 1.3),
]
# Third-party libraries measured beside ours where they are installed: a
# build without one reports why its row was not measured.
OPTIONAL = {"BM_Otf2GrowingFourKeys/iterations:4000000"}
COUNTER_RATIOS = [
    # section, name, numerator run, denominator run, counter, goal
    (TOOLS, "qel-config peak memory: large file / jsoncpp (5)", "BM_QelConfigLargeFile/iterations:1/manual_time",
     "BM_JsoncppParseLargeFile/iterations:1/manual_time", "peak_rss_bytes", 1.3),
]
COUNTERS = [
    # section, name, run, counter, goal, format; bytes are the largest of
    # operator-new live bytes, mallinfo2 in-use bytes and resident-set growth
    (LIBRARY, "bytes held per point: one key (6)", "BM_HeldPointsOneKey/iterations:3",
     "bytes_per_point", 8.5, "{:.2f}"),
    (LIBRARY, "bytes held per point: frame loop (6)", "BM_HeldPointsFrameLoop/iterations:3",
     "bytes_per_point", 8.5, "{:.2f}"),
    (LIBRARY, "allocations per held point: one key (6)", "BM_HeldPointsOneKey/iterations:3", "allocs_per_point",
     0.01, "{:.2g}"),
    (LIBRARY, "allocations per held point: frame loop (6)", "BM_HeldPointsFrameLoop/iterations:3",
     "allocs_per_point", 0.01, "{:.2g}"),
    (LIBRARY, "slowest `PerfPoint`, growing to 4 million (7)",
     "BM_SlowestPerfPointGrowing/iterations:3", "slowest_us", 1000.0, "{:.0f} us"),
    (TOOLS, "qel-perf memory: heap bytes per paired span", "BM_QelPerfSummary/real_time",
     "held_bytes_per_span", 16.0, "{:.1f}"),
]
THROUGHPUTS = [
    # section, name, run, goal in MB of log per second (at least)
    (TOOLS, "qel-perf summary throughput (1)", "BM_QelPerfSummary/real_time", 100.0),
    (TOOLS, "qel-perf `--trace` throughput (1)", "BM_QelPerfTrace/real_time", 300.0),
]
REPORTED = [
    ("`CreateConfigNode`, `Init`, 3 lookups of the sample", "BM_SampleEndToEnd"),
    ("`GetSubNode` of a 1 MB subtree", "BM_GetSubNodeOneMegabyte"),
    ("`FinishOneCall`, `perfInfo` on at level 1, 1,000 held",
     "BM_FinishOneCallInfoAtLevel1/1000/manual_time"),
]
# Each measured in a build with the USDT probes and in one without, the two
# taking turns (scripts/bench_probes.py); the median of the ratios of paired
# repetitions.
PROBE_FIGURES = [
    ("probes unused: `PerfPoint`, with / without", "BM_PerfPoint"),
    ("probes unused: frame loop per point", "BM_FrameLoopGrowing"),
    ("probes unused: `FinishOneCall`, 1,000 held", "BM_FinishOneCall/1000/manual_time"),
    ("probes unused: `Init` of 5 MB", "BM_InitFiveMegabytes"),
]
PROBE_GOAL = 1.02
# PerfPoint with markers on against PerfPoint plus the kernel's own write of
# a marker line: what the library adds to the write.
MARKER_GOAL = 1.10
NS_PER_UNIT = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


class Report:
    """The figures of one run: printed as they come, and kept for the document."""

    def __init__(self):
        self.rows = {LIBRARY: [], TOOLS: [], CHANNELS: [], NO_GOAL: []}
        self.failed = 0

    def figure(self, section, name, measured, goal=None, met=None, detail=""):
        """A figure; goal is its text ("<= 3.0"), met None for a figure without a goal."""
        if met is False:
            self.failed += 1
        verdict = "" if met is None else " met" if met else " NOT MET"
        print(f"  {name}: {measured}{f' (goal {goal})' if goal else ''}{verdict}{f'  [{detail}]' if detail else ''}")
        shown = measured if met is not False else f"{measured} **not met**"
        self.rows[section].append((name, shown, goal or "reported"))

    def missing(self, section, name, what=""):
        self.failed += 1
        print(f"  {name}: missing{f' ({what})' if what else ''}")
        self.rows[section].append((name, "missing", ""))

    def table(self, section):
        if section == NO_GOAL:
            lines = ["| figure | measured |", "| --- | --- |"]
            lines += [f"| {name} | {shown} |" for name, shown, _ in self.rows[section]]
        else:
            lines = ["| figure | measured | goal |", "| --- | --- | --- |"]
            lines += [f"| {name} | {shown} | {goal} |" for name, shown, goal in self.rows[section]]
        return "\n".join(lines)


def skipped(paths):
    """{run name: why} of the benchmarks that reported they could not run."""
    result = {}
    for path in paths:
        with open(path) as source:
            for run in json.load(source)["benchmarks"]:
                if run.get("error_occurred"):
                    result[run["run_name"]] = run.get("error_message", "no reason given")
    return result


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


def judged(value, relation, goal):
    return value >= goal if relation == ">=" else value <= goal if relation == "<=" else value < goal


def tool_figures(report, path):
    """The figures of runs of the qel-perf program (scripts/bench_tools.py)."""
    with open(path) as source:
        tools = json.load(source)
    mb = 1024 * 1024
    figures = []
    if "sqlite" in tools:
        sqlite = tools["sqlite"]
        ratio = sqlite["peak_bytes"] / sqlite["short_peak_bytes"]
        figures += [
            (f"`--sqlite`: spans a second, new database (2)",
             sqlite["spans_per_second"], ">=", 1000000,
             f"{sqlite['spans_per_second']:,.0f} ({sqlite['seconds']:.2f} s)"),
            (f"`--sqlite` peak memory, {millions(sqlite['lines'], sqlite['lines'] // 10)} lines", ratio,
             "<=", 1.25, f"{ratio:.2f} ({sqlite['peak_bytes'] / mb:.1f} / {sqlite['short_peak_bytes'] / mb:.1f} MB)"),
        ]
    if "sqlite" in tools or "clickhouse" in tools:
        clickhouse = tools.get("clickhouse")
        if clickhouse is None:
            report.missing(TOOLS, "`--clickhouse`: spans a second, one local server (7)",
                           "clickhouse-server not installed")
        else:
            clickhouse_ratio = clickhouse["peak_bytes"] / clickhouse["short_peak_bytes"]
            figures += [
                ("`--clickhouse`: spans a second, one local server (7)", clickhouse["spans_per_second"], ">=",
                 1000000, f"{clickhouse['spans_per_second']:,.0f} ({clickhouse['seconds']:.2f} s)"),
                (f"`--clickhouse` peak memory, {millions(clickhouse['lines'], clickhouse['lines'] // 10)} lines (7)",
                 clickhouse_ratio, "<=", 1.25,
                 f"{clickhouse_ratio:.2f} ({clickhouse['peak_bytes'] / mb:.1f} / "
                 f"{clickhouse['short_peak_bytes'] / mb:.1f} MB)"),
            ]
    if "follow" in tools:
        follow = tools["follow"]
        figures.append((f"`--follow` peak memory, {millions(follow['spans'])} spans (4)",
                        follow["peak_bytes"] / mb, "<", 20.0, f"{follow['peak_bytes'] / mb:.1f} MB"))
    if "follow_ever_new" in tools:
        ever_new = tools["follow_ever_new"]
        ever_new_ratio = ever_new["peak_bytes"] / ever_new["short_peak_bytes"]
        figures.append(
            (f"`--follow` peak memory, {millions(ever_new['lines'], ever_new['lines'] // 10)} lines (3)",
             ever_new_ratio, "<=", 1.25,
             f"{ever_new_ratio:.2f} ({ever_new['peak_bytes'] / mb:.1f} / {ever_new['short_peak_bytes'] / mb:.1f} MB)"))
    if "summary_ever_new" in tools:
        summary = tools["summary_ever_new"]
        time_ratio = summary["seconds"] / summary["short_seconds"]
        figures.append(
            (f"ever-new summary, {summary['lines'] / 1e6:g} / {summary['short_lines'] / 1e6:g} million lines (8)",
             time_ratio, "<=", 20.0,
             f"{time_ratio:.1f} ({summary['seconds']:.2f} / {summary['short_seconds']:.2f} s, "
             f"{summary['peak_bytes'] / mb:.0f} / {summary['short_peak_bytes'] / mb:.0f} MB)"))
    if "html" in tools:
        html = tools["html"]
        ratio = html["html_seconds"] / html["summary_seconds"]
        figures += [
            ("`--html` report size (6)", html["report_bytes"] / mb, "<=", 5.0,
             f"{html['report_bytes'] / mb:.2f} MB", " MB"),
            ("`--html` writing time / the summary's (6)", ratio, "<=", 1.5,
             f"{ratio:.2f} ({html['html_seconds']:.2f} / {html['summary_seconds']:.2f} s)"),
        ]
        if html.get("draw_seconds") is None:
            report.figure(TOOLS, "`--html` drawing time in headless Chromium (6)", "not measured (no browser)",
                          "<= 3.0 s", None)
        else:
            figures.append(("`--html` drawing time in headless Chromium (6)", html["draw_seconds"], "<=", 3.0,
                            f"{html['draw_seconds']:.2f} s", " s"))
    for name, value, relation, goal, shown, *unit in figures:
        unit = unit[0] if unit else " MB" if relation == "<" else ""
        report.figure(TOOLS, name, shown, f"{relation} {goal:,}{unit}", judged(value, relation, goal))


def millions(*counts):
    """"10 / 1 million", or the counts as they are when one is below a million."""
    if all(count >= 1000000 and count % 100000 == 0 for count in counts):
        return " / ".join(f"{count / 1e6:g}" for count in counts) + " million"
    return " / ".join(f"{count:,}" for count in counts)


def shown_pair(top, bottom):
    """Two times in nanoseconds as "42.1 / 29.4 ns", the unit said once where they share it."""
    upper, lower = shown_time(top), shown_time(bottom)
    if upper.split()[1] == lower.split()[1]:
        return f"{upper.split()[0]} / {lower}"
    return f"{upper} / {lower}"


def shown_time(nanoseconds_taken):
    for unit, size in (("s", 1e9), ("ms", 1e6), ("us", 1e3), ("ns", 1.0)):
        if nanoseconds_taken >= 10 * size or unit == "ns":
            value = nanoseconds_taken / size
            return f"{value:.{1 if value < 100 else 0}f} {unit}"


def repetition_times(path):
    """{run name: [time of each repetition, in the order they ran]} of one side-by-side process."""
    times = {}
    with open(path) as source:
        for run in json.load(source)["benchmarks"]:
            if run.get("run_type", "iteration") == "iteration" and not run.get("error_occurred"):
                times.setdefault(run["run_name"], []).append(nanoseconds(run))
    return times


def report_probes(report, on_paths, off_paths):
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
    for name, run in PROBE_FIGURES:
        runs = pairs.get(run, [])
        if len(runs) < 2:
            report.missing(CHANNELS, name)
            continue
        ratios = [top / bottom for top, bottom in runs]
        ratio = statistics.median(ratios)
        lower, _, upper = statistics.quantiles(ratios, n=4)
        times = shown_pair(statistics.median(p[0] for p in runs), statistics.median(p[1] for p in runs))
        report.figure(CHANNELS, name, f"{ratio:.3f} ({times})",
                      f"<= {PROBE_GOAL}", ratio <= PROBE_GOAL,
                      f"{len(ratios)} pairs, quartiles {lower:.3f} to {upper:.3f}")


def report_markers(report, runs):
    marked, plain, write = (runs.get(name) for name in ("BM_PerfPointWithMarker", "BM_PerfPoint",
                                                         "BM_TraceMarkerWrite"))
    if any(run is None or run.get("error_occurred") for run in (marked, plain, write)):
        print("  ftrace marker cost: not measured (no tracefs instance; run as root with tracefs available)")
        report.rows[CHANNELS].append(("marker cost: `PerfPoint` with markers, minus without",
                                      "not measured (needs root)", "reported"))
        return
    cost = nanoseconds(marked) - nanoseconds(plain)
    ratio = nanoseconds(marked) / (nanoseconds(plain) + nanoseconds(write))
    report.figure(CHANNELS, "marker cost: `PerfPoint` with markers, minus without",
                  f"{cost:.0f} ns ({nanoseconds(plain):.1f} -> {nanoseconds(marked):.0f} ns)")
    report.figure(CHANNELS, "one raw `write` to `trace_marker`", f"{nanoseconds(write):.0f} ns")
    report.figure(CHANNELS, "markers / (`PerfPoint` + one raw `write`)",
                  f"{ratio:.2f}", f"<= {MARKER_GOAL:.2f}", ratio <= MARKER_GOAL)


def report_attached(report, runs, path):
    name = "`PerfPoint` with a uprobe attached (1)"
    attached = medians([path])[1].get("BM_PerfPoint") if path and os.path.exists(path) else None
    if attached is None or "BM_PerfPoint" not in runs:
        print("  PerfPoint with a uprobe on perf_point: not measured (needs root, tracefs and uprobes)")
        report.rows[CHANNELS].append((name, "not measured (needs root)", "reported"))
        return
    cost = nanoseconds(attached) - nanoseconds(runs["BM_PerfPoint"])
    report.figure(CHANNELS, name, f"{nanoseconds(attached):.0f} ns ({cost:.0f} ns the hit)")


def machine(context):
    """The machine's processor and count of cores, and its load average at the start of the run."""
    model = ""
    try:
        with open("/proc/cpuinfo") as cpuinfo:
            model = next((line.split(":", 1)[1].strip() for line in cpuinfo if line.startswith("model name")), "")
    except OSError:
        pass
    cores = context.get("num_cpus", os.cpu_count())
    load = context.get("load_avg")
    load = ", ".join(f"{value:.2f}" for value in load) if isinstance(load, list) and load else "?"
    return f"{cores} cores as reported{f', {model}' if model else ''}", f"load average {load} (1, 5, 15 minutes)"


def write_document(report, path, context, repetitions):
    """Replaces the tables between the document's bench_report markers with this run's."""
    with open(path) as source:
        text = source.read()
    where, load = machine(context)
    try:
        commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True,
                                cwd=os.path.dirname(os.path.abspath(path))).stdout.strip()
    except OSError:
        commit = ""
    date = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    run = "\n".join([
        "| | |", "| --- | --- |",
        f"| date | {date}, one run of `scripts/bench.sh`{f' at commit {commit}' if commit else ''} |",
        f"| machine | {where} |",
        f"| load | {load} |",
        f"| repetitions | medians of {repetitions} (library), 3 (tools) |",
    ])
    tables = {"run": run, LIBRARY: report.table(LIBRARY), TOOLS: report.table(TOOLS),
              CHANNELS: report.table(CHANNELS), NO_GOAL: report.table(NO_GOAL)}
    for section, table in tables.items():
        pattern = re.compile(rf"(<!-- bench_report: {section} -->\n).*?(\n<!-- bench_report: end -->)", re.S)
        if not pattern.search(text):
            raise SystemExit(f"bench_report.py: {path} has no markers for the section '{section}'")
        text = pattern.sub(lambda match: match.group(1) + table + match.group(2), text)
    with open(path, "w") as out:
        out.write(text)
    print(f"written into {path}")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("results", nargs="+")
    parser.add_argument("--probes-on", nargs="*", default=[])
    parser.add_argument("--probes-off", nargs="*", default=[])
    parser.add_argument("--attached", help="BM_PerfPoint run with a uprobe on the perf_point probe")
    parser.add_argument("--tools", help="runs of the qel-perf program (scripts/bench_tools.py)")
    parser.add_argument("--doc", help="the document to write the figures into (docs/benchmarks.md)")
    args = parser.parse_args()
    context, runs = medians(args.results)
    repetitions = next(iter(runs.values())).get("repetitions", "?") if runs else "?"
    where, load = machine(context)
    print(f"machine: {where}; {load}; medians of {repetitions} repetitions")
    report = Report()
    why_skipped = skipped(args.results)
    for section, name, top, bottom, goal in FIGURES:
        not_run = [why_skipped[run] for run in (top, bottom) if run in why_skipped and run not in runs]
        if bottom in OPTIONAL and not_run:
            report.figure(section, name, f"not measured: {not_run[0]}", f"<= {goal}", None)
            continue
        if top not in runs or bottom not in runs:
            report.missing(section, name, f"{top} or {bottom}")
            continue
        ratio = nanoseconds(runs[top]) / nanoseconds(runs[bottom])
        report.figure(section, name, f"{ratio:.2f} ({shown_pair(nanoseconds(runs[top]), nanoseconds(runs[bottom]))})",
                      f"<= {goal}", ratio <= goal)
    for section, name, run, counter, goal, shown in COUNTERS:
        value = runs.get(run, {}).get(counter)
        if value is None:
            report.missing(section, name)
            continue
        unit = " us" if shown.endswith(" us") else ""
        report.figure(section, name, shown.format(value), f"<= {goal:g}{unit}", value <= goal)
    for section, name, top, bottom, counter, goal in COUNTER_RATIOS:
        upper = runs.get(top, {}).get(counter)
        lower = runs.get(bottom, {}).get(counter)
        if upper is None or not lower:
            report.missing(section, name, f"{top} or {bottom}")
            continue
        ratio = upper / lower
        report.figure(section, name, f"{ratio:.2f} ({upper / 1e6:.0f} / {lower / 1e6:.0f} MB)", f"<= {goal}",
                      ratio <= goal)
    for section, name, run, goal in THROUGHPUTS:
        value = runs.get(run, {}).get("bytes_per_second")
        if value is None:
            report.missing(section, name)
            continue
        megabytes = value / 1e6
        report.figure(section, name, f"{megabytes:.0f} MB/s", f">= {goal:.0f} MB/s", megabytes >= goal)
    if args.tools is not None:
        tool_figures(report, args.tools)
    for name, run in REPORTED:
        if run in runs:
            report.figure(NO_GOAL, name, shown_time(nanoseconds(runs[run])))
    report_markers(report, runs)
    report_attached(report, runs, args.attached)
    if args.probes_on or args.probes_off:
        report_probes(report, args.probes_on, args.probes_off)
    print("all goals met" if report.failed == 0 else f"{report.failed} goal(s) not met")
    if args.doc:
        write_document(report, args.doc, context, repetitions)
    return 0 if report.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
