#!/usr/bin/env python3
"""The perf points in the system's own tracers, checked with the real tools.

  SystemTraceTest.py usdt BUILD_DIR     perf records the USDT probes of a demo
                                        run that also loads two files; perf script
                                        shows every hit with its arguments
  SystemTraceTest.py markers BUILD_DIR  trace-cmd records a demo's ftrace
                                        markers into a tracefs instance of the
                                        test's own; trace-cmd report shows
                                        each of them; a buffer that refuses
                                        writes gives one Warn line and changes
                                        no other line; the unit tests pass
                                        with markers on

Runs as root. Everything the test makes in tracefs (uprobe events, an
instance, the mount itself when tracefs was not mounted) is removed again,
also when a check fails. Where tracefs or uprobes are missing the test says
so and passes, except under CI=true, where it fails.
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import traceback

TRACEFS = "/sys/kernel/tracing"


class Unavailable(Exception):
    """The machine lacks what the test needs (not a fault of the library)."""


def run(command, **options):
    return subprocess.run(command, check=True, text=True, capture_output=True, **options)


def tracefs_mount():
    with open("/proc/mounts") as mounts:
        for line in mounts:
            fields = line.split()
            if len(fields) > 2 and fields[2] == "tracefs":
                return fields[1].replace("\\040", " ")
    return None


class Tracefs:
    """The tracefs mount, mounted for the test when there is none; unmounted
    again on leaving only in that case."""

    def __enter__(self):
        self.mounted_here = False
        self.root = tracefs_mount()
        if self.root is None:
            if os.geteuid() != 0:
                raise Unavailable("tracefs is not mounted and the test is not root")
            result = subprocess.run(["mount", "-t", "tracefs", "nodev", TRACEFS], text=True, capture_output=True)
            if result.returncode != 0:
                raise Unavailable(f"tracefs cannot be mounted: {result.stderr.strip()}")
            self.mounted_here = True
            self.root = TRACEFS
        return self

    def __exit__(self, *exc):
        if self.mounted_here:
            subprocess.run(["umount", self.root], check=False)
        return False


def write_control(path, text):
    """Appends one command to a tracefs control file, in one write."""
    fd = os.open(path, os.O_WRONLY | os.O_APPEND)
    try:
        os.write(fd, text.encode())
    finally:
        os.close(fd)


def elf_offset(library, address):
    """The file offset of a virtual address, from the ELF program headers."""
    headers = run(["readelf", "-lW", library]).stdout
    for match in re.finditer(r"^\s*LOAD\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+\S+\s+(0x[0-9a-f]+)", headers, re.M):
        offset, vaddr, size = (int(value, 16) for value in match.groups())
        if vaddr <= address < vaddr + size:
            return address - vaddr + offset
    raise AssertionError(f"address {address:#x} lies in no LOAD segment of {library}")


def sdt_probes(library):
    """Each qel probe site of an ELF file: (name, location, argument forms)."""
    notes = run(["readelf", "-n", library]).stdout
    probes = []
    pattern = (r"Provider: (\S+)\s+Name: (\S+)\s+Location: (0x[0-9a-f]+), Base: \S+, Semaphore: \S+\s+"
               r"Arguments: ([^\n]*)")
    for provider, name, location, arguments in re.findall(pattern, notes):
        if provider == "qel":
            probes.append((name, int(location, 16), arguments.split()))
    return probes


REGISTERS = {}
for base in ("ax", "bx", "cx", "dx", "si", "di", "bp", "sp"):
    for alias in ("r" + base, "e" + base, base):
        REGISTERS[alias] = base
    REGISTERS[base[0] + "l" if base[1] == "x" else base + "l"] = base
for number in range(8, 16):
    for suffix in ("", "d", "w", "b"):
        REGISTERS[f"r{number}{suffix}"] = f"r{number}"


def fetch_arg(form, as_string):
    """A uprobe fetch argument for one x86-64 SDT argument form
    ("8@%rbx", "-4@$1", "4@16(%rbp)"); a C string is read through its
    pointer."""
    size_text, operand = form.split("@", 1)
    size = int(size_text)
    kind = ("s" if size < 0 else "u") + str(abs(size) * 8)
    if operand.startswith("$"):
        value = "\\" + operand[1:]
    elif operand.startswith("%"):
        value = "%" + REGISTERS[operand[1:]]
    else:
        match = re.fullmatch(r"(-?\d*)\(%(\w+)\)", operand)
        if not match:
            raise AssertionError(f"SDT argument {form} is not a form this test reads")
        value = f"+{match.group(1) or 0}(%{REGISTERS[match.group(2)]})".replace("+-", "-")
    if as_string:
        return f"+0({value}):string"
    return f"{value}:{kind}"


PROBE_ARGS = {
    "perf_point": ["module", "point", "type", "time", "ppid"],
    "finish_call": ["ppid", "count"],
    "config_load": ["path", "status"],
}
STRING_ARGS = {"module", "point", "path"}


def define_uprobes(root, group, library):
    """One uprobe event per probe site; returns the event names."""
    events = []
    seen = {}
    for name, location, forms in sdt_probes(library):
        names = PROBE_ARGS[name]
        if len(forms) != len(names):
            raise AssertionError(f"probe {name} has {len(forms)} arguments, the test expects {len(names)}")
        seen[name] = seen.get(name, 0) + 1
        event = name if seen[name] == 1 else f"{name}_{seen[name]}"
        args = " ".join(f"{arg}={fetch_arg(form, arg in STRING_ARGS)}" for arg, form in zip(names, forms))
        line = f"p:{group}/{event} {library}:{elf_offset(library, location):#x} {args}\n"
        write_control(os.path.join(root, "uprobe_events"), line)
        events.append(event)
    return events


def remove_uprobes(root, group, events):
    for event in events:
        try:
            write_control(os.path.join(root, "uprobe_events"), f"-:{group}/{event}\n")
        except OSError as error:
            print(f"could not remove uprobe {group}/{event}: {error}", file=sys.stderr)


TRACE_LINE = re.compile(r"AddRecord<\d+>: (\d+)-\d+ (start|end|normal) record: ([^,]*),(.*?)(?: start| end)?,time:(\d+)$")
KIND_OF = {"start": 1, "end": 2, "normal": 0}


def demo_points(log):
    """(module, point, type, time, ppId) of each trace line of a demo's log."""
    points = []
    for line in log.splitlines():
        match = TRACE_LINE.search(line)
        if match:
            pp_id, kind, module, point, time = match.groups()
            points.append((module, point, KIND_OF[kind], int(time), int(pp_id)))
    return points


