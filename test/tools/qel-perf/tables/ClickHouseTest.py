"""qel-perf --clickhouse against real ClickHouse servers, and the queries of docs/farm.md against --json.

    ClickHouseTest.py TOOL FARM_MD

Starts Debian's clickhouse-server itself (data in a temporary folder, loopback only, free ports
picked at random), one server and then two as a two-shard cluster, and stops each by the process
id it started, also on failure. Exits 77 (skipped) where clickhouse-server is not installed, and 1
then under CI=true.
"""
import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "scripts"))
from clickhouse_server import Server, free_port  # noqa: E402

TOOL = os.path.abspath(sys.argv[1])
DOCS = os.path.abspath(sys.argv[2])
SKIPPED = 77
HOST = "I D002BB0/QEL: [PerfPointData.cpp]:"
DEVICE = "12-22 18:00:00.123  1234  1250 I C02bb0/QEL: [PerfPointData.cpp]:"
USER = "farm"
PASSWORD = "pa ss'word\\" + "%x"
FAILURES = []
SERVERS = []


def server_of(folder, tcp=None, shards=None):
    server = Server(folder, USER, PASSWORD, tcp, shards)
    SERVERS.append(server)
    return server


def check(name, condition, detail=""):
    if not condition:
        FAILURES.append(name)
        print(f"FAIL {name}" + (f"\n  {detail}" if detail else ""), flush=True)
    else:
        print(f"ok   {name}", flush=True)


def literal(value):
    if isinstance(value, int):
        return str(value)
    return "'" + value.replace("\\", "\\\\").replace("'", "\\'") + "'"


def env(password=True):
    result = dict(os.environ, QEL_CLICKHOUSE_USER=USER)
    if password:
        result["QEL_CLICKHOUSE_PASSWORD"] = PASSWORD
    else:
        result.pop("QEL_CLICKHOUSE_PASSWORD", None)
    return result


def tool(*args, environment=None):
    return subprocess.run([TOOL] + list(args), capture_output=True, text=True,
                          env=environment if environment is not None else env())


def send(url, logs, device, label, environment=None):
    done = tool("--clickhouse", url, "--device", device, "--label", label, *logs, environment=environment)
    found = re.search(r": capture (\d+) from ", done.stdout)
    return done, int(found.group(1)) if found else None


def trace(prefix, ids, kind, module, point, time_us):
    suffix = {"start": " start", "end": " end", "normal": ""}[kind]
    return f"{prefix}AddRecord<75>: {ids} {kind} record: {module},{point}{suffix},time:{time_us}"


