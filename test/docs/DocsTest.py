"""The documents' code blocks run as written, and the documents keep their form.

    DocsTest.py [--needs NAME] [--form-only] [--keep] SOURCE_DIR

Reads README.md and docs/*.md of SOURCE_DIR. The form is checked first: a
contents list in each document, lines of at most 100 characters (outside
text blocks), known info strings and markers, blocks that must equal a file
of the repository, links that lead somewhere, measured figures only where
docs/benchmarks.md holds them, and a runner for every kind of block that
needs a setup of its own. Then the tracked files of SOURCE_DIR are copied to
a temporary folder, scripts/run-sample.sh builds the copy, and each block
runs there, in document order: sh blocks in bash, cpp blocks compiled
against the copy's build and run, sql blocks in sqlite3. A block marked
"doc-check: needs NAME" runs only with --needs NAME, and then only those
blocks run. At the end the copy must hold nothing new outside build/.
docs/checks.md states the conventions for the documents' writers.
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

LANGUAGES = {"sh", "cpp", "sql", "cmake", "text"}
RUNNABLE = {"sh", "cpp", "sql"}
MAX_LINE = 100
MAX_README_LINES = 250
MARKER = re.compile(r"^<!-- (doc-check: (needs [a-z][a-z0-9-]*|skip: \S.*)|file: (\S+)) -->$")
# A measured figure: a time in nanoseconds or a throughput.
FIGURE = re.compile(r"(?<![\w.,])(\d[\d,]*(?:\.\d+)?) ?(ns|MB/s|GB/s)\b")
LINK = re.compile(r"\]\(([^)\s]+)\)")
CODE_SPAN = re.compile(r"`([^`\s]+)`")
# A code span naming a path of the repository: it must exist (as written, or
# as the stem of a file).
TOP_FOLDERS = ("include", "common", "platform", "tools", "test", "bench", "fuzz", "scripts", "cmake", "examples",
               "docs", ".ci")
BLOCK_TIMEOUT = 600
FAILURES = []


def fail(where, message):
    FAILURES.append(f"{where}: {message}")
    print(f"FAIL {where}: {message}", flush=True)


class Block:
    def __init__(self, document, line, language, body, markers):
        self.document = document
        self.line = line
        self.language = language
        self.body = body
        self.needs = None
        self.skip = None
        self.file = None
        for marker in markers:
            match = MARKER.match(marker)
            if match.group(3):
                self.file = match.group(3)
            elif match.group(2).startswith("needs "):
                self.needs = match.group(2)[len("needs "):]
            else:
                self.skip = match.group(2)[len("skip: "):]

    @property
    def where(self):
        return f"{self.document}:{self.line}"


def documents(source):
    names = ["README.md"] + sorted(
        os.path.join("docs", name) for name in os.listdir(os.path.join(source, "docs")) if name.endswith(".md"))
    return [name for name in names if os.path.isfile(os.path.join(source, name))]


def parse(source, document):
    """The document's fenced blocks, and its lines outside them with their numbers."""
    with open(os.path.join(source, document)) as text:
        lines = text.read().split("\n")
    blocks, prose = [], []
    index = 0
    while index < len(lines):
        line = lines[index]
        if line.startswith("```"):
            language = line[3:].strip()
            end = index + 1
            while end < len(lines) and lines[end] != "```":
                end += 1
            if end == len(lines):
                fail(f"{document}:{index + 1}", "a block that never ends")
                break
            markers = []
            above = index - 1
            while above >= 0 and lines[above].startswith("<!-- "):
                markers.insert(0, lines[above])
                above -= 1
            block = Block(document, index + 1, language, "\n".join(lines[index + 1:end]) + "\n",
                          [m for m in markers if MARKER.match(m)])
            for marker in markers:
                if marker.startswith(("<!-- doc-check", "<!-- file:")) and not MARKER.match(marker):
                    fail(block.where, f"a marker not as docs/checks.md writes them: {marker}")
            blocks.append(block)
            for number in range(index, end + 1):
                if language != "text" and len(lines[number]) > MAX_LINE:
                    fail(f"{document}:{number + 1}", f"a line of {len(lines[number])} characters")
            index = end + 1
            continue
        prose.append((index + 1, line))
        index += 1
    return blocks, prose


