"""Names of any bytes through qel-perf --json, --json --compare and --trace.

    JsonNamesTest.py TOOL

For each byte string of a table, a capture whose key, pointer description,
file name and damaged line hold it. Each output must be UTF-8 that a strict
JSON parser reads, with the names as the table expects them: valid UTF-8
kept, each maximal part of an ill-formed sequence one U+FFFD, no other byte
lost. The same capture written with the expected names as its bytes must
give the very same output, so no figure changes either.
"""
import json
import os
import shlex
import subprocess
import sys
import tempfile

TOOL = os.path.abspath(sys.argv[1])
EMULATOR = shlex.split(os.environ.get("QEL_TEST_EMULATOR", ""))
HOST = "I D002BB0/QEL: [PerfPointData.cpp]:"
FAILURES = []
R = "\ufffd"

# (bytes in the log, the text the outputs must hold for them)
CASES = [
    (b"plain", "plain"),
    (b"caf\xc3\xa9 \xe6\xb8\xac \xf0\x9f\x93\xb7", "caf\u00e9 \u6e2c \U0001f4f7"),
    (b"a\xc3(b", f"a{R}(b"),  # a lead byte and an ASCII byte: only the lead is replaced
    (b"fr\xe2\x82x", f"fr{R}x"),  # a three-byte sequence cut short: one U+FFFD
    (b"\xf0\x9f\x93", R),  # a four-byte sequence cut short at the end
    (b"\xc0\xaf", R + R),  # overlong "/"
    (b"\xe0\x80\xaf", R * 3),  # overlong "/" in three bytes
    (b"\xed\xa0\x80", R * 3),  # a surrogate, U+D800
    (b"\xf4\x90\x80\x80", R * 4),  # past U+10FFFF
    (b"x\x80y", f"x{R}y"),
    (b"x\xffy", f"x{R}y"),
    (b"\x80\x80\xff", R * 3),
    (b"n\x00ul", "n\x00ul"),
    (b"q\"b\\s\x01", "q\"b\\s\x01"),
]


def check(name, condition, detail=""):
    if not condition:
        FAILURES.append(name)
        print(f"FAIL {name}" + (f"\n  {detail}" if detail else ""))


def run(*args):
    return subprocess.run(EMULATOR + [TOOL] + [os.fsencode(a) if isinstance(a, str) else a for a in args],
                          capture_output=True)


def write_capture(path, name):
    lines = [
        HOST.encode() + b"AddRecord<75>: 1-0 start record: isp,fr" + name + b" start,time:100",
        HOST.encode() + b"AddRecord<80>: 1-0 end record: isp,fr" + name + b" end,time:175",
        HOST.encode() + b"AddRecord<75>: 1-0 start record: isp,fr" + name + b" start,time:200",
        HOST.encode() + b"AddRecord<80>: 1-0 end record: isp,fr" + name + b" end,time:250",
        b"I D002BB0/QEL: [PerfPointerBase.cpp]:PrintStatInfo<70>: PPId{1},start time{9}, desc:,d" + name +
        b", callCount:2",
        HOST.encode() + b"AddRecord<80>: 1-0 end record: isp,x" + name + b" end,ti",  # damaged
    ]
    with open(path, "wb") as out:
        out.write(b"\n".join(lines) + b"\n")


def strict_json(data, what):
    """The document in `data`, which must be UTF-8 and JSON with no lone surrogate."""
    try:
        document = json.loads(data.decode("utf-8"))
        json.dumps(document, ensure_ascii=False).encode("utf-8")  # a lone surrogate fails here
        return document
    except (UnicodeError, ValueError) as error:
        check(f"{what}: strict UTF-8 JSON", False, f"{error}: {data[:300]!r}")
        return None


def main():
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        run_cases()
    print(f"{len(CASES)} cases, {len(FAILURES)} failed")
    return 1 if FAILURES else 0


def run_cases():
    for number, (raw, text) in enumerate(CASES):
        case = f"case {number} {raw!r}"
        file_bytes = raw.replace(b"\x00", b"0")  # a file name holds no NUL
        file_text = text.replace("\x00", "0")
        log = b"log" + file_bytes
        log_name = "log" + file_text
        write_capture(log, raw)
        # The capture again, its bytes the UTF-8 of the expected names.
        control = b"ctl-" + str(number).encode()
        os.mkdir(control)
        control_log = control + b"/" + log_name.encode("utf-8")
        write_capture(control_log, text.encode("utf-8"))

        outputs = {}
        for name, args in (("--json", ["--json", log]), ("--compare", ["--json", "--compare", log, log]),
                           ("--trace", ["--trace", "-", log])):
            done = run(*args)
            check(f"{case} {name}: exit 0", done.returncode == 0, done.stderr)
            outputs[name] = (done.stdout, strict_json(done.stdout, f"{case} {name}"))
            os.chdir(control)
            done = run(*[log_name if a == log else a for a in args])
            os.chdir("..")
            check(f"{case} {name}: as with the expected names", done.stdout == outputs[name][0],
                  f"{outputs[name][0][:600]!r}\n  {done.stdout[:600]!r}")

        summary = outputs["--json"][1]
        if summary is not None:
            pointer = summary["pointers"][0]
            check(f"{case} --json key", pointer["keys"][0]["key"] == "isp.fr" + text, pointer["keys"][0]["key"])
            check(f"{case} --json desc", pointer["desc"] == "d" + text, pointer["desc"])
            check(f"{case} --json files", pointer["files"] == [log_name] and summary["captures"][0]["file"] == log_name,
                  str(pointer["files"]))
            check(f"{case} --json firstSkipped", f"isp,x{text} end,ti" in summary["firstSkipped"],
                  summary["firstSkipped"])
            figures = {k: v for k, v in pointer["keys"][0].items() if k != "key"}
            check(f"{case} --json figures", figures == {
                "count": 2, "min": 50, "p50": 50, "p90": 75, "p99": 75, "max": 75, "mean": 62.5, "total": 125,
                "normal": 0, "unpairedEnds": 0, "negativeSpans": 0}, str(figures))
        compared = outputs["--compare"][1]
        if compared is not None:
            check(f"{case} --compare base", compared["compare"]["base"] == log_name, compared["compare"]["base"])
            key = compared["compare"]["keys"][0]
            check(f"{case} --compare names", key["desc"] == "d" + text and key["key"] == "isp.fr" + text, str(key))
        trace = outputs["--trace"][1]
        if trace is not None:
            events = trace["traceEvents"]
            names = {e["args"]["name"] for e in events if e["ph"] == "M"}
            check(f"{case} --trace names", names == {log_name, f"1-0 d{text}: isp.fr{text}"}, str(names))
            spans = [e["name"] for e in events if e["ph"] == "X"]
            check(f"{case} --trace spans", spans == ["isp.fr" + text] * 2, str(spans))


if __name__ == "__main__":
    sys.exit(main())