def write_capture(path, seed, slower, frames=200):
    """A capture of every kind of line; `slower` stretches isp.demosaic."""
    rng = random.Random(seed)
    lines = []
    now = 1000000
    for frame in range(frames):
        now += 1000
        lines.append(trace(HOST, "1-0", "start", "isp", "frame", now))
        lines.append(trace(HOST, "1-0", "normal", "sensor", "vsync", now + 1))
        start = now + 5
        lines.append(trace(HOST, "1-0", "start", "isp", "demosaic", start))
        cost = int(rng.lognormvariate(5, 0.6) * slower) + 1
        lines.append(trace(HOST, "1-0", "end", "isp", "demosaic", start + cost))
        lines.append(trace(HOST, "1-0", "end", "isp", "frame", now + cost + rng.randint(10, 900)))
        now += cost + 1000
    lines.append(trace(HOST, "1-0", "end", "isp", "orphan", now + 7))
    lines.append(f"{HOST}PrintStatInfo<70>: PPId{{1}},start time{{9}}, desc:,preview, \"main\" 'q', callCount:200")
    for call in range(37):
        now += 500
        cost = rng.randint(1, 5000)
        lines.append(trace(DEVICE, "2-1", "start", "jpeg", "encode", now))
        lines.append(trace(DEVICE, "2-1", "end", "jpeg", "encode", now + cost))
    lines.append("12-22 18:00:00.123  1234  1250 I C02bb0/QEL: [PerfPointerBase.cpp]:PrintStatInfo<70>: "
                 "PPId{2},start time{9}, desc:,capture, callCount:37")
    lines.append(f"{HOST}PrintStatInfo<70>: PPId{{3}},start time{{9}}, desc:,stats only, callCount:4")
    lines.append(f"{HOST}PrintStatInfo<50>: scheduler{{3}}, isp.frame callCount: 4 total: {40 + seed} "
                 f"max: 20 ave: {(40 + seed) // 4}")
    now += 100
    lines.append("I D002BB0/QEL: [PerfPointerBase.cpp]:FinishOneCall<60>: scheduler{4},start time{90}, late")
    lines.append(f"{HOST}Print<120>: 4-0 net,send end,time:{now + 50}~{now},cost:50")
    for call in range(3):
        now += 100
        lines.append(trace(HOST, "4-0", "start", "net", "send", now))
        lines.append(trace(HOST, "4-0", "end", "net", "send", now + 10 + call))
    # A key of more than 127 bytes (two bytes of length in RowBinary) with a backslash and a tab.
    module = "w\\ide\t" + "m" * 150
    for call in range(3):
        now += 100
        lines.append(trace(HOST, "4-0", "start", module, "p", now))
        lines.append(trace(HOST, "4-0", "end", module, "p", now + 5 + call))
    lines.append(f"{HOST}AddRecord<75>: 1-0 end record: isp,frame end,ti")  # does not parse
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


def write_large(path, spans):
    """`spans` spans of three keys, as fast as Python writes them."""
    with open(path, "w") as out:
        now = 1000000
        chunk = []
        for i in range(spans):
            key = ("a", "b", "c")[i % 3]
            chunk.append(f"{HOST}AddRecord<75>: 7-0 start record: big,{key} start,time:{now}\n"
                         f"{HOST}AddRecord<75>: 7-0 end record: big,{key} end,time:{now + 1 + i % 97}\n")
            now += 100
            if len(chunk) == 10000:
                out.write("".join(chunk))
                chunk = []
        out.write("".join(chunk))


def summary_of(*logs):
    done = subprocess.run([TOOL, "--json", *logs], capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"qel-perf --json failed: {done.stderr}")
    return json.loads(done.stdout)


def expected_per_key(summary):
    """The rows of the documented per-key query, as TabSeparated prints them."""
    rows = []
    text = lambda value: "\\N" if value is None else str(value)
    for pointer in summary["pointers"]:
        if pointer["source"] == "statistics":
            continue
        for key in pointer["keys"]:
            rows.append([str(pointer.get("pid", 0)), pointer["id"], escaped(", ".join(pointer["files"])),
                         escaped(pointer["desc"]), escaped(key["key"]), str(key["count"]), text(key["min"]),
                         text(key["p50"]), text(key["p99"]), text(key["max"]), str(key["total"]),
                         str(key.get("normal", 0)), str(key.get("unpairedEnds", 0))])
    return sorted(rows, key=lambda row: (int(row[0]), row[2], [int(part) for part in row[1].split("-")], row[4]))


def escaped(text):
    """A text as ClickHouse's TabSeparated writes it."""
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("'", "\\'")


def expected_growth(base, current):
    """The rows of the documented p99-growth query, from --json --compare of the LOGs `base` and `current`."""
    compare = json.loads(subprocess.run([TOOL, "--json", "--compare", base, current], capture_output=True,
                                        text=True).stdout)["compare"]["keys"]
    percent = lambda value: "\\N" if value is None else f"{round(value, 1) + 0.0:g}"
    return sorted(([escaped(k["desc"]), escaped(k["key"]), str(k["p99"]["base"]), str(k["p99"]["current"]),
                    str(k["p99"]["change"]), percent(k["p99"]["percent"])] for k in compare if k["p99"] is not None),
                  key=lambda row: (-int(row[4]), row[0], row[1]))[:10]


