"""Runs the qel-perf program itself on generated captures and writes what it measured as JSON.

    bench_tools.py QEL_PERF GENERATOR OUT.json

- --sqlite: a 10-million-line capture (QEL_PERF_BENCH_LINES) into a new database, 3 times
  (QEL_PERF_BENCH_REPETITIONS); spans a second from the median wall time, and the peak resident
  set against that of a capture a tenth as long.
- --clickhouse: the same captures, as often, each into a new database of one local clickhouse-server
  that the script starts (clickhouse_server.py: loopback, data in a temporary folder) and stops;
  spans a second and the two peaks as for --sqlite. Left out, and said so, where clickhouse-server
  is not installed.
- --follow: 100 million spans (QEL_FOLLOW_BENCH_SPANS) through a pipe into qel-perf --follow, its
  output to a file; the peak resident set of qel-perf.
- --follow on a log that names something new in every round (qel_perf_generate --ever-new: new keys,
  STARTs never ended, unpaired ENDs and Error lines of new texts, new pointers and processes, new
  Print points): 50 million lines (QEL_FOLLOW_BENCH_NEW_LINES) against a tenth of them, the peak
  resident set of each; the steady key's count in the final summary is checked, and the account of
  what was left out.
- the summary of the ever-new log (qel-perf LOG): 2 million lines (QEL_SUMMARY_BENCH_NEW_LINES) against a
  tenth of them, the two taking turns, the median wall time and the peak resident set of each; the steady
  key's count is checked. Ten times the lines in about ten times the time shows that no step grows with
  the square of what the log names (pairing STARTs left open, matching Error texts against many
  processes), which a capture of repeating keys never shows.
- --html: a report of the same 10-million-line capture, written and then drawn in headless Chromium: its
  size, the median wall time of writing it (qel-perf --html OUT LOG, which prints the summary too) against
  that of the summary alone (qel-perf LOG), the two taking turns, and the median time from loading the page
  to its first frame drawn after load (test/tools/qel-perf/report/HtmlReportBrowserTest.sh --time; the
  browser's driver is kept in viewer/ beside OUT.json). Without a browser the drawing time is left out.
QEL_TOOLS_BENCH_STEPS picks steps (comma-separated of sqlite, clickhouse, follow, follow_ever_new,
summary_ever_new, html; default all).
The peak resident set is GNU time's %M of the qel-perf process (a child's own ru_maxrss taken by
Python would count the Python process it was forked from).
"""
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from clickhouse_server import Server  # beside this script

TOOL, GENERATOR, OUT = sys.argv[1:4]
LINES = int(os.environ.get("QEL_PERF_BENCH_LINES", "10000000"))
REPETITIONS = int(os.environ.get("QEL_PERF_BENCH_REPETITIONS", "3"))
FOLLOW_SPANS = int(os.environ.get("QEL_FOLLOW_BENCH_SPANS", "100000000"))
FOLLOW_NEW_LINES = int(os.environ.get("QEL_FOLLOW_BENCH_NEW_LINES", "50000000"))
SUMMARY_NEW_LINES = int(os.environ.get("QEL_SUMMARY_BENCH_NEW_LINES", "2000000"))
STEPS = os.environ.get("QEL_TOOLS_BENCH_STEPS",
                       "sqlite,clickhouse,follow,follow_ever_new,summary_ever_new,html").split(",")
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run(command, stdin=None, stdout=subprocess.PIPE, env=None):
    """Runs `command`; returns its stdout, wall seconds and peak resident bytes."""
    with tempfile.NamedTemporaryFile("r") as peak:
        started = time.monotonic()
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name] + command, stdin=stdin, stdout=stdout,
                              stderr=subprocess.PIPE, env=env)
        seconds = time.monotonic() - started
        if done.returncode != 0:
            raise RuntimeError(f"{command[0]} failed: {done.stderr.decode()}")
        kilobytes = int(peak.read().split()[-1])
    return (done.stdout or b"").decode(), seconds, kilobytes * 1024


def generate(path, lines):
    with open(path, "wb") as out:
        subprocess.run([GENERATOR, "--lines", str(lines)], stdout=out, stderr=subprocess.DEVNULL, check=True)


def sqlite_run(work, capture):
    database = os.path.join(work, "bench.db")
    if os.path.exists(database):
        os.remove(database)
    output, seconds, peak = run([TOOL, "--sqlite", database, capture])
    spans = int(re.search(r" (\d+) spans", output).group(1))
    os.remove(database)
    return spans, seconds, peak


