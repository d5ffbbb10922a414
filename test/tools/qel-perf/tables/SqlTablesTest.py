"""qel-perf --sqlite and --csv against qel-perf --json, through Debian's sqlite3.

    SqlTablesTest.py TOOL DOCUMENT

Writes captures of every kind qel-perf reads (trace lines of host and device
logs, Print lines, statistics lines, a pointer whose Print lines come before
its trace lines, a malformed line), writes them into a database in three runs
(a capture each) and, as one capture of three LOGs, into CSV files loaded with
sqlite3's .import, runs the documented schema and example queries as
docs/many-runs.md writes them, and checks every answer against qel-perf --json
(and --json --compare) of the same captures.
"""
import json
import os
import random
import re
import resource
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile

TOOL = os.path.abspath(sys.argv[1])
DOCUMENT = os.path.abspath(sys.argv[2])
EMULATOR = shlex.split(os.environ.get("QEL_TEST_EMULATOR", ""))
HOST = "I D002BB0/QEL: [PerfPointData.cpp]:"
DEVICE = "12-22 18:00:00.123  1234  1250 I C02bb0/QEL: [PerfPointData.cpp]:"
FAILURES = []


def check(name, condition, detail=""):
    if not condition:
        FAILURES.append(name)
        print(f"FAIL {name}" + (f"\n  {detail}" if detail else ""))


def tool(*args, stdin=None):
    return subprocess.run(EMULATOR + [TOOL] + list(args), capture_output=True, text=True, stdin=stdin)


def sqlite(db, sql, params=None):
    """Runs SQL (dot-commands allowed) in the sqlite3 CLI; rows as lists of text."""
    command = ["sqlite3", "-batch", "-bail", "-separator", "\x1f", "-newline", "\x1e"]
    for name, value in (params or {}).items():
        command += ["-cmd", f".parameter set {name} {value}"]
    done = subprocess.run(command + [db], input=sql, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"sqlite3 failed: {done.stderr}")
    return [row.split("\x1f") for row in done.stdout.split("\x1e") if row]


def readme_blocks():
    with open(DOCUMENT) as source:
        text = source.read()
    return re.findall(r"```sql\n(.*?)```", text, re.S), re.findall(r"```sh\n(.*?)```", text, re.S)


def trace(prefix, ids, kind, module, point, time):
    suffix = {"start": " start", "end": " end", "normal": ""}[kind]
    return f"{prefix}AddRecord<75>: {ids} {kind} record: {module},{point}{suffix},time:{time}"