def write_spans(path, spans):
    """One span a key of pointer 1-0: `spans` maps a key's point to its duration (below 0: the clock stepped
    back)."""
    lines = []
    now = 1000000
    for point, duration in spans.items():
        now += 1000
        lines.append(trace(HOST, "1-0", "start", "z", point, now))
        lines.append(trace(HOST, "1-0", "end", "z", point, now + duration))
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


def docs():
    with open(DOCS) as source:
        text = source.read()
    blocks = re.findall(r"```sql\n(.*?)```", text, re.S)
    queries = {}
    for name, prefix in (("per_key", "-- Per key of one capture"), ("key_p99", "-- p99 of one key"),
                         ("growth", "-- Keys whose p99 grew most"), ("slowest", "-- Slowest 1%")):
        queries[name] = next(block for block in blocks if block.startswith(prefix))
    schema = next(block for block in blocks if block.startswith("CREATE TABLE captures"))
    shard = next(block for block in blocks if block.startswith("CREATE DATABASE shard"))
    front = next(block for block in blocks if block.startswith("CREATE DATABASE farm"))
    return queries, schema, shard, front


def run_query(server, database, query, **parameters):
    sql = query
    for name, value in parameters.items():
        sql = sql.replace("{" + name + "}", literal(value))
    return server.rows(sql, database)


def statements(block):
    return [part.strip() for part in block.split(";") if part.strip()]


# The captures of the farm checks: (log, device, label) each, one capture per pair so that the
# pooled figures of a pair are those --json gives of its LOG.
FARM = [("b1-d1.log", "d1", "b1", 1, 1.0), ("b1-d2.log", "d2", "b1", 2, 1.1), ("b2-d1.log", "d1", "b2", 3, 1.5),
        ("b2-d2.log", "d2", "b2", 4, 1.7), ("g1.log", "d3", "g1", 5, 1.0), ("g2.log", "d3", "g2", 6, 1.6)]


def send_farm(server, database, parallel):
    """Sends FARM, all at once when `parallel`; returns {log: capture id}."""
    ids = {}
    results = {}

    def one(entry):
        log, device, label = entry[:3]
        results[log] = send(server.url(database), [log], device, label)

    threads = [threading.Thread(target=one, args=(entry,)) for entry in FARM]
    for thread in threads:
        thread.start()
        if not parallel:
            thread.join()
    for thread in threads:
        thread.join()
    for log, (done, capture) in results.items():
        check(f"{database}: {log} sent", done.returncode == 0 and capture is not None, done.stdout + done.stderr)
        if capture is not None:
            ids[log] = capture
    return ids


