"""DocsTest.py against small trees of documents, each with one fault it must report.

    DocsCheckerTest.py

Each tree holds a README.md, a docs/benchmarks.md and a scripts/run-sample.sh
that stands in for the build; the case's fault is put into one of them.
"""
import os
import subprocess
import sys
import tempfile

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "DocsTest.py")

RUN_SAMPLE = """#!/usr/bin/env bash
set -e
mkdir -p build/sample
echo '{}' >build/sample/timeline.json
echo "the timeline is build/sample/timeline.json"
echo '<html></html>' >build/sample/report.html
echo "the report is build/sample/report.html"
"""
BENCHMARKS = "# Benchmarks\n\n## Contents\n\n| figure | measured |\n| --- | --- |\n| point cost | 34.7 ns |\n"
GOOD = "# Good\n\n## Contents\n\nA point costs 34.7 ns ([benchmarks](docs/benchmarks.md#benchmarks)).\n\n" \
       "```sh\nmkdir -p build/tour\necho ok >build/tour/out.txt\n```\n\n```text\n" + "x" * 150 + "\n```\n"

# name, README.md, the message the checker must print (None: it passes)
CASES = [
    ("a good tree", GOOD, None),
    ("a block that fails", GOOD + "\n```sh\nfalse\n```\n", "exit status 1"),
    ("a file left outside build/", GOOD + "\n```sh\ntouch left.txt\n```\n", "left files outside build/"),
    ("an ignored file left outside build/", GOOD + "\n```sh\ntouch left.log\n```\n", "left files outside build/"),
    ("a line too long", GOOD + "\n" + "word " * 30 + "\n", "a line of 150 characters"),
    ("a long line in a sh block", GOOD + "\n```sh\necho " + "y" * 100 + "\n```\n", "a line of 105 characters"),
    ("no contents", GOOD.replace("## Contents", "## Other"), "no '## Contents' list"),
    ("a block without an info string", GOOD + "\n```\necho\n```\n", "info string ''"),
    ("an unknown info string", GOOD + "\n```bash\necho\n```\n", "info string 'bash'"),
    ("a figure not in benchmarks.md", GOOD + "\nIt takes 12.5 ns.\n", "the figure '12.5 ns' is not in"),
    ("a throughput not in benchmarks.md", GOOD + "\nIt reads 900 MB/s.\n", "the figure '900 MB/s' is not in"),
    ("a link to a missing file", GOOD + "\nSee [x](docs/missing.md).\n", "a link to a missing file"),
    ("a path of the tree that is not there", GOOD + "\nSee `docs/gone.md`.\n", "a path that is not in the repository"),
    ("a path of the tree that is there", GOOD + "\nSee `docs/benchmarks.md` and `scripts/`.\n", None),
    ("a link to a missing heading", GOOD + "\nSee [x](docs/benchmarks.md#nowhere).\n", "a link to a missing heading"),
    ("a block that needs a setup nobody runs",
     GOOD + "\n<!-- doc-check: needs clickhouse -->\n```sh\nfalse\n```\n", "no test or .ci/run runs"),
    ("a skipped block", GOOD + "\n<!-- doc-check: skip: it never ends -->\n```sh\nsleep 1000\n```\n", None),
    ("a marker misspelt", GOOD + "\n<!-- doc-check: skipping -->\n```sh\nfalse\n```\n", "a marker not as"),
    ("a block that is not its file", GOOD + "\n<!-- file: docs/benchmarks.md -->\n```text\nother\n```\n",
     "is not docs/benchmarks.md as it stands"),
    ("a cpp block without main", GOOD + "\n```cpp\nint x = 1;\n```\n", "a whole program, with main"),
    ("a README over 250 lines", GOOD + "\nline\n" * 250, "more than 250 lines"),
]


def make_tree(folder, readme):
    os.makedirs(os.path.join(folder, "docs"))
    os.makedirs(os.path.join(folder, "scripts"))
    for name, text in (("README.md", readme), ("docs/benchmarks.md", BENCHMARKS),
                       ("scripts/run-sample.sh", RUN_SAMPLE), (".gitignore", "/build*/\n*.log\n")):
        with open(os.path.join(folder, name), "w") as out:
            out.write(text)


def main():
    failures = 0
    for name, readme, expected in CASES:
        with tempfile.TemporaryDirectory() as folder:
            make_tree(folder, readme)
            done = subprocess.run([sys.executable, CHECKER, folder], capture_output=True, text=True)
            said = done.stdout + done.stderr
            if expected is None:
                good = done.returncode == 0 and "documents ok" in said
            else:
                good = done.returncode == 1 and expected in said
            if not good:
                failures += 1
                print(f"FAIL {name}: exit status {done.returncode}, wanted "
                      f"{'a pass' if expected is None else repr(expected)}\n{said}")
    print(f"{failures} failed" if failures else "docs checker ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
