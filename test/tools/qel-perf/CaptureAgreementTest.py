"""One capture, one set of numbers: every qel-perf output against --json.

    CaptureAgreementTest.py TOOL DEMO MANY_RUNS_DOC

Runs a table of captures through every mode of qel-perf: rotated device
files of two processes, host and device lines mixed, statistics tables
printed more than once, a process restarted with the same ids, damaged
lines, Print and trace pointers, several LOGs, standard input. Most lines
come from the library itself (the demo program, its host lines turned into
device lines where a case needs a process id); the damaged ones are made by
hand. For each case it compares, per perf pointer, the description, call
count and source, and per key the count, min, max, total, p50, p99, NORMAL
and unpaired counts, as --json gives them, with:
- the text summary;
- --compare, the capture against itself and against another (its figures
  per description and key against the spans and stats in the database);
- --sqlite, through the queries MANY_RUNS_DOC documents, in Debian's
  sqlite3 (all cases appended to one database, a capture per run);
- --csv, loaded into sqlite3 as MANY_RUNS_DOC loads it, the same queries;
- --follow's final summary on standard input (counts, min, max and totals
  exact, p50 and p99 within the 0.4% it states), where the case's lines read
  as one input give the same pointers.
"""
import json
import math
import os
import re
import shlex
import subprocess
import sys
import tempfile

TOOL = os.path.abspath(sys.argv[1])
DEMO = os.path.abspath(sys.argv[2])
DOC = os.path.abspath(sys.argv[3])
EMULATOR = shlex.split(os.environ.get("QEL_TEST_EMULATOR", ""))
HOST_LABEL = "I D002BB0/QEL: "
FAILURES = []


def check(name, condition, detail=""):
    if not condition:
        FAILURES.append(name)
        print(f"FAIL {name}" + (f"\n  {detail}" if detail else ""))


def tool(*args, stdin=None, input_text=None):
    return subprocess.run(EMULATOR + [TOOL] + list(args), capture_output=True, text=True, stdin=stdin,
                          input=input_text)


def sqlite(db, sql, params=None):
    """Runs SQL in the sqlite3 CLI; rows as lists of text, NULL as None."""
    command = ["sqlite3", "-batch", "-bail", "-separator", "\x1f", "-newline", "\x1e", "-nullvalue", "\x1d"]
    for name, value in (params or {}).items():
        command += ["-cmd", f".parameter set {name} {value}"]
    done = subprocess.run(command + [db], input=sql, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"sqlite3 failed: {done.stderr}")
    return [[None if cell == "\x1d" else cell for cell in row.split("\x1f")]
            for row in done.stdout.split("\x1e") if row]


def doc_blocks():
    with open(DOC) as source:
        text = source.read()
    return re.findall(r"```sql\n(.*?)```", text, re.S), re.findall(r"```sh\n(.*?)```", text, re.S)


def demo_log(path, frames, print_every=0):
    env = dict(os.environ)
    if print_every:
        env["QEL_PERF_DEMO_PRINT_STATS"] = str(print_every)
    with open(path, "w") as out:
        subprocess.run(EMULATOR + [DEMO, str(frames)], stderr=out, check=True, env=env)
    with open(path) as source:
        return source.read().splitlines()


def as_device(lines, pid):
    """The demo's host lines as a device log's lines of process `pid`."""
    prefix = f"12-22 18:00:00.123  {pid}  {pid + 7} I C02bb0/QEL: "
    return [line.replace(HOST_LABEL, prefix, 1) for line in lines if HOST_LABEL in line]


def interleave(a, b):
    out = []
    for i in range(max(len(a), len(b))):
        out.extend(x[i] for x in (a, b) if i < len(x))
    return out


def write(path, lines, newline_at_end=True):
    with open(path, "w") as out:
        out.write("\n".join(lines) + ("\n" if newline_at_end else ""))


# --- The figures of each output, as {pointer: {...}} -------------------------