def farm_answers(server, database, ids, queries, label):
    """Checks the documented queries against --json; returns their answers without capture ids."""
    answers = {}
    for log, capture in ids.items():
        summary = summary_of(log)
        rows = run_query(server, database, queries["per_key"], capture=capture)
        expected = expected_per_key(summary)
        check(f"{label}: per-key query of {log}", rows == expected, f"sql {rows}\n  json {expected}")
        answers[log] = rows
        stats = server.rows(f"""SELECT s.key, s.count, s.total, s.max, s.average FROM stats AS s
            WHERE s.capture = {capture} ORDER BY s.key""", database)
        expected = [[key["key"], str(key["count"]), str(key["total"]), str(key["max"]), str(int(key["mean"]))]
                    for pointer in summary["pointers"] if pointer["source"] == "statistics"
                    for key in pointer["keys"]]
        check(f"{label}: stats of {log}", stats == expected, f"sql {stats}\n  json {expected}")
        points = server.rows(f"""SELECT key, kind, count() FROM points WHERE capture = {capture}
            GROUP BY key, kind ORDER BY key, kind""", database)
        expected = sorted([key["key"], kind, str(key[field])] for pointer in summary["pointers"]
                          for key in pointer["keys"] for kind, field in (("END", "unpairedEnds"), ("NORMAL", "normal"))
                          if key.get(field, 0) > 0)
        check(f"{label}: points of {log}", points == expected, f"sql {points}\n  json {expected}")
        row = server.rows(f"SELECT file, skipped_lines, tool_version != '' FROM captures WHERE id = {capture}",
                          database)
        check(f"{label}: captures row of {log}", row == [[log, str(summary["skippedLines"]), "1"]], str(row))

    for key in ("isp.demosaic", "jpeg.encode"):
        rows = run_query(server, database, queries["key_p99"], key=key)
        expected = []
        for log, device, label_, _, _ in sorted(FARM, key=lambda entry: (entry[2], entry[1])):
            for pointer in summary_of(log)["pointers"]:
                for entry in pointer["keys"]:
                    if entry["key"] == key:
                        expected.append([label_, device, "1", str(entry["count"]), str(entry["p99"])])
        check(f"{label}: key p99 query, {key}", rows == expected, f"sql {rows}\n  json {expected}")
        answers["key_p99 " + key] = rows

    expected = expected_growth("g1.log", "g2.log")
    rows = run_query(server, database, queries["growth"], base="g1", current="g2")
    check(f"{label}: p99 growth query", rows == expected, f"sql {rows}\n  json {expected}")
    check(f"{label}: the slower key grew", any(row[1] == "isp.demosaic" and int(row[4]) > 0 for row in rows))
    answers["growth"] = rows

    # Every capture was read within the test's time: the range takes them all, and a range before
    # it none.
    start = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(time.time() - 3600))
    end = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(time.time() + 3600))
    rows = run_query(server, database, queries["slowest"], key="isp.demosaic", **{"from": start, "to": end})
    spans = []
    for log, device, label_, seed, slower in FARM:
        with open(log) as source:
            opened = {}
            for line in source:
                found = re.search(r"1-0 (start|end) record: isp,demosaic (?:start|end),time:(\d+)$", line.strip())
                if found:
                    if found.group(1) == "start":
                        opened["t"] = int(found.group(2))
                    else:
                        spans.append((int(found.group(2)) - opened["t"], device, label_, opened["t"]))
    durations = sorted(span[0] for span in spans)
    p99 = durations[(99 * len(durations) + 99) // 100 - 1]
    expected = sorted(([device, label_, str(duration), str(begin)] for duration, device, label_, begin in spans
                       if duration >= p99), key=lambda row: -int(row[2]))
    got = [[row[0], row[1], row[6], row[5]] for row in rows]
    check(f"{label}: slowest 1% query", sorted(got, key=lambda row: (-int(row[2]), row[0], row[3])) ==
          sorted(expected, key=lambda row: (-int(row[2]), row[0], row[3])) and len(rows) >= len(durations) // 100
          and [int(row[6]) for row in rows] == sorted((int(row[6]) for row in rows), reverse=True),
          f"sql {got}\n  expected {expected}")
    answers["slowest"] = sorted(got)
    before = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(time.time() - 7200))
    rows = run_query(server, database, queries["slowest"], key="isp.demosaic", **{"from": before, "to": start})
    check(f"{label}: slowest 1% of a range without captures", rows == [], str(rows))
    return answers


def visible_spans(server, database):
    return int(server.query("SELECT count() FROM spans WHERE capture GLOBAL IN (SELECT id FROM captures)",
                            database))