def test_usdt(build):
    library = os.path.realpath(os.path.join(build, "libqel_common.so"))
    demo = os.path.join(build, "test", "qel_perf_demo")
    sample = os.path.join(os.path.dirname(__file__), "..", "..", "..", "examples", "product", "chip_prod", "etc",
                          "camera", "qel", "configs", "deploy.json")
    sample = os.path.realpath(sample)
    if not sdt_probes(library):
        raise AssertionError(f"{library} has no qel probes: configure with QEL_USDT=ON and systemtap-sdt-dev")
    with Tracefs() as tracefs, tempfile.TemporaryDirectory() as work:
        if not os.path.exists(os.path.join(tracefs.root, "uprobe_events")):
            raise Unavailable("the kernel has no uprobe events (CONFIG_UPROBE_EVENTS)")
        group = f"qeltest{os.getpid()}"
        events = []
        try:
            events = define_uprobes(tracefs.root, group, library)
            data = os.path.join(work, "perf.data")
            missing = os.path.join(work, "missing.json")
            # perf keeps its build-id cache in the test's own folder.
            env = dict(os.environ, HOME=work)
            perf = ["perf", "--buildid-dir", os.path.join(work, "buildid")]
            with open(os.path.join(work, "demo.log"), "w") as demo_log:
                subprocess.run(perf + ["record", "-q", "-e", f"{group}:*", "-o", data, "--", demo, "4", sample,
                                       missing], env=env, stdout=subprocess.DEVNULL, stderr=demo_log, check=True)
            report = run(perf + ["script", "-i", data], env=env).stdout
            with open(os.path.join(work, "demo.log")) as source:
                demo_log = source.read()
        finally:
            remove_uprobes(tracefs.root, group, events)

    hits = {"perf_point": [], "finish_call": [], "config_load": []}
    hit = re.compile(rf"^\s*(\S+)\s.*{group}:(\w+?)(?:_\d+)?: \(\w+\)(.*)$")
    for line in report.splitlines():
        match = hit.search(line)
        if match:
            fields = dict(re.findall(r'(\w+)=("[^"]*"|\S+)', match.group(3)))
            hits[match.group(2)].append({key: value.strip('"') for key, value in fields.items()})

    expected_points = demo_points(demo_log)
    got_points = [(h["module"], h["point"], int(h["type"]), int(h["time"]), int(h["ppid"]))
                  for h in hits["perf_point"]]
    assert expected_points, "the demo wrote no trace lines"
    assert got_points == expected_points, (f"perf_point hits differ from the demo's points:\n"
                                           f"  got {got_points[:5]}... ({len(got_points)})\n"
                                           f"  want {expected_points[:5]}... ({len(expected_points)})")

    calls = [int(m) for m in re.findall(r"FinishOneCall<\d+>: scheduler\{(\d+)\}", demo_log)]
    counts, expected_calls = {}, []
    for pp_id in calls:
        counts[pp_id] = counts.get(pp_id, 0) + 1
        expected_calls.append((pp_id, counts[pp_id]))
    got_calls = [(int(h["ppid"]), int(h["count"])) for h in hits["finish_call"]]
    assert got_calls == expected_calls, f"finish_call hits {got_calls} != {expected_calls}"

    got_loads = [(h["path"], int(h["status"])) for h in hits["config_load"]]
    expected_loads = [(sample, 0), (missing, 1)]
    assert got_loads == expected_loads, f"config_load hits {got_loads} != {expected_loads}"
    print(f"usdt: {len(got_points)} perf_point, {len(got_calls)} finish_call and {len(got_loads)} config_load "
          f"hits, each with the arguments the program used")