def write_capture(path, seed, slower, frames=200):
    """A capture whose durations come from `seed`; `slower` stretches isp.demosaic."""
    rng = random.Random(seed)
    lines = []
    time = 1000000
    # Pointer 1-0 (host, trace lines): two keys with spread durations, NORMAL
    # points, one unpaired END.
    for frame in range(frames):
        time += 1000
        lines.append(trace(HOST, "1-0", "start", "isp", "frame", time))
        lines.append(trace(HOST, "1-0", "normal", "sensor", "vsync", time + 1))
        start = time + 5
        lines.append(trace(HOST, "1-0", "start", "isp", "demosaic", start))
        cost = int(rng.lognormvariate(5, 0.6) * slower) + 1
        lines.append(trace(HOST, "1-0", "end", "isp", "demosaic", start + cost))
        lines.append(trace(HOST, "1-0", "end", "isp", "frame", time + cost + rng.randint(10, 900)))
        time += cost + 1000
    lines.append(trace(HOST, "1-0", "end", "isp", "orphan", time + 7))
    lines.append(f"{HOST}PrintStatInfo<70>: PPId{{1}},start time{{9}}, desc:,preview, \"main\", callCount:200")
    # Pointer 2-1 of process 1234 (device lines).
    for call in range(37):
        time += 500
        cost = rng.randint(1, 5000)
        lines.append(trace(DEVICE, "2-1", "start", "jpeg", "encode", time))
        lines.append(trace(DEVICE, "2-1", "end", "jpeg", "encode", time + cost))
    lines.append(
        "12-22 18:00:00.123  1234  1250 I C02bb0/QEL: [PerfPointerBase.cpp]:PrintStatInfo<70>: "
        "PPId{2},start time{9}, desc:,capture, callCount:37")
    # Pointer 3 (statistics lines only).
    lines.append(f"{HOST}PrintStatInfo<70>: PPId{{3}},start time{{9}}, desc:,stats only, callCount:4")
    lines.append(f"{HOST}PrintStatInfo<50>: scheduler{{3}}, isp.frame callCount: 4 total: {40 + seed} "
                 f"max: 20 ave: {(40 + seed) // 4}")
    # Pointer 4-0: its Print lines come first (the capture started within a
    # run), then its trace lines; it is read from the trace lines alone.
    time += 100
    header = "I D002BB0/QEL: [PerfPointerBase.cpp]:FinishOneCall<60>: scheduler{4},start time{90}, late"
    lines.append(header)
    lines.append(f"{HOST}Print<120>: 4-0 net,send end,time:{time + 50}~{time},cost:50")
    for call in range(3):
        time += 100
        lines.append(trace(HOST, "4-0", "start", "net", "send", time))
        lines.append(trace(HOST, "4-0", "end", "net", "send", time + 10 + call))
    # A span below 0: the wall clock stepped back between START and END.
    lines.append(trace(HOST, "4-0", "start", "net", "recv", time + 500))
    lines.append(trace(HOST, "4-0", "end", "net", "recv", time + 400))
    # Pointer 5-0: Print lines only, two calls; each block repeats the
    # points before it.
    points = []
    for call in range(2):
        time += 100
        points.append(f"{HOST}Print<120>: 5-0 disk,write end,time:{time + 30 + call}~{time},cost:{30 + call}")
        points.append(f"{HOST}Print<120>: 5-0 disk,sync,time:{time + 40}")
        lines.append(f"I D002BB0/QEL: [PerfPointerBase.cpp]:FinishOneCall<60>: scheduler{{5}},start time{{90}}, "
                     f"printed")
        lines.extend(points)
    lines.append(f"{HOST}AddRecord<75>: 1-0 end record: isp,frame end,ti")  # does not parse
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


def summary_of(*logs):
    done = tool("--json", *logs)
    if done.returncode != 0:
        raise RuntimeError(f"qel-perf --json failed: {done.stderr}")
    return json.loads(done.stdout)


def expected_per_key(summary):
    """The rows of the documented per-key query: every key of a pointer of trace or Print lines."""
    rows = []
    text = lambda value: "" if value is None else str(value)
    for pointer in summary["pointers"]:
        if pointer["source"] == "statistics":
            continue
        for key in pointer["keys"]:
            rows.append([str(pointer.get("pid", 0)), pointer["id"], ", ".join(pointer["files"]), pointer["desc"],
                         key["key"], str(key["count"]), text(key["min"]), text(key["p50"]), text(key["p99"]),
                         text(key["max"]), str(key["total"]), str(key["normal"]), str(key["unpairedEnds"])])
    return sorted(rows, key=lambda row: (int(row[0]), row[2], [int(part) for part in row[1].split("-")], row[4]))


def expected_growth(base, current):
    """The rows of the documented p99-growth query, from --json --compare of the LOGs `base` and `current`."""
    keys = json.loads(tool("--json", "--compare", base, current).stdout)["compare"]["keys"]
    return sorted(([k["desc"], k["key"], str(k["p99"]["base"]), str(k["p99"]["current"]), str(k["p99"]["change"]),
                    "" if k["p99"]["percent"] is None else f"{round(k['p99']['percent'], 1) + 0.0:.1f}"]
                   for k in keys if k["p99"] is not None),
                  key=lambda row: (-int(row[4]), row[0], row[1]))[:10]