def one_node(work, queries, schema):
    server = server_of(os.path.join(work, "one"))
    server.start()
    server.query("CREATE DATABASE farm")
    ids = send_farm(server, "farm", parallel=False)
    # The tables qel-perf made are the documented ones.
    server.query("CREATE DATABASE documented")
    for statement in statements(schema):
        server.query(statement, "documented")
    layout = "SELECT table, name, type FROM system.columns WHERE database = '{}' ORDER BY table, name"
    made = server.rows(layout.format("farm"))
    documented = server.rows(layout.format("documented"))
    check("one node: the tables made are those of docs/farm.md", made == documented and len(made) == 37,
          f"{made}\n  {documented}")
    engines = server.rows("SELECT name, engine FROM system.tables WHERE database = 'farm' ORDER BY name")
    check("one node: MergeTree tables", all(row[1] == "MergeTree" for row in engines) and len(engines) == 6,
          str(engines))
    answers = farm_answers(server, "farm", ids, queries, "one node")

    # An existing database is appended to; each capture is in once.
    done, capture = send(server.url("farm"), ["g1.log"], "d3", "g1-again")
    count = server.rows(f"SELECT count() FROM captures WHERE id = {capture}", "farm")
    total = server.rows("SELECT count() FROM captures", "farm")
    check("one node: a run appends", done.returncode == 0 and count == [["1"]] and total == [["7"]],
          f"{done.stderr} {count} {total}")

    # One capture of two LOGs: the device process joined across them, the host lines of each their own.
    done, capture = send(server.url("farm"), ["b1-d1.log", "b2-d1.log"], "d1", "two-logs")
    rows = run_query(server, "farm", queries["per_key"], capture=capture) if capture else None
    expected = expected_per_key(summary_of("b1-d1.log", "b2-d1.log"))
    files = server.rows(f"SELECT position, file FROM capture_files WHERE capture = {capture} ORDER BY position",
                        "farm") if capture else None
    check("one node: a capture of two LOGs", done.returncode == 0 and rows == expected and
          files == [["1", "b1-d1.log"], ["2", "b2-d1.log"]] and any(row[2] == "b1-d1.log, b2-d1.log" for row in rows),
          f"{done.stderr}\n  sql {rows}\n  json {expected}\n  {files}")

    # Several writers at once into a new database, which they make together.
    server.query("CREATE DATABASE parallel")
    parallel = send_farm(server, "parallel", parallel=True)
    rows = server.rows("SELECT count(), uniqExact(id) FROM captures", "parallel")
    check("one node: six writers at once, each capture once", rows == [["6", "6"]] and len(parallel) == 6,
          str(rows))
    check("one node: the answers of writers at once are those of one at a time",
          farm_answers(server, "parallel", parallel, queries, "one node, parallel") == answers)

    # A base p99 of 0 or below has no percentage, as --compare gives none.
    write_spans("zbase.log", {"zero": 0, "below": -5, "above": 10, "down": 8})
    write_spans("zcurrent.log", {"zero": 10, "below": 10, "above": 15, "down": 4})
    for log, label in (("zbase.log", "zbase"), ("zcurrent.log", "zcurrent")):
        send(server.url("farm"), [log], "d9", label)
    rows = run_query(server, "farm", queries["growth"], base="zbase", current="zcurrent")
    expected = expected_growth("zbase.log", "zcurrent.log")
    check("one node: p99 growth query of a base p99 of 0 and below 0", rows == expected and len(rows) == 4 and
          sum(row[5] == "\\N" for row in rows) == 2, f"sql {rows}\n  json {expected}")

    credentials(server)
    layouts(server)
    return server, answers


def server_answer(server, query):
    """The answer to SELECT 1 sent with the query string `query` as it stands and no other credentials."""
    with socket.create_connection(("127.0.0.1", server.http), timeout=30) as connection:
        connection.sendall(f"GET /?{query}&query=SELECT%201 HTTP/1.0\r\n\r\n".encode())
        answer = b""
        while True:
            data = connection.recv(65536)
            if not data:
                return answer.decode(errors="replace")
            answer += data