def follow_ever_new(work, lines):
    """--follow on `lines` lines of the ever-new log; its peak resident bytes and wall seconds."""
    with tempfile.TemporaryFile() as report:
        generator = subprocess.Popen([GENERATOR, "--ever-new", str(lines)], stdout=subprocess.PIPE, stderr=report)
        summary = os.path.join(work, "ever-new.out")
        with open(summary, "wb") as out:
            _, seconds, peak = run([TOOL, "--follow"], stdin=generator.stdout, stdout=out)
        generator.stdout.close()
        if generator.wait() != 0:
            raise RuntimeError("the generator failed")
        report.seek(0)
        spans = int(re.search(rb" (\d+) spans", report.read()).group(1))
    with open(summary) as source:
        final = source.read().split("--- final summary", 1)[-1]
    os.remove(summary)
    # Pointer 1-0's steady key comes first, its spans all kept.
    counted = re.search(r"^  isp\.frame +(\d+) ", final, re.M)
    if counted is None or int(counted.group(1)) != spans:
        raise RuntimeError(f"--follow on the ever-new log counted {counted and counted.group(1)} spans of {spans}")
    if "left out by --follow" not in final:
        raise RuntimeError("--follow on the ever-new log did not say what it left out")
    return peak, seconds


def summary_ever_new_step(work, results):
    """The summary of the ever-new log and of one a tenth as long, taking turns."""
    figures = {}
    paths = {}
    for name, lines in (("long", SUMMARY_NEW_LINES), ("short", SUMMARY_NEW_LINES // 10)):
        paths[name] = os.path.join(work, f"ever-new-{name}.log")
        with open(paths[name], "wb") as out:
            done = subprocess.run([GENERATOR, "--ever-new", str(lines)], stdout=out, stderr=subprocess.PIPE,
                                  check=True)
        spans = int(re.search(rb" (\d+) spans", done.stderr).group(1))
        figures[name] = {"lines": lines, "spans": spans, "times": [], "peak": 0}
    for _ in range(REPETITIONS):
        for name, figure in figures.items():
            output, seconds, peak = run([TOOL, paths[name]])
            # Pointer 1-0's steady key comes first.
            counted = re.search(r"^  isp\.frame +(\d+) ", output, re.M)
            if counted is None or int(counted.group(1)) != figure["spans"]:
                raise RuntimeError(f"the summary of the ever-new log counted {counted and counted.group(1)} "
                                   f"spans of {figure['spans']}")
            figure["times"].append(seconds)
            figure["peak"] = max(figure["peak"], peak)
    for path in paths.values():
        os.remove(path)
    results["summary_ever_new"] = {
        "lines": figures["long"]["lines"],
        "short_lines": figures["short"]["lines"],
        "seconds": statistics.median(figures["long"]["times"]),
        "short_seconds": statistics.median(figures["short"]["times"]),
        "peak_bytes": figures["long"]["peak"],
        "short_peak_bytes": figures["short"]["peak"],
    }


def html_step(work, capture):
    """--html against the summary on `capture`, and the page's drawing time."""
    page = os.path.join(work, "report.html")
    summary_times, html_times = [], []
    for _ in range(REPETITIONS):
        summary_times.append(run([TOOL, capture], stdout=subprocess.DEVNULL)[1])
        html_times.append(run([TOOL, "--html", page, capture], stdout=subprocess.DEVNULL)[1])
    viewer = os.path.join(os.path.dirname(os.path.abspath(OUT)), "viewer")
    draws = []
    for _ in range(REPETITIONS):
        done = subprocess.run(["bash", os.path.join(ROOT, "test/tools/qel-perf/report/HtmlReportBrowserTest.sh"),
                               "--time", page, viewer], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        last = (done.stdout.decode().strip().splitlines() or [""])[-1]
        if done.returncode != 0 or not last.startswith("{"):
            print(f"bench_tools.py: the report's drawing time not measured: {last or done.stderr.decode()[-300:]}",
                  file=sys.stderr)
            draws = []
            break
        draws.append(json.loads(last)["seconds"])
    result = {
        "lines": LINES,
        "bytes": os.path.getsize(capture),
        "report_bytes": os.path.getsize(page),
        "summary_seconds": statistics.median(summary_times),
        "html_seconds": statistics.median(html_times),
        "draw_seconds": statistics.median(draws) if draws else None,
    }
    os.remove(page)
    return result


def clickhouse_runs(work, capture, short):
    """--clickhouse into new databases of a server of its own; the figures, or None without a server."""
    if shutil.which("clickhouse-server") is None:
        print("bench_tools.py: clickhouse-server is not installed: no --clickhouse figures", file=sys.stderr)
        return None
    server = Server(os.path.join(work, "clickhouse"), "bench", "bench")
    environment = dict(os.environ, QEL_CLICKHOUSE_USER="bench", QEL_CLICKHOUSE_PASSWORD="bench")
    databases = 0

    def one(log):
        nonlocal databases
        databases += 1
        database = f"bench{databases}"
        server.query(f"CREATE DATABASE {database}")
        output, seconds, peak = run([TOOL, "--clickhouse", server.url(database), log], env=environment)
        spans = int(re.search(r" (\d+) spans", output).group(1))
        stored = int(server.query("SELECT count() FROM spans WHERE capture IN (SELECT id FROM captures)", database))
        if stored != spans:
            raise RuntimeError(f"--clickhouse stored {stored} spans of {spans}")
        server.query(f"DROP DATABASE {database}")
        return spans, seconds, peak

    server.start()
    try:
        runs = [one(capture) for _ in range(REPETITIONS)]
        seconds = statistics.median(run[1] for run in runs)
        return {
            "lines": LINES,
            "spans": runs[0][0],
            "seconds": seconds,
            "spans_per_second": runs[0][0] / seconds,
            "peak_bytes": max(run[2] for run in runs),
            "short_peak_bytes": max(one(short)[2] for _ in range(REPETITIONS)),
        }
    finally:
        server.stop()


def sqlite_step(work, capture, short, results):
    generate(short, LINES // 10)
    runs = [sqlite_run(work, capture) for _ in range(REPETITIONS)]
    spans = runs[0][0]
    seconds = statistics.median(run[1] for run in runs)
    results["sqlite"] = {
        "lines": LINES,
        "bytes": os.path.getsize(capture),
        "spans": spans,
        "seconds": seconds,
        "spans_per_second": spans / seconds,
        "peak_bytes": max(run[2] for run in runs),
        "short_peak_bytes": max(sqlite_run(work, short)[2] for _ in range(REPETITIONS)),
    }
    os.remove(short)


def follow_step(work, results):
    generator = subprocess.Popen([GENERATOR, "--spans", str(FOLLOW_SPANS)], stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL)
    summary = os.path.join(work, "follow.out")
    with open(summary, "wb") as out:
        _, seconds, peak = run([TOOL, "--follow"], stdin=generator.stdout, stdout=out)
    generator.stdout.close()
    generator.wait()
    with open(summary) as source:
        final = source.read().split("--- final summary", 1)[-1]
    counted = sum(int(match) for match in re.findall(r"^  isp\.\w+ +(\d+) ", final, re.M))
    if counted != FOLLOW_SPANS:
        raise RuntimeError(f"--follow counted {counted} spans of {FOLLOW_SPANS}")
    results["follow"] = {"spans": FOLLOW_SPANS, "seconds": seconds, "peak_bytes": peak}


def main():
    results = {}
    with tempfile.TemporaryDirectory() as work:
        capture = os.path.join(work, "capture.log")
        short = os.path.join(work, "short.log")
        if "sqlite" in STEPS or "clickhouse" in STEPS or "html" in STEPS:
            generate(capture, LINES)
        if "html" in STEPS:
            results["html"] = html_step(work, capture)
        if "sqlite" in STEPS:
            sqlite_step(work, capture, short, results)
        if "clickhouse" in STEPS:
            generate(short, LINES // 10)
            clickhouse = clickhouse_runs(work, capture, short)
            if clickhouse is not None:
                results["clickhouse"] = clickhouse
            os.remove(short)
        if os.path.exists(capture):
            os.remove(capture)
        if "follow" in STEPS:
            follow_step(work, results)
        if "follow_ever_new" in STEPS:
            peak, seconds = follow_ever_new(work, FOLLOW_NEW_LINES)
            short_peak, _ = follow_ever_new(work, FOLLOW_NEW_LINES // 10)
            results["follow_ever_new"] = {"lines": FOLLOW_NEW_LINES, "seconds": seconds, "peak_bytes": peak,
                                          "short_peak_bytes": short_peak}
        if "summary_ever_new" in STEPS:
            summary_ever_new_step(work, results)
    with open(OUT, "w") as out:
        json.dump(results, out, indent=2)


if __name__ == "__main__":
    main()