def slug(heading):
    text = heading.lstrip("#").strip().lower().replace("`", "")
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def anchors(source, document):
    found = set()
    for _, line in parse(source, document)[1]:
        if line.startswith("#"):
            found.add(slug(line))
    return found


def runners(source, name):
    """Whether .ci/run, a script or a test (other than this one) runs the blocks that need NAME."""
    wanted = f"--needs {name}"
    places = [os.path.join(source, ".ci", "run")]
    for top in ("scripts", "test"):
        for folder, _, files in os.walk(os.path.join(source, top)):
            places += [os.path.join(folder, file) for file in files]
    for place in places:
        if os.path.abspath(place) == os.path.abspath(__file__):
            continue
        try:
            with open(place, errors="replace") as text:
                if wanted in text.read():
                    return True
        except OSError:
            continue
    return False


def check_form(source):
    every_block = []
    with open(os.path.join(source, "docs", "benchmarks.md")) as text:
        benchmarks = text.read()
    for document in documents(source):
        blocks, prose = parse(source, document)
        every_block += blocks
        if not any(line.strip() == "## Contents" for _, line in prose):
            fail(document, "no '## Contents' list")
        with open(os.path.join(source, document)) as text:
            if document == "README.md" and len(text.read().splitlines()) > MAX_README_LINES:
                fail(document, f"more than {MAX_README_LINES} lines")
        for number, line in prose:
            if len(line) > MAX_LINE:
                fail(f"{document}:{number}", f"a line of {len(line)} characters")
            if line.startswith("<!-- doc-check") or line.startswith("<!-- file:"):
                continue
            if document != os.path.join("docs", "benchmarks.md"):
                for match in FIGURE.finditer(line):
                    if match.group(0) not in benchmarks:
                        fail(f"{document}:{number}", f"the figure '{match.group(0)}' is not in docs/benchmarks.md: "
                                                     "link to it there instead")
            for match in CODE_SPAN.finditer(line):
                path = match.group(1).rstrip("/")
                if (path.split("/")[0] in TOP_FOLDERS and "/" in path and re.fullmatch(r"[\w./-]+", path)
                        and not os.path.exists(os.path.join(source, path))
                        and not glob.glob(glob.escape(os.path.join(source, path)) + ".*")):
                    fail(f"{document}:{number}", f"a path that is not in the repository: {match.group(1)}")
            for match in LINK.finditer(line):
                target = match.group(1)
                if re.match(r"^[a-z]+:", target):
                    continue
                path, _, anchor = target.partition("#")
                full = os.path.normpath(os.path.join(os.path.dirname(document), path)) if path else document
                if not os.path.exists(os.path.join(source, full)):
                    fail(f"{document}:{number}", f"a link to a missing file: {target}")
                elif anchor and full.endswith(".md") and anchor not in anchors(source, full):
                    fail(f"{document}:{number}", f"a link to a missing heading: {target}")
        for block in blocks:
            if block.language not in LANGUAGES:
                fail(block.where, f"info string '{block.language}', not one of {sorted(LANGUAGES)}")
            if block.file is not None:
                try:
                    with open(os.path.join(source, block.file)) as text:
                        if text.read() != block.body:
                            fail(block.where, f"the block is not {block.file} as it stands")
                except OSError:
                    fail(block.where, f"the block names {block.file}, which is missing")
            if block.needs is not None and block.skip is not None:
                fail(block.where, "a block marked both 'needs' and 'skip'")
            if block.language == "cpp" and block.skip is None and "int main(" not in block.body:
                fail(block.where, "a cpp block is a whole program, with main")
    for name in sorted({block.needs for block in every_block if block.needs}):
        if not runners(source, name):
            fail("docs", f"blocks need '{name}', but no test or .ci/run runs DocsTest.py --needs {name}")
    return every_block