def check_growth_of_base_at_most_zero(growth):
    """A base p99 of 0 or below 0 (the clock stepped back) has no percentage, as --compare gives none."""
    for path, spans in (("zbase.log", {"zero": 0, "below": -5, "above": 10, "down": 8}),
                        ("zcurrent.log", {"zero": 10, "below": 10, "above": 15, "down": 4})):
        lines = []
        for number, (point, duration) in enumerate(spans.items()):
            lines.append(trace(HOST, "1-0", "start", "z", point, 1000000 + 1000 * number))
            lines.append(trace(HOST, "1-0", "end", "z", point, 1000000 + 1000 * number + duration))
        with open(path, "w") as out:
            out.write("\n".join(lines) + "\n")
        tool("--sqlite", "zero.db", path)
    rows = sqlite("zero.db", growth, {":base": 1, ":current": 2})
    expected = expected_growth("zbase.log", "zcurrent.log")
    check("p99 growth query of a base p99 of 0 and below 0", rows == expected and len(rows) == 4 and
          sum(row[5] == "" for row in rows) == 2, f"sql {rows}\n  json {expected}")


def check_database(db, label, captures, queries):
    """The answers of `db` (captures: the LOGs of each capture id, from 1) against --json."""
    per_key, key_p99, growth = queries
    summaries = {number: summary_of(*paths) for number, paths in captures.items()}
    for number, summary in summaries.items():
        rows = sqlite(db, per_key, {":capture": number})
        check(f"{label}: per-key query, capture {number}", rows == expected_per_key(summary),
              f"sql {rows}\n  json {expected_per_key(summary)}")
        counts = {(row[0], row[1], row[2], row[3]): int(row[4]) for row in sqlite(db, f"""
            SELECT p.pp_id || '-' || p.group_id, p.files, s.key, s.kind, count(*) FROM points s
            JOIN pointers p ON p.id = s.pointer WHERE p.capture = {number} GROUP BY 1, 2, 3, 4""")}
        expected = {}
        for pointer in summary["pointers"]:
            for key in pointer["keys"]:
                for kind, field in (("NORMAL", "normal"), ("END", "unpairedEnds")):
                    if key.get(field, 0) > 0:
                        expected[(pointer["id"], ", ".join(pointer["files"]), key["key"], kind)] = key[field]
        check(f"{label}: points, capture {number}", counts == expected, f"sql {counts}\n  json {expected}")
        stats = sqlite(db, f"""SELECT p.pp_id, p.description, p.calls, s.key, s.count, s.total, s.max, s.average
            FROM stats s JOIN pointers p ON p.id = s.pointer WHERE p.capture = {number} ORDER BY p.id""")
        expected = [[str(pointer["ppId"]), pointer["desc"], str(pointer["callCount"]), key["key"], str(key["count"]),
                     str(key["total"]), str(key["max"]), str(int(key["mean"]))]
                    for pointer in summary["pointers"] if pointer["source"] == "statistics"
                    for key in pointer["keys"]]
        check(f"{label}: stats, capture {number}", stats == expected, f"sql {stats}\n  json {expected}")
        # .import reads an empty field as empty text; the documented import turns it back into NULL.
        pointers = sqlite(db, f"""SELECT pid, files, pp_id, coalesce(group_id, 'null'), description, calls, source
            FROM pointers WHERE capture = {number} ORDER BY pid, files, pp_id, group_id""")
        expected = [[str(p.get("pid", 0)), ", ".join(p["files"]), str(p["ppId"]),
                     "null" if p["groupId"] is None else str(p["groupId"]), p["desc"], str(p["callCount"]),
                     p["source"]] for p in summary["pointers"]]
        check(f"{label}: pointers, capture {number}",
              pointers == sorted(expected, key=lambda r: (int(r[0]), r[1], int(r[2]))),
              f"sql {pointers}\n  json {expected}")
        files = sqlite(db, f"SELECT file, skipped_lines FROM capture_files WHERE capture = {number} ORDER BY position")
        check(f"{label}: capture_files, capture {number}",
              files == [[f["file"], str(f["skippedLines"])] for f in summary["captures"]], str(files))
    rows = sqlite(db, "SELECT id, file, read_at, tool_version, skipped_lines FROM captures ORDER BY id")
    check(f"{label}: captures", [[row[0], row[1], row[4]] for row in rows] ==
          [[str(number), ", ".join(paths), str(summaries[number]["skippedLines"])]
           for number, paths in captures.items()] and
          all(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", row[2]) and row[3] for row in rows), str(rows))

    if len(captures) < 2:
        return  # the queries across captures need two
    for desc, key in (("preview, \"main\"", "isp.demosaic"), ("capture", "jpeg.encode")):
        rows = sqlite(db, key_p99, {":desc": "'" + desc.replace("'", "''") + "'", ":key": f"'{key}'"})
        expected = []
        for number, summary in summaries.items():
            for pointer in summary["pointers"]:
                for entry in pointer["keys"]:
                    if pointer["desc"] == desc and entry["key"] == key:
                        expected.append([str(number), captures[number][0], str(entry["count"]), str(entry["p99"])])
        check(f"{label}: key p99 query, {key}", [[r[0], r[1], r[3], r[4]] for r in rows] == expected,
              f"sql {rows}\n  json {expected}")

    expected = expected_growth(captures[1][0], captures[2][0])
    rows = sqlite(db, growth, {":base": 1, ":current": 2})
    check(f"{label}: p99 growth query", rows == expected, f"sql {rows}\n  json {expected}")
    check(f"{label}: the slower key grew", any(row[1] == "isp.demosaic" and int(row[4]) > 0 for row in rows), str(rows))


def main():
    sql_blocks, sh_blocks = readme_blocks()
    schema = next(block for block in sql_blocks if block.startswith("CREATE TABLE captures"))
    queries = tuple(next(block for block in sql_blocks if block.startswith(prefix)) for prefix in (
        "-- Per key of one capture", "-- p99 of one key", "-- Keys whose p99 grew most"))
    imports = next(block for block in sh_blocks if ".import --csv" in block)

    work = tempfile.mkdtemp()
    os.chdir(work)
    write_capture("base.log", 1, 1.0)
    write_capture("current.log", 2, 1.6)
    # Long enough for many batches of rows on several pairing threads.
    write_capture("third.log", 3, 1.0, frames=6000)
    captures = {1: ["base.log"], 2: ["current.log"], 3: ["third.log"]}

    # Three runs, a capture each: the later ones append.
    runs = [tool("--sqlite", "runs.db", *captures[number]) for number in (1, 2, 3)]
    check("three --sqlite runs", all(run.returncode == 0 for run in runs) and
          "runs.db: capture 3 from third.log: " in runs[2].stdout and "skipped 1 damaged perf line" in runs[0].stderr,
          "".join(run.stdout + run.stderr for run in runs))
    dumped = sqlite("runs.db", ".schema")
    normal = lambda text: re.sub(r"\s+", " ", text).replace(" ;", ";").strip()
    check("the documented schema is the database's", normal("\x1e".join(r[0] for r in dumped)) == normal(schema),
          f"{dumped}")
    check("the documented queries use the indexes", all(
        "USING INDEX spans_by_pointer_key" in "".join(str(r) for r in sqlite(
            "runs.db", "EXPLAIN QUERY PLAN " + query, {":capture": 1, ":desc": "'capture'", ":key": "'jpeg.encode'",
                                                        ":base": 1, ":current": 2}))
        for query in queries))
    check_database("runs.db", "sqlite", captures, queries)
    check_growth_of_base_at_most_zero(queries[2])
    # A pointer whose Print lines came first keeps only its trace rows.
    rows = sqlite("runs.db", "SELECT count(*) FROM spans WHERE key = 'net.send'")
    check("Print side of a pointer with trace lines dropped", rows == [["9"]], str(rows))

    # The CSV files of one capture of the three LOGs, loaded as the document loads them.
    done = tool("--csv", "tables", "base.log", "current.log", "third.log")
    check("--csv run", done.returncode == 0, done.stderr)
    with open("schema.sql", "w") as out:
        out.write(schema)
    # The document runs the import in build/tour with the schema file of the
    # repository; here the files lie in the work folder.
    script = imports.replace("cd build/tour\n", "").replace("../../docs/sql/schema.sql", "schema.sql")
    subprocess.run(["bash", "-e", "-c", script], check=True)
    check_database("from-csv.db", "csv", {1: ["base.log", "current.log", "third.log"]}, queries)
    with open("tables/pointers.csv", "rb") as source:
        raw = source.read()
    check("CSV header, quoting and CRLF", raw.startswith(b"id,capture,pid,pp_id,group_id,description,calls,source,files\r\n")
          and b',"preview, ""main""",200,trace,base.log\r\n' in raw and b",,stats only," in raw, repr(raw[:300]))

    # Failures leave a clear status and no half capture.
    with open("text.db", "w") as out:
        out.write("not a database, just text\n" * 100)
    done = tool("--sqlite", "text.db", "base.log")
    check("a file that is no database", done.returncode == 1 and "text.db" in done.stderr and
          done.stdout == "", done.stderr)
    sqlite("other.db", "CREATE TABLE captures (x);")
    done = tool("--sqlite", "other.db", "base.log")
    check("a database of another program", done.returncode == 1 and "not a qel-perf database" in done.stderr,
          done.stderr)
    os.mkdir("adir")
    done = tool("--sqlite", "partial.db", "base.log", "adir")
    # The tables are made with the first capture written: the new file stays empty.
    rows = sqlite("partial.db", "SELECT count(*) FROM sqlite_schema")
    check("a capture that cannot be read leaves nothing", done.returncode == 1 and "cannot read" in done.stderr and
          rows == [["0"]], f"{done.stderr} {rows}")
    tool("--sqlite", "partial.db", "base.log")
    done = tool("--sqlite", "partial.db", "current.log", "adir")
    rows = sqlite("partial.db", "SELECT (SELECT count(*) FROM captures), (SELECT count(DISTINCT capture) FROM pointers)")
    check("nor in a database with captures", done.returncode == 1 and rows == [["1", "1"]], f"{done.stderr} {rows}")
    # A failed --csv run leaves the files of the run before as they were, and
    # no temporary file beside them: a LOG that cannot be read, a file that
    # cannot be written (past a limit of the file size), stdout that cannot.
    shutil.copytree("tables", "kept")
    before = {name: open(os.path.join("kept", name), "rb").read() for name in os.listdir("kept")}

    def limited():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (300, resource.RLIM_INFINITY))

    for name, run in (("a LOG that cannot be read", lambda: tool("--csv", "kept", "base.log", "adir")),
                      ("a file too large", lambda: subprocess.run(EMULATOR + [TOOL, "--csv", "kept", "base.log"],
                                                                  capture_output=True, text=True,
                                                                  preexec_fn=limited)),
                      ("stdout full", lambda: subprocess.run(EMULATOR + [TOOL, "--csv", "kept", "base.log"],
                                                             stdout=open("/dev/full", "w"), stderr=subprocess.PIPE,
                                                             text=True))):
        done = run()
        after = {name: open(os.path.join("kept", name), "rb").read() for name in os.listdir("kept")}
        check(f"--csv failing, {name}: the files before kept", done.returncode == 1 and after == before,
              f"{done.returncode} {done.stderr} {sorted(after)}")
        if name == "a file too large":
            check("--csv failing to write names the file", re.search(r"kept/\w+\.csv: cannot write: File too large",
                                                                     done.stderr), done.stderr)
    done = tool("--csv", "base.log", "base.log")
    check("--csv into a file", done.returncode == 1 and "cannot make the directory" in done.stderr, done.stderr)
    with open("base.log") as source:
        done = tool("--sqlite", "stdin.db", stdin=source)
    rows = sqlite("stdin.db", "SELECT file FROM captures")
    check("standard input is a capture named stdin", done.returncode == 0 and rows == [["stdin"]], str(rows))
    for args in (["--sqlite"], ["--csv"], ["--sqlite", "", "base.log"], ["--sqlite", "a.db", "--json", "base.log"],
                 ["--csv", "d", "--trace", "t.json", "base.log"], ["--sqlite", "a.db", "--csv", "d", "base.log"],
                 ["--sqlite", "a.db", "--follow", "base.log"], ["--csv", "d", "--compare", "base.log", "base.log"]):
        done = tool(*args)
        check(f"usage error: {args}", done.returncode == 2 and done.stdout == "" and "see --help" in done.stderr,
              done.stderr)

    print(f"{len(FAILURES)} failed")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
