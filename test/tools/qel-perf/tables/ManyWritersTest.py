"""Many qel-perf --sqlite writers on one database at once, with Debian's sqlite3 reading.

    ManyWritersTest.py TOOL

On a new database, on an existing one and on one of the layout before
(user_version 1): eight writers started together, each with a capture of
its own size, and a ninth fed slowly on standard input, while a sqlite3
reader queries the database over and over. Every writer must succeed and
every capture be whole, in the database at the end and in every answer the
reader got; the eight must finish while the ninth is still being fed (no
lock is held while reading); and a writer must wait for a lock held longer
than ten seconds rather than give up.
"""
import os
import shlex
import subprocess
import sys
import tempfile
import threading
import time

TOOL = os.path.abspath(sys.argv[1])
EMULATOR = shlex.split(os.environ.get("QEL_TEST_EMULATOR", ""))
HOST = "I D002BB0/QEL: [PerfPointData.cpp]:AddRecord<75>: "
BASE = "I D002BB0/QEL: [PerfPointerBase.cpp]:PrintStatInfo<70>: "
FAILURES = []
WRITERS = 8

# The layout qel-perf wrote up to 1.0, with a capture in it.
LAYOUT_1 = """CREATE TABLE captures (id INTEGER PRIMARY KEY, file TEXT NOT NULL, read_at TEXT NOT NULL,
    tool_version TEXT NOT NULL, skipped_lines INTEGER NOT NULL);
CREATE TABLE pointers (id INTEGER PRIMARY KEY, capture INTEGER NOT NULL REFERENCES captures(id),
    pid INTEGER NOT NULL, pp_id INTEGER NOT NULL, group_id INTEGER, description TEXT NOT NULL,
    calls INTEGER NOT NULL, source TEXT NOT NULL);
CREATE TABLE spans (pointer INTEGER NOT NULL REFERENCES pointers(id), key TEXT NOT NULL,
    start_us INTEGER NOT NULL, duration_us INTEGER NOT NULL);
CREATE TABLE points (pointer INTEGER NOT NULL REFERENCES pointers(id), key TEXT NOT NULL,
    time_us INTEGER NOT NULL, kind TEXT NOT NULL);
CREATE TABLE stats (pointer INTEGER NOT NULL REFERENCES pointers(id), key TEXT NOT NULL,
    count INTEGER NOT NULL, total INTEGER NOT NULL, max INTEGER NOT NULL, average INTEGER NOT NULL);
CREATE INDEX pointers_by_capture ON pointers(capture);
CREATE INDEX spans_by_pointer_key ON spans(pointer, key);
CREATE INDEX points_by_pointer_key ON points(pointer, key);
CREATE INDEX stats_by_pointer_key ON stats(pointer, key);
INSERT INTO captures VALUES (1, 'old.log', '2026-12-24T09:30:00Z', '1.0.0', 2);
INSERT INTO pointers VALUES (1, 1, 0, 1, 0, 'old', 3, 'trace');
INSERT INTO spans VALUES (1, 'isp.frame', 100, 7);
PRAGMA user_version = 1;
"""

# Per capture: its file name (or "stdin"), its pointers and spans.
CHECK = """SELECT c.file, (SELECT count(*) FROM pointers p WHERE p.capture = c.id),
    (SELECT count(*) FROM spans s JOIN pointers p ON p.id = s.pointer WHERE p.capture = c.id)
FROM captures c ORDER BY c.id;
SELECT (SELECT count(*) FROM pointers WHERE capture NOT IN (SELECT id FROM captures))
     + (SELECT count(*) FROM spans WHERE pointer NOT IN (SELECT id FROM pointers));"""


def check(name, condition, detail=""):
    if not condition:
        FAILURES.append(name)
        print(f"FAIL {name}" + (f"\n  {detail}" if detail else ""))


def capture_lines(number, spans):
    """A capture of pointers 1-0 and 2-0 with `spans` spans in all, described by its number."""
    lines = []
    time_us = 1700000000000000
    for i in range(spans):
        ids = "1-0" if i % 2 == 0 else "2-0"
        lines.append(f"{HOST}{ids} start record: w{number},step start,time:{time_us + 10 * i}")
        lines.append(f"{HOST}{ids} end record: w{number},step end,time:{time_us + 10 * i + 1 + i % 7}")
    for pointer in (1, 2):
        lines.append(f"{BASE}PPId{{{pointer}}},start time{{9}}, desc:,writer {number}, callCount:{spans}")
    return [line + "\n" for line in lines]


def query(db, sql, timeout=True):
    command = ["sqlite3", "-batch", "-bail", "-separator", "|"]
    if timeout:
        command += ["-cmd", ".timeout 600000"]
    return subprocess.run(command + [db], input=sql, capture_output=True, text=True)


def whole(rows, expected):
    """Whether every capture in `rows` (file|pointers|spans) is one of `expected`, whole."""
    return all(row in expected for row in rows)