def copy_tree(source, copy):
    """The files git tracks (or would), into a fresh repository at COPY."""
    listed = subprocess.run(["git", "-C", source, "ls-files", "-z", "-co", "--exclude-standard"],
                            capture_output=True)
    if listed.returncode == 0:
        names = [name.decode() for name in listed.stdout.split(b"\0") if name]
    else:
        names = []
        for folder, folders, files in os.walk(source):
            folders[:] = [f for f in folders if f != ".git" and not (folder == source and f.startswith("build"))]
            names += [os.path.relpath(os.path.join(folder, f), source) for f in files]
    for name in names:
        origin = os.path.join(source, name)
        if not os.path.lexists(origin):
            continue  # deleted in the work tree, not yet in the index
        target = os.path.join(copy, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(origin, target, follow_symlinks=False)
    git = ["git", "-C", copy, "-c", "user.name=docs", "-c", "user.email=docs@localhost"]
    for command in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "copy"]):
        subprocess.run(git + command, check=True, capture_output=True)


def run(where, command, cwd, **options):
    try:
        done = subprocess.run(command, cwd=cwd, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                              timeout=BLOCK_TIMEOUT, **options)
    except subprocess.TimeoutExpired:
        fail(where, f"did not finish within {BLOCK_TIMEOUT} s")
        return None
    if done.returncode != 0:
        fail(where, f"exit status {done.returncode}\n--- stdout\n{done.stdout[-3000:]}\n--- stderr\n"
                    f"{done.stderr[-3000:]}")
        return None
    return done


class Runner:
    def __init__(self, copy):
        self.copy = copy
        self.work = os.path.join(copy, "build", "doc-check")
        os.makedirs(self.work, exist_ok=True)
        self.database = None
        self.count = 0

    def sh(self, block):
        return run(block.where, ["bash", "-e", "-o", "pipefail", "-c", block.body], self.copy)

    def cpp(self, block):
        self.count += 1
        source = os.path.join(self.work, f"program{self.count}.cpp")
        program = os.path.join(self.work, f"program{self.count}")
        with open(source, "w") as out:
            out.write(block.body)
        build = os.path.join(self.copy, "build")
        compiled = run(block.where, [os.environ.get("CXX", "c++"), "-std=c++17", "-Wall", "-Wextra",
                                     "-I", os.path.join(self.copy, "include"),
                                     "-I", os.path.join(self.copy, "platform", "include"), source, "-o", program,
                                     "-L", build, "-L", os.path.join(build, "platform"),
                                     "-lqel_common", "-lqel_host_platform",
                                     f"-Wl,-rpath,{build}:{os.path.join(build, 'platform')}"], self.copy)
        return compiled and run(block.where, [program], self.copy)

    def sql(self, block):
        if "CREATE TABLE" in block.body:
            database = os.path.join(self.work, f"schema{self.count}.db")
            self.count += 1
        else:
            database = self.capture_database(block)
            if database is None:
                return None
        try:
            done = subprocess.run(["sqlite3", "-bail", database], cwd=self.copy, input=block.body,
                                  capture_output=True, text=True, timeout=BLOCK_TIMEOUT)
        except subprocess.TimeoutExpired:
            fail(block.where, f"did not finish within {BLOCK_TIMEOUT} s")
            return None
        if done.returncode != 0 or done.stderr:
            fail(block.where, f"sqlite3: exit status {done.returncode}: {done.stderr.strip()}")
            return None
        return done

    def capture_database(self, block):
        """A database of two captures of perf-sample, made by qel-perf --sqlite."""
        if self.database is None:
            database = os.path.join(self.work, "captures.db")
            logs = []
            for name, arguments in (("base", ["20"]), ("slow", ["20", "slow"])):
                log = os.path.join(self.work, f"{name}.log")
                with open(log, "w") as out:
                    done = subprocess.run([os.path.join(self.copy, "build", "bin", "perf-sample")] + arguments,
                                          stderr=out, cwd=self.copy)
                if done.returncode != 0:
                    fail(block.where, "perf-sample failed, so there is no database for the SQL")
                    return None
                logs.append(log)
            if run(block.where, [os.path.join(self.copy, "build", "bin", "qel-perf"), "--sqlite", database] + logs,
                   self.copy) is None:
                return None
            self.database = database
        return self.database