def credentials(server):
    write_capture("small.log", 9, 1.0, frames=20)
    with open("password", "w") as out:
        out.write(PASSWORD + "\n")
    done = tool("--clickhouse", server.url("farm"), "--password-file", "password", "small.log",
                environment=env(password=False))
    check("password from --password-file", done.returncode == 0, done.stderr)
    wrong = dict(env(), QEL_CLICKHOUSE_PASSWORD="not the password")
    started = time.time()
    done = tool("--clickhouse", server.url("farm"), "small.log", environment=wrong)
    check("a wrong password: exit 1 at once, the password never printed",
          done.returncode == 1 and "HTTP 401" in done.stderr and time.time() - started < 5 and
          "not the password" not in done.stdout + done.stderr, done.stderr)
    # A URL with the user or password in it, in any form ClickHouse or libcurl takes: refused before
    # anything is sent, the password never printed. {pw} is the password, percent-encoded. Of the query
    # parameters the server itself shows that it reads the credentials from them.
    pw = urllib.parse.quote(PASSWORD, safe="")
    authority = [f"http://{USER}:{{pw}}@127.0.0.1:{server.http}/?database=farm",
                 f"http://{USER}@127.0.0.1:{server.http}/?database=farm",
                 f"http:///{USER}:{{pw}}@127.0.0.1:{server.http}/?database=farm",  # libcurl takes three slashes
                 f"http://%66arm:{{pw}}@127.0.0.1:{server.http}/?database=farm",
                 f"HTTP://{USER}:{{pw}}@127.0.0.1:{server.http}/?database=farm"]
    parameters = ["database=farm&user=farm&password={pw}", "password={pw}&database=farm&user=farm",
                  "database=farm&%70assword={pw}&%75ser=farm", "database=farm&USER=farm&Password={pw}",
                  "database=farm&user=farm&%50aSsWoRd={pw}", "database=farm&%75%73%65%72=farm&pass%77ord={pw}",
                  "\ufeffuser=farm&password={pw}&database=farm", "database=farm&user=farm&password",
                  "database=farm&&user=farm&password={pw}#x"]
    for query in (query for query in parameters if "{pw}" in query):
        answer = server_answer(server, query.replace("{pw}", "wrong").split("#")[0])
        check(f"ClickHouse reads the user and password of ?{query}", "Wrong password for user farm" in answer,
              answer)
    captures = server.rows("SELECT count() FROM captures", "farm")
    for url in authority + [f"http://127.0.0.1:{server.http}/?" + query for query in parameters]:
        url = url.replace("{pw}", pw)
        done = tool("--clickhouse", url, "small.log")
        output = done.stdout + done.stderr
        check(f"a URL with credentials refused: {url}", done.returncode == 2 and done.stdout == "" and
              PASSWORD not in output and pw not in output and "QEL_CLICKHOUSE_PASSWORD" in done.stderr,
              done.stdout + done.stderr)
    # Not a URL, but a user and password before a "://" further on: nothing of it in the message.
    done = tool("--clickhouse", f"farm:{pw}@127.0.0.1:{server.http}/?x=http://", "small.log")
    check("a URL without a scheme but with a password refused, the password not shown", done.returncode == 2 and
          pw not in done.stderr and "needs a URL" in done.stderr, done.stderr)
    check("nothing sent of a URL refused", server.rows("SELECT count() FROM captures", "farm") == captures)
    # What ClickHouse does not read as a credential passes, the URL shown as given.
    for url in (f"HTTP://127.0.0.1:{server.http}/?database=farm&max_threads=2",
                f"http:///127.0.0.1:{server.http}/?database=farm"):
        done = tool("--clickhouse", url, "small.log")
        check(f"a URL without credentials passes: {url}", done.returncode == 0 and
              done.stdout.startswith(url + ": capture "), done.stdout + done.stderr)
    # A scheme other than http and https: refused before any network use, not tried again.
    for url in (f"ftp://127.0.0.1:{server.http}/", "file:///etc/passwd", f"gopher://127.0.0.1:{server.http}/",
                f"httpx://127.0.0.1:{server.http}/", f"FILE:///etc/passwd"):
        started = time.time()
        done = tool("--clickhouse", url, "small.log")
        scheme = url.split(":")[0]
        check(f"a URL of another scheme refused at once: {url}", done.returncode == 2 and
              f'scheme "{scheme}" is not http or https' in done.stderr and "trying again" not in done.stderr and
              time.time() - started < 5, done.stderr)
    for args in (["--device", "x", "small.log"], ["--label", "x", "small.log"], ["--clickhouse"],
                 ["--clickhouse", "http://127.0.0.1:1/", "--sqlite", "x.db", "small.log"],
                 ["--clickhouse", "http://127.0.0.1:1/", "--json", "small.log"], ["--clickhouse", "not a url"]):
        done = tool(*args)
        check(f"usage error: {args}", done.returncode == 2 and "see --help" in done.stderr, done.stderr)