class Reader(threading.Thread):
    """Queries the database until stopped; keeps what did not look whole."""

    def __init__(self, db, expected):
        super().__init__()
        self.db, self.expected, self.stop, self.bad, self.answers = db, expected, False, [], 0

    def run(self):
        while not self.stop:
            done = query(self.db, CHECK)
            if done.returncode != 0:
                if "no such table" not in done.stderr:  # the first writer has not made the tables yet
                    self.bad.append(done.stderr)
                continue
            lines = done.stdout.splitlines()
            if not lines or lines[-1] != "0" or not whole(lines[:-1], self.expected):
                self.bad.append(done.stdout)
            self.answers += 1
            time.sleep(0.02)


def round_of_writers(label, db, start_captures, expected):
    """Eight writers and a slow one on standard input, with a reader; `expected`, the rows of the
    captures written before, gets those of this round."""
    files = []
    for number in range(WRITERS):
        spans = 20000 + 7919 * number
        name = f"{label}-{number}.log"
        with open(name, "w") as out:
            out.writelines(capture_lines(number, spans))
        files.append(name)
        expected.add(f"{name}|2|{spans}")
    slow_spans = 3000
    expected.add(f"stdin|2|{slow_spans}")
    reader = Reader(db, expected)
    reader.start()
    # The slow writer has begun reading when the others start; they are all
    # done before it has its input: it holds no lock while it reads.
    lines = capture_lines("slow", slow_spans)
    chunk = len(lines) // 10
    slow = subprocess.Popen(EMULATOR + [TOOL, "--sqlite", db], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    slow.stdin.write("".join(lines[:chunk]))
    slow.stdin.flush()
    writers = [subprocess.Popen(EMULATOR + [TOOL, "--sqlite", db, name], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True) for name in files]
    results = [writer.communicate() + (writer.returncode,) for writer in writers]
    check(f"{label}: the writers finished while the slow one was reading", slow.poll() is None)
    for i in range(chunk, len(lines), chunk):
        time.sleep(0.1)
        slow.stdin.write("".join(lines[i:i + chunk]))
        slow.stdin.flush()
    slow_out, slow_err = slow.communicate()
    reader.stop = True
    reader.join()
    for name, (out, err, status) in zip(files, results):
        check(f"{label}: writer {name}", status == 0 and f"from {name}: 2 pointers" in out, out + err)
    check(f"{label}: the slow writer", slow.returncode == 0 and "from stdin: 2 pointers" in slow_out,
          slow_out + slow_err)
    check(f"{label}: the reader saw whole captures only", not reader.bad and reader.answers > 0,
          f"{reader.answers} answers; {reader.bad[:3]}")
    done = query(db, CHECK)
    rows = done.stdout.splitlines()
    check(f"{label}: every capture whole", rows[-1] == "0" and whole(rows[:-1], expected) and
          len(rows) - 1 == start_captures + WRITERS + 1, done.stdout + done.stderr)


def main():
    os.chdir(tempfile.mkdtemp())
    shared = set()
    round_of_writers("new", "shared.db", 0, shared)
    round_of_writers("existing", "shared.db", WRITERS + 1, shared)
    done = query("shared.db", "PRAGMA user_version; SELECT count(*) FROM capture_files;")
    check("new database: layout 2, a file per capture", done.stdout.split() == ["2", str(2 * (WRITERS + 1))],
          done.stdout + done.stderr)

    # A database of the layout before, brought to this one by the writers.
    subprocess.run(["sqlite3", "old.db"], input=LAYOUT_1, check=True, text=True)
    round_of_writers("layout 1", "old.db", 1, {"old.log|1|1"})
    done = query("old.db", """PRAGMA user_version;
        SELECT * FROM capture_files WHERE capture = 1;
        SELECT id, capture, description, files FROM pointers WHERE id = 1;
        SELECT * FROM captures WHERE id = 1;""")
    check("layout 1: brought to 2, its capture kept and given its file",
          done.stdout.splitlines() == ["2", "1|1|old.log|2", "1|1|old|old.log",
                                        "1|old.log|2026-12-24T09:30:00Z|1.0.0|2"], done.stdout + done.stderr)

    # A writer waits for a lock held longer than ten seconds.
    holder = subprocess.Popen(["sqlite3", "shared.db"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    holder.stdin.write("BEGIN IMMEDIATE;\nSELECT 'held';\n")
    holder.stdin.flush()
    check("the lock is held", holder.stdout.readline().strip() == "held")
    started = time.monotonic()
    writer = subprocess.Popen(EMULATOR + [TOOL, "--sqlite", "shared.db", "new-0.log"], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    time.sleep(12)
    check("a writer waits for the lock", writer.poll() is None)
    holder.stdin.write("COMMIT;\n.quit\n")
    holder.stdin.close()
    holder.wait()
    out, err = writer.communicate()
    check("and writes once it is free", writer.returncode == 0 and time.monotonic() - started >= 12 and
          "from new-0.log: 2 pointers" in out, out + err)

    # Another program's database is still refused, before any input is read.
    subprocess.run(["sqlite3", "other.db", "CREATE TABLE captures (x);"], check=True)
    done = subprocess.run(EMULATOR + [TOOL, "--sqlite", "other.db"], input="", capture_output=True, text=True)
    check("another program's database", done.returncode == 1 and "not a qel-perf database" in done.stderr,
          done.stderr)

    print(f"{len(FAILURES)} failed")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