MARKER = re.compile(r"^\s*(\S+)-(\d+)\s.*tracing_mark_write: ([SFI])\|(\d+)\|(.*)\|(\d+)\s*$")
PRINT_LINE = re.compile(r"Print<\d+>: (\d+)-\d+ ([^,]*),(.*?)( start| end)?,time:")


def last_listings(log):
    """Each perf pointer's points as its last Print listing shows them:
    {ppId: [(kind, name)]}."""
    listings, current = {}, None
    for line in log.splitlines():
        call = re.search(r"FinishOneCall<\d+>: scheduler\{(\d+)\}", line)
        if call:
            current = int(call.group(1))
            listings[current] = []
            continue
        match = PRINT_LINE.search(line)
        if match and current is not None and int(match.group(1)) == current:
            kind = {" start": "S", " end": "F"}.get(match.group(4), "I")
            listings[current].append((kind, f"{match.group(2)}.{match.group(3)}"))
    return listings


def without_times(log):
    """A log with the numbers that differ between two runs taken out."""
    log = re.sub(r"(total|max|ave|cost): *-?\d+ *", r"\1:#", log)
    return re.sub(r"\d{10,}", "#", log)


def test_markers(build):
    demo = os.path.join(build, "test", "qel_perf_demo")
    with Tracefs() as tracefs, tempfile.TemporaryDirectory() as work:
        if not os.path.isdir(os.path.join(tracefs.root, "instances")):
            raise Unavailable("tracefs has no instances directory")
        instance = f"qeltest{os.getpid()}"
        instance_dir = os.path.join(tracefs.root, "instances", instance)
        props = os.path.join(work, "props.txt")
        with open(props, "w") as out:
            out.write(f"# markers into the test's own buffer\ndebug.qel.systrace=1\n"
                      f"debug.qel.systrace.instance={instance}\n")
        env = dict(os.environ, QEL_HOST_PROPERTIES=props, HOME=work)
        data = os.path.join(work, "trace.dat")
        try:
            # trace-cmd makes the instance. It exits 1 on this kernel even
            # when it recorded everything: trace-cmd report is the judge.
            with open(os.path.join(work, "demo.log"), "w") as demo_log:
                subprocess.run(["trace-cmd", "record", "-q", "-B", instance, "-e", "sched:sched_switch",
                                "--no-filter", "-d", "-o", data, demo, "4"], env=env, stdout=subprocess.DEVNULL,
                               stderr=demo_log, cwd=work, timeout=120)
            report = run(["trace-cmd", "report", "-i", data], cwd=work).stdout
            with open(os.path.join(work, "demo.log")) as source:
                log = source.read()

            # A buffer that is not recording refuses markers: one Warn line,
            # and every other line as in a run without markers.
            if not os.path.isdir(instance_dir):
                os.mkdir(instance_dir)
            write_control(os.path.join(instance_dir, "tracing_on"), "0\n")
            refused = subprocess.run([demo, "4"], env=env, text=True, capture_output=True).stderr
            plain = subprocess.run([demo, "4"], env=dict(os.environ, QEL_HOST_PROPERTIES=""), text=True,
                                   capture_output=True).stderr

            # The unit tests of the perf points and the allocation-failure sweeps,
            # with markers on.
            os.rmdir(instance_dir)
            os.mkdir(instance_dir)
            unit_tests = "qel_perf_test|qel_point_differential_test|qel_perf_allocation_test|qel_allocation_sweep"
            unit = subprocess.run(["ctest", "--test-dir", build, "-R", unit_tests, "--output-on-failure"], env=env,
                                  text=True, capture_output=True)
            with open(os.path.join(instance_dir, "trace")) as buffer:
                unit_markers = sum(1 for line in buffer if "tracing_mark_write" in line)
        finally:
            if os.path.isdir(instance_dir):
                os.rmdir(instance_dir)

    markers = []
    for line in report.splitlines():
        match = MARKER.match(line.split(":", 1)[1] if line.startswith(instance + ":") else line)
        if match:
            comm, pid, kind, marker_pid, name, cookie = match.groups()
            assert pid == marker_pid, f"marker of process {marker_pid} recorded as process {pid}: {line}"
            markers.append((kind, name, int(cookie)))
    expected = [({1: "S", 2: "F"}.get(kind, "I"), f"{module}.{point}", pp_id)
                for module, point, kind, _, pp_id in demo_points(log)]
    assert expected, "the demo wrote no trace lines"
    assert markers == expected, (f"markers differ from the demo's points:\n  got {markers[:6]}... ({len(markers)})\n"
                                 f"  want {expected[:6]}... ({len(expected)})")
    for pp_id, listing in last_listings(log).items():
        mine = [(kind, name) for kind, name, cookie in markers if cookie == pp_id]
        assert mine == listing, f"perf pointer {pp_id}: markers {mine} != its Print lines {listing}"
    assert "systrace" not in log, "a recording run logged a marker problem"

    warnings = [line for line in refused.splitlines() if "systrace" in line]
    assert len(warnings) == 1 and re.search(
        r"^W D002BB0/QEL: \[SystraceMarker.cpp\]:Write<\d+>: systrace markers off: write to \S*/instances/"
        rf"{instance}/trace_marker failed: Bad file descriptor \(is tracing on in that buffer\?\)$",
        warnings[0]), f"a refused write logged {warnings}"
    rest = [line for line in refused.splitlines() if "systrace" not in line]
    assert without_times("\n".join(rest)) == without_times(plain.rstrip("\n")), "markers changed other log lines"

    assert unit.returncode == 0, f"unit tests failed with markers on:\n{unit.stdout[-3000:]}"
    assert unit_markers > 0, "the unit tests wrote no markers"
    print(f"markers: {len(markers)} markers recorded by trace-cmd, matching the demo's points and Print lines; "
          f"a refused write gave one Warn line; unit tests pass with markers on ({unit_markers} markers)")


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("usdt", "markers"):
        print(__doc__, file=sys.stderr)
        return 2
    test = test_usdt if sys.argv[1] == "usdt" else test_markers
    # A stopped run still removes what it made.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        test(os.path.realpath(sys.argv[2]))
    except Unavailable as reason:
        if os.environ.get("CI") == "true":
            print(f"{sys.argv[1]}: FAILED: {reason} (required under CI=true)", file=sys.stderr)
            return 1
        print(f"{sys.argv[1]}: not run: {reason}")
        return 0
    except (AssertionError, OSError, subprocess.SubprocessError) as error:
        traceback.print_exc()
        if isinstance(error, subprocess.CalledProcessError) and error.stderr:
            print(error.stderr, file=sys.stderr)
        print(f"{sys.argv[1]}: FAILED", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