def layouts(server):
    server.query("CREATE DATABASE other")
    server.query("CREATE TABLE spans (x UInt8) ENGINE = MergeTree ORDER BY x", "other")
    done = tool("--clickhouse", server.url("other"), "small.log")
    tables = server.rows("SHOW TABLES", "other")
    check("a database of another layout refused, left as it was", done.returncode == 1 and
          "another layout" in done.stderr and tables == [["spans"]], done.stderr + str(tables))
    done = tool("--clickhouse", server.url("missing"), "small.log")
    check("a database that does not exist: exit 1 at once", done.returncode == 1 and "missing" in done.stderr,
          done.stderr)


class LosingProxy:
    """A loopback proxy to `server` that passes everything, but for the first INSERT into captures: that
    one reaches the server, and its answer is lost (the connection closed instead)."""

    MARK = b"INSERT%20INTO%20captures%20"

    def __init__(self, server):
        self.server = server
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.lost = 0
        threading.Thread(target=self.accept, daemon=True).start()

    def url(self, database):
        return f"http://127.0.0.1:{self.port}/?database={database}"

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            upstream = socket.create_connection(("127.0.0.1", self.server.http))
            state = {"losing": False}
            threading.Thread(target=self.pump, args=(client, upstream, state, True), daemon=True).start()
            threading.Thread(target=self.pump, args=(upstream, client, state, False), daemon=True).start()

    def pump(self, source, sink, state, request):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                if request and self.lost == 0 and self.MARK in data:
                    state["losing"] = True
                    self.lost += 1
                if not request and state["losing"]:
                    # The server has answered: the answer goes nowhere.
                    break
                sink.sendall(data)
        except OSError:
            pass
        for end in (source, sink):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            end.close()

    def close(self):
        self.listener.close()