class TracefsMount:
    """tracefs for the root-only blocks: mounted here when there is none, and unmounted again.
    The uprobe events and instances that blocks made and a failure left behind are removed."""

    def __enter__(self):
        self.mounted = None
        self.root = self.find()
        if self.root is None:
            target = "/sys/kernel/tracing"
            if subprocess.run(["mount", "-t", "tracefs", "nodev", target], capture_output=True).returncode == 0:
                self.mounted = self.root = target
        self.events, self.instances = self.made()
        return self

    def __exit__(self, *exc):
        events, instances = self.made()
        for event in events - self.events:
            with open(os.path.join(self.root, "uprobe_events"), "a") as control:
                control.write(f"-:{event}\n")
        for instance in instances - self.instances:
            os.rmdir(os.path.join(self.root, "instances", instance))
        if self.mounted:
            subprocess.run(["umount", self.mounted], check=False)

    @staticmethod
    def find():
        with open("/proc/mounts") as mounts:
            for line in mounts:
                fields = line.split()
                if len(fields) > 2 and fields[2] == "tracefs":
                    return fields[1]
        return None

    def made(self):
        if self.root is None:
            return set(), set()
        try:
            with open(os.path.join(self.root, "uprobe_events")) as control:
                events = {line.split()[0].split(":", 1)[1] for line in control if line.strip()}
        except OSError:
            events = set()
        try:
            instances = set(os.listdir(os.path.join(self.root, "instances")))
        except OSError:
            instances = set()
        return events, instances


def run_blocks(source, blocks, needs, keep):
    copy = tempfile.mkdtemp(prefix="qel-docs-")
    try:
        copy_tree(source, copy)
        print(f"copy of {source} in {copy}; building it with scripts/run-sample.sh", flush=True)
        built = run("scripts/run-sample.sh", ["bash", "scripts/run-sample.sh"], copy)
        if built is None:
            return
        said = built.stdout + built.stderr
        for name, what in (("timeline.json", "the timeline"), ("report.html", "the report")):
            if f"build/sample/{name}" not in said or not os.path.isfile(os.path.join(copy, "build", "sample", name)):
                fail("scripts/run-sample.sh", f"does not write {what} build/sample/{name} and say where")
        runner = Runner(copy)
        ran = skipped = 0
        for block in blocks:
            if block.language not in RUNNABLE or block.skip is not None or block.needs != needs:
                skipped += block.language in RUNNABLE
                continue
            print(f"running {block.where} ({block.language})", flush=True)
            getattr(runner, block.language)(block)
            ran += 1
        print(f"{ran} blocks run, {skipped} blocks not run here", flush=True)
        if needs is not None and ran == 0:
            fail("docs", f"--needs {needs}: no block needs it")
        status = subprocess.run(["git", "-C", copy, "status", "--porcelain", "--ignored"],
                                capture_output=True, text=True).stdout
        left = [line for line in status.splitlines() if not line[3:].startswith("build/")]
        if left:
            fail("git status --porcelain", "the commands left files outside build/:\n" + "\n".join(left))
    finally:
        if keep:
            print(f"kept {copy}")
        else:
            shutil.rmtree(copy, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("source")
    parser.add_argument("--needs", help="run only the blocks marked 'doc-check: needs NAME'")
    parser.add_argument("--form-only", action="store_true", help="check the form, run nothing")
    parser.add_argument("--keep", action="store_true", help="keep the temporary copy")
    args = parser.parse_args()
    source = os.path.abspath(args.source)
    blocks = check_form(source)
    if not args.form_only:
        if args.needs == "root":
            if os.geteuid() != 0:
                fail("--needs root", "not root")
            else:
                with TracefsMount():
                    run_blocks(source, blocks, args.needs, args.keep)
        else:
            run_blocks(source, blocks, args.needs, args.keep)
    print(f"{len(FAILURES)} failed" if FAILURES else "documents ok")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