def pointer_name(pid, name, files):
    return (int(pid or 0), name, files)


def from_json(summary):
    pointers = {}
    for p in summary["pointers"]:
        keys = {}
        for k in p["keys"]:
            keys[k["key"]] = (k["count"], k["min"], k["max"], k["total"], k["p50"], k["p99"],
                              k.get("normal"), k.get("unpairedEnds"))
        pointers[pointer_name(p.get("pid"), p["id"], ", ".join(p["files"]))] = {
            "desc": p["desc"], "calls": p["callCount"], "source": p["source"], "keys": keys}
    return pointers


HEADER = re.compile(r'^perf pointer (\d+(?:-\d+)?)(?: pid (\d+))? "(.*)": (\d+) calls, from (\w+) lines'
                    r'(?: \(percentiles need trace or Print lines\))?(?:, in (.*))?$')


def from_text(text):
    """The summary's text (or --follow's final summary) read back."""
    pointers = {}
    current = None
    number = lambda cell: None if cell == "-" else int(cell)
    for line in text.splitlines():
        match = HEADER.match(line)
        if match:
            name, pid, desc, calls, source, files = match.groups()
            current = {"desc": desc, "calls": int(calls), "source": source, "keys": {}}
            pointers[pointer_name(pid, name, files or "")] = current
        elif current is not None and line.startswith("  ") and not line.startswith("  key (us)"):
            cells = line.split()
            if len(cells) != 11 or ": " in line:
                continue
            count, low, p50, _, p99, high, _, total, normal, unpaired = cells[1:]
            current["keys"][cells[0]] = (int(count), number(low), number(high), int(total), number(p50),
                                         number(p99), number(normal), number(unpaired))
        elif not line.startswith("  "):
            current = None
    return pointers


def from_database(db, capture, per_key, stats_query):
    pointers = {}
    for pid, name, files, desc, calls, source in sqlite(db, f"""
            SELECT pid, pp_id || coalesce('-' || group_id, ''), files, description, calls, source
            FROM pointers WHERE capture = {capture}"""):
        pointers[pointer_name(pid, name, files)] = {"desc": desc, "calls": int(calls), "source": source, "keys": {}}
    number = lambda cell: None if cell is None else int(cell)
    for pid, name, files, desc, key, count, low, p50, p99, high, total, normal, unpaired in sqlite(
            db, per_key, {":capture": capture}):
        entry = pointers.get(pointer_name(pid, name, files))
        if entry is None or entry["desc"] != desc:
            pointers[("query row of no pointer", name, files)] = {}
            continue
        entry["keys"][key] = (int(count), number(low), number(high), int(total), number(p50), number(p99),
                              int(normal), int(unpaired))
    for pid, name, files, desc, calls, key, count, total, high, average in sqlite(
            db, stats_query, {":capture": capture}):
        entry = pointers.get(pointer_name(pid, name, files))
        if entry is None or entry["desc"] != desc or entry["calls"] != int(calls):
            pointers[("stats row of no pointer", name, files)] = {}
            continue
        entry["keys"][key] = (int(count), None, int(high), int(total), None, None, None, None)
    return pointers


def differences(expected, got, close=False):
    """What differs; `close`: p50 and p99 within --follow's bound, files not compared."""
    if close:
        expected = {(p[0], p[1]): v for p, v in expected.items()}
        got = {(p[0], p[1]): v for p, v in got.items()}
    out = []
    for pointer in sorted(set(expected) | set(got), key=str):
        a, b = expected.get(pointer), got.get(pointer)
        if a is None or b is None:
            out.append(f"{pointer}: {'missing' if b is None else 'extra'}")
            continue
        for field in ("desc", "calls", "source"):
            if a[field] != b[field]:
                out.append(f"{pointer} {field}: {a[field]!r} != {b[field]!r}")
        for key in sorted(set(a["keys"]) | set(b["keys"])):
            x, y = a["keys"].get(key), b["keys"].get(key)
            if x is None or y is None or len(x) != len(y):
                out.append(f"{pointer} {key}: {x} != {y}")
                continue
            for i, (u, v) in enumerate(zip(x, y)):
                if close and i in (4, 5) and u is not None and v is not None and abs(u - v) <= u / 256 + 1:
                    continue
                if u != v:
                    out.append(f"{pointer} {key} field {i}: {x} != {y}")
                    break
    return out