def interrupted(work, queries):
    """A server killed during a large capture and started again."""
    server = server_of(os.path.join(work, "killed"))
    server.start()
    server.query("CREATE DATABASE farm")
    write_large("large.log", 1500000)
    done, _ = send(server.url("farm"), ["small.log"], "d1", "warm")  # the tables, before the large capture
    writer = subprocess.Popen([TOOL, "--clickhouse", server.url("farm"), "--label", "large", "large.log"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env())
    small = visible_spans(server, "farm")
    # Killed once some of the capture's span rows are in (the server writes them a block at a time).
    deadline = time.time() + 120
    seen = 0
    while time.time() < deadline and writer.poll() is None:
        seen = int(server.query("SELECT count() FROM spans", "farm")) - small
        if seen > 0:
            break
        time.sleep(0.01)
    check("the server holds part of the capture when it is killed", 0 < seen < 1500000, str(seen))
    server.stop(kill=True)
    time.sleep(1.5)
    server.start()
    halves = set()
    while writer.poll() is None:
        halves.add(visible_spans(server, "farm") - small)
        time.sleep(0.05)
    out, err = writer.communicate()
    halves.add(visible_spans(server, "farm") - small)
    captures = server.rows("SELECT id FROM captures WHERE label = 'large'", "farm")
    check("after the restart the retry puts the capture in", writer.returncode == 0 and "trying again" in err and
          len(captures) == 1, out + err)
    # The first attempt met the kill; each one after it failed only while the server was down.
    retries = [line for line in err.splitlines() if "trying again" in line]
    check("no attempt wasted once the server is back",
          all("Couldn't connect to server" in line for line in retries[1:]) and "rewind" not in err, err)
    check("nothing half of it is ever seen", halves <= {0, 1500000} and 1500000 in halves, str(halves))
    if len(captures) == 1:
        rows = run_query(server, "farm", queries["per_key"], capture=int(captures[0][0]))
        expected = expected_per_key(summary_of("large.log"))
        check("the retried capture's per-key answer is --json's", rows == expected, f"{rows}\n  {expected}")

    # The captures row reaches the server and its answer is lost: asked first, never sent twice.
    proxy = LosingProxy(server)
    done, capture = send(proxy.url("farm"), ["small.log"], "d1", "lost answer")
    proxy.close()
    rows = server.rows("SELECT id FROM captures WHERE label = 'lost answer'", "farm")
    check("a captures row whose answer is lost is in once", done.returncode == 0 and proxy.lost == 1 and
          "trying again" in done.stderr and rows == [[str(capture)]], f"{done.stderr} {rows}")

    # A server that stays away: exit 1 after the retries, nothing seen.
    stored = int(server.query("SELECT count() FROM spans", "farm"))
    visible = visible_spans(server, "farm")
    writer = subprocess.Popen([TOOL, "--clickhouse", server.url("farm"), "--label", "lost", "large.log"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env())
    while int(server.query("SELECT count() FROM spans", "farm")) == stored and writer.poll() is None:
        time.sleep(0.01)
    server.stop(kill=True)
    out, err = writer.communicate(timeout=120)
    check("a server that stays away: exit 1 with the last error", writer.returncode == 1 and
          "gave up the capture after 6 attempts" in err, err)
    server.start()
    rows = server.rows("SELECT count() FROM captures WHERE label = 'lost'", "farm")
    check("a capture given up is seen nowhere", rows == [["0"]] and visible_spans(server, "farm") == visible,
          str(rows))
    server.stop()


def cluster(work, queries, schema, shard, front, answers):
    ports = [free_port(), free_port()]
    first, second = (server_of(os.path.join(work, f"shard{n + 1}"), ports[n], ports) for n in range(2))
    first.start()
    second.start()
    # Both are shards; the first is also the front qel-perf writes to and the queries go to.
    for server in (first, second):
        for statement in statements(shard):
            server.query(statement)
        for statement in statements(schema):
            server.query(statement, "shard")
    for statement in statements(front):
        first.query(statement)
    ids = send_farm(first, "farm", parallel=True)
    cluster_answers = farm_answers(first, "farm", ids, queries, "two shards")
    check("two shards: the same answers as one node", cluster_answers == answers)
    on_shard = {}
    for number, server in enumerate((first, second)):
        for row in server.rows("SELECT id FROM captures", "shard"):
            on_shard[int(row[0])] = number
    check("two shards: every capture on the shard its id names",
          sorted(on_shard) == sorted(ids.values()) and all(on_shard[i] == i % 2 for i in on_shard), str(on_shard))
    for number, server in enumerate((first, second)):
        rows = server.rows(f"SELECT count() FROM spans WHERE capture % 2 != {number}", "shard")
        check(f"two shards: shard {number + 1} holds only its captures' spans", rows == [["0"]], str(rows))
    first.stop()
    second.stop()


def stop_all(*_):
    for server in SERVERS:
        server.stop()
    if _:
        sys.exit(1)


def main():
    if shutil.which("clickhouse-server") is None:
        print("ClickHouse is not installed (Debian: clickhouse-server, clickhouse-client; "
              "scripts/install-deps.sh installs them)")
        return 1 if os.environ.get("CI") == "true" else SKIPPED
    queries, schema, shard, front = docs()
    work = tempfile.mkdtemp(prefix="qel-clickhouse-")
    os.chdir(work)
    for log, device, label, seed, slower in FARM:
        write_capture(log, seed, slower)
    signal.signal(signal.SIGTERM, stop_all)
    try:
        server, answers = one_node(work, queries, schema)
        server.stop()
        interrupted(work, queries)
        cluster(work, queries, schema, shard, front, answers)
    finally:
        stop_all()
    if not FAILURES:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{len(FAILURES)} failed")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