def nearest_rank(values, p):
    values = sorted(values)
    return values[(p * len(values) + 99) // 100 - 1]


def pooled_from_database(db, capture):
    """Per (description, key) of a capture, as --compare pools pointers: count, p50, p99, mean."""
    spans = {}
    for desc, key, duration in sqlite(db, f"""SELECT p.description, s.key, s.duration_us FROM spans s
            JOIN pointers p ON p.id = s.pointer WHERE p.capture = {capture}"""):
        spans.setdefault((desc, key), []).append(int(duration))
    pools = {}
    for (desc, key), values in spans.items():
        pools[(desc, key)] = (len(values), nearest_rank(values, 50), nearest_rank(values, 99),
                              math.floor(sum(values) / len(values) * 10 + 0.5) / 10)  # as --json rounds
    stats = {}
    for desc, key, count, total in sqlite(db, f"""SELECT p.description, s.key, s.count, s.total FROM stats s
            JOIN pointers p ON p.id = s.pointer WHERE p.capture = {capture}"""):
        c, t = stats.get((desc, key), (0, 0))
        stats[(desc, key)] = (c + int(count), t + int(total))
    for (desc, key), (count, total) in stats.items():
        if (desc, key) not in pools:
            pools[(desc, key)] = (count, None, None, total // count if count else None)
    return pools


def check_compare(label, base_pools, current_pools, keys):
    got = {}
    for k in keys:
        side = lambda which: (k["count"][which], k["p50"] and k["p50"][which], k["p99"] and k["p99"][which],
                              k["mean"] and k["mean"][which])
        got[(k["desc"], k["key"])] = (side("base"), side("current"))
    expected = {}
    for id_ in set(base_pools) & set(current_pools):
        b, c = base_pools[id_], current_pools[id_]
        if b[0] == 0 and c[0] == 0:
            continue
        if b[1] is None or c[1] is None:  # percentiles shown only where both sides have them
            b, c = (b[0], None, None, b[3]), (c[0], None, None, c[3])
        expected[id_] = (b, c)
    check(f"{label}: --compare", got == expected, f"compare {sorted(got.items())}\n  db {sorted(expected.items())}")


# --- The cases ---------------------------------------------------------------

def make_cases():
    demo = demo_log("demo.log", 7)
    repeated = demo_log("repeated.log", 9, print_every=3)
    other = demo_log("other.log", 5, print_every=2)
    trace_only = lambda lines: [line for line in lines if "Print<" not in line]
    print_only = lambda lines: [line for line in lines if " record: " not in line]
    stats_only = lambda lines: [line for line in lines if "PrintStatInfo<" in line]

    write("print.log", print_only(repeated))
    # One device session, two processes (one read from Print lines, one from
    # trace lines), rotated in the middle of a Print block.
    device = interleave(as_device(print_only(repeated), 1234), as_device(trace_only(other), 1300))
    middle = next(i for i in range(len(device) // 2, len(device)) if "1234" in device[i] and "Print<" in device[i] and
                  "Print<" in device[i + 1])
    write("hilog.000", device[:middle + 1])
    write("hilog.001", device[middle + 1:])
    write("mixed.log", interleave(demo, as_device(print_only(other), 4321)))
    write("run1.log", demo)
    write("run2.log", repeated)
    # A process restarted with the same ids: two runs' statistics in one host
    # log (different start times), each printed more than once.
    write("restarted.log", stats_only(repeated) + stats_only(other))
    write("stats.log", stats_only(repeated))

    # By hand: damaged lines of every kind among whole ones, a last line
    # without a newline.
    host = "I D002BB0/QEL: [PerfPointData.cpp]:"
    base = "I D002BB0/QEL: [PerfPointerBase.cpp]:"
    lines = []
    t = 1700000000000000
    for call in range(1, 6):
        lines.append(f"{base}FinishOneCall<60>: scheduler{{1}},start time{{{t}}}, ,damaged")
        for earlier in range(call):
            s = t + 100 * earlier
            lines.append(f"{host}Print<120>: 1-0 isp,frame start,time:{s}")
            lines.append(f"{host}Print<120>: 1-0 isp,frame end,time:{s + 40 + earlier}~{s},cost:{40 + earlier}")
        lines.append(f"{host}AddRecord<75>: 2-1 start record: jpeg,encode start,time:{t + call * 1000}")
        lines.append(f"{host}AddRecord<75>: 2-1 end record: jpeg,encode end,time:{t + call * 1000 + 77 * call}")
    lines.insert(5, f"{host}Print<120>: 1-0 isp,frame end,time:{t + 145}~{t + 100},cost:4")  # numbers disagree
    lines.insert(9, f"{host}AddRecord<75>: 2-1 start record: jpeg,encode start,time:{t}I D002BB0/QEL: [Perf")  # run together
    lines.insert(12, f"{host}AddRecord<75>: 2-1 end record: jpeg,encode end,time:{t // 1000}")  # cut inside its time
    lines.append(f"{base}PrintStatInfo<70>: PPId{{1}},start time{{{t}}}, desc:,damaged, callCount:5")
    lines.append(f"{base}PrintStatInfo<70>: PPId{{2}},start time{{{t}}}, desc:,jpeg, callCount:5")
    lines.append(f"{host}AddRecord<75>: 2-1 start record: jpeg,encode start,time:{t + 9000}")
    lines.append(f"{host}AddRecord<75>: 2-1 end record: jpeg,encode end,ti")  # no newline: cut while written
    write("damaged.log", lines, newline_at_end=False)

    # (name, LOGs or None for standard input, standard input, whether --follow
    # on the lines read as one input gives the same pointers)
    return [
        ("library demo, trace and Print lines", ["demo.log"], None, True),
        ("Print lines, repeated statistics tables", ["print.log"], None, True),
        ("rotated device log, two processes", ["hilog.000", "hilog.001"], None, True),
        ("host and device lines mixed", ["mixed.log"], None, True),
        ("two host LOGs, the same ids", ["run1.log", "run2.log"], None, False),
        ("statistics tables printed again", ["stats.log"], None, True),
        ("a restarted process's statistics", ["restarted.log"], None, True),
        ("damaged lines", ["damaged.log"], None, True),
        ("the rotated device log on standard input", None, ["hilog.000", "hilog.001"], True),
    ]


def main():
    sql_blocks, sh_blocks = doc_blocks()
    per_key = next(block for block in sql_blocks if block.startswith("-- Per key of one capture"))
    stats_query = next(block for block in sql_blocks if block.startswith("-- Statistics of one capture"))
    imports = next(block for block in sh_blocks if ".import --csv" in block)
    schema = next(block for block in sql_blocks if block.startswith("CREATE TABLE captures"))

    work = tempfile.mkdtemp()
    os.chdir(work)
    with open("schema.sql", "w") as out:
        out.write(schema)
    cases = make_cases()
    db = "all.db"
    for number, (label, logs, stdin_logs, follows) in enumerate(cases, 1):
        joined = "".join(open(name).read() for name in (logs or stdin_logs))
        args = logs or []
        done = tool("--json", *args, input_text=None if logs else joined)
        check(f"{label}: --json", done.returncode == 0, done.stderr)
        summary = json.loads(done.stdout)
        expected = from_json(summary)
        check(f"{label}: has pointers with keys", expected and all(p["keys"] for p in expected.values()),
              str(expected))

        done = tool(*args, input_text=None if logs else joined)
        check(f"{label}: summary", done.returncode == 0 and not differences(expected, from_text(done.stdout)),
              "\n  ".join(differences(expected, from_text(done.stdout))) + done.stderr)

        done = tool("--sqlite", db, *args, input_text=None if logs else joined)
        check(f"{label}: --sqlite", done.returncode == 0 and f"{db}: capture {number} from " in done.stdout,
              done.stdout + done.stderr)
        got = from_database(db, number, per_key, stats_query)
        check(f"{label}: database", not differences(expected, got), "\n  ".join(differences(expected, got)))
        names = [f["file"] for f in summary["captures"]]
        rows = sqlite(db, f"SELECT file, skipped_lines FROM captures WHERE id = {number}")
        check(f"{label}: the capture's row", rows == [[", ".join(names), str(summary["skippedLines"])]], str(rows))
        rows = sqlite(db, f"SELECT file, skipped_lines FROM capture_files WHERE capture = {number} ORDER BY position")
        check(f"{label}: the capture's files", rows == [[f["file"], str(f["skippedLines"])]
                                                        for f in summary["captures"]], str(rows))

        csv = f"tables{number}"
        done = tool("--csv", csv, *args, input_text=None if logs else joined)
        check(f"{label}: --csv", done.returncode == 0, done.stderr)
        loaded = f"csv{number}.db"
        # The document runs the import in build/tour with the repository's schema file.
        script = imports.replace("cd build/tour\n", "").replace("../../docs/sql/schema.sql", "schema.sql")
        subprocess.run(["bash", "-e", "-c", script.replace("tables/", f"{csv}/").replace("from-csv.db", loaded)],
                       check=True)
        got = from_database(loaded, 1, per_key, stats_query)
        check(f"{label}: CSV", not differences(expected, got), "\n  ".join(differences(expected, got)))

        pools = pooled_from_database(db, number)
        base = (logs or stdin_logs)[0] if logs and len(logs) == 1 else "demo.log"
        done = tool("--json", "--compare", base, *args, input_text=None if logs else joined)
        check(f"{label}: --compare runs", done.returncode == 0, done.stderr)
        base_pools = pools if base in (logs or []) else pooled_from_database(db, 1)
        check_compare(f"{label} against {base}", base_pools, pools, json.loads(done.stdout)["compare"]["keys"])

        if follows:
            done = tool("--follow", "--interval", "3600", input_text=joined)
            final = done.stdout[done.stdout.find("--- final summary of stdin"):]
            got = from_text(final)
            check(f"{label}: --follow", done.returncode == 0 and not differences(expected, got, close=True),
                  "\n  ".join(differences(expected, got, close=True)) + done.stderr)

    # The repeated tables count once: the library's last table.
    summary = json.loads(tool("--json", "stats.log").stdout)
    counts = {(p["desc"], p["callCount"], k["key"], k["count"]) for p in summary["pointers"] for k in p["keys"]}
    check("a statistics table printed again replaces the one before",
          ("capture", 9, "jpeg.encode", 3) in counts and len(counts) == 5, str(counts))
    # The restarted process's two pointers 1 (start times apart) add up.
    summary = json.loads(tool("--json", "restarted.log").stdout)
    calls = {p["desc"]: p["callCount"] for p in summary["pointers"]}
    check("a restarted process's tables add up", calls == {"preview": 14, "capture": 14}, str(calls))
    # Standard input and the rotated files give the same numbers.
    rows = sqlite(db, """SELECT capture, count(*), sum(duration_us) FROM spans JOIN pointers p ON p.id = pointer
        WHERE capture IN (3, 9) GROUP BY capture""")
    check("the rotated files and standard input, one set of numbers", len(rows) == 2 and rows[0][1:] == rows[1][1:],
          str(rows))

    print(f"{len(FAILURES)} failed")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
