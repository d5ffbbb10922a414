#!/usr/bin/env bash
# Opens reports written by qel-perf --html in headless Chromium (Debian's,
# driven by playwright-core) and checks them against --json of the same
# captures (HtmlReportCheck.js): the demo capture with names that hold
# markup and bytes that are not UTF-8, a comparison with --max-increase
# (exit status 3 as --compare), and a large generated capture. Also the
# failures that must leave no file: empty input, and an unwritable place.
#   HtmlReportBrowserTest.sh QEL_PERF DEMO GENERATOR WORK_DIR [SCREENSHOT.png]
#   HtmlReportBrowserTest.sh --time PAGE.html WORK_DIR
# DEMO is a program whose standard error is a capture; GENERATOR is the
# benchmarks' qel_perf_generate ('-' leaves the large capture out, which
# fails under CI=true). WORK_DIR keeps the installed driver between runs.
# --time prints the seconds from the start of loading PAGE.html to its
# first frame drawn after load, as JSON (for the benchmark).
# Chromium is the one on PATH, or QEL_CHROMIUM. Under CI=true a browser
# that cannot be had fails the test; elsewhere it is skipped.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
playwright_version=1.64.1
large_lines=${QEL_HTML_TEST_LINES:-2000000}

unavailable() {
    if [ "${CI:-}" = true ]; then
        echo "FAIL $1"
        exit 1
    fi
    echo "SKIP $1"
    exit 0
}

# Sets `chromium` and `driver_dir`, installing what is missing.
setup_browser() {
    local workdir=$1
    if [ -z "${QEL_CHROMIUM:-}" ] && ! command -v chromium >/dev/null; then
        bash "$root/scripts/install-deps.sh" chromium || unavailable "Chromium cannot be installed"
    fi
    chromium=${QEL_CHROMIUM:-$(command -v chromium || true)}
    [ -n "$chromium" ] && [ -x "$chromium" ] || unavailable "no chromium on PATH (or QEL_CHROMIUM)"
    # Debian's npm comes with nodejs; a node from elsewhere brings its own npm.
    if ! command -v npm >/dev/null; then
        bash "$root/scripts/install-deps.sh" nodejs npm || unavailable "Node.js and npm cannot be installed"
    fi
    mkdir -p "$workdir"
    driver_dir=$(realpath "$workdir")/playwright
    local installed
    installed=$(grep -o '"version": *"[^"]*"' "$driver_dir/node_modules/playwright-core/package.json" 2>/dev/null || true)
    if [ "$installed" != "\"version\": \"$playwright_version\"" ]; then
        rm -rf "$driver_dir"
        mkdir -p "$driver_dir"
        npm install --prefix "$driver_dir" --no-audit --no-fund --silent "playwright-core@$playwright_version" ||
            unavailable "playwright-core cannot be installed"
    fi
}

check_page() {
    NODE_PATH=$driver_dir/node_modules node "$here/HtmlReportCheck.js" "$chromium" "$(mktemp -d "$run/profile.XXXXXX")" "$@"
}

if [ "${1:-}" = --time ]; then
    [ $# -eq 3 ] || { echo "usage: HtmlReportBrowserTest.sh --time PAGE.html WORK_DIR" >&2; exit 2; }
    run=$(mktemp -d)
    trap 'rm -rf "$run"' EXIT
    setup_browser "$3" >&2
    check_page "$2" --time
    exit
fi

if [ $# -lt 4 ]; then
    echo "usage: HtmlReportBrowserTest.sh QEL_PERF DEMO GENERATOR WORK_DIR [SCREENSHOT.png]" >&2
    exit 2
fi
tool=$(realpath "$1")
demo=$(realpath "$2")
generator=$3
workdir=$4
screenshot=${5:-}
run=$(mktemp -d)
trap 'rm -rf "$run"' EXIT
setup_browser "$workdir"

failures=0
fail() {
    echo "FAIL $1"
    failures=$((failures + 1))
}

# The demo capture, with a pointer whose description and key hold markup,
# quotes, the end of a script and bytes that are not UTF-8.
"$demo" 6 2>"$run/demo.log"
"$demo" 6 2>"$run/base.log"
hostile_key=$'<b>x</b>&amp;"\'</script><script>alert(1)</script>\xff'
hostile_desc=$'</title><svg onload=alert(2)>\xfe\xfe('
{
    cat "$run/demo.log"
    printf 'I D002BB0/QEL: [PerfPointerBase.cpp]:FinishOneCall<60>: scheduler{7},start time{1}, ,%s\n' "$hostile_desc"
    for i in 1 2 3; do
        printf 'I D002BB0/QEL: [PerfPointData.cpp]:AddRecord<75>: 7-1 start record: mod,%s start,time:17000000000%05d\n' \
            "$hostile_key" "$((i * 100))"
        printf 'I D002BB0/QEL: [PerfPointData.cpp]:AddRecord<75>: 7-1 end record: mod,%s end,time:17000000000%05d\n' \
            "$hostile_key" "$((i * 100 + 40 + i))"
    done
} >"$run/capture.log"
# The names as a page decodes them: each invalid byte one U+FFFD.
shown_key=$'mod.<b>x</b>&amp;"\'</script><script>alert(1)</script>\xef\xbf\xbd'
shown_desc=$'</title><svg onload=alert(2)>\xef\xbf\xbd\xef\xbf\xbd('

(cd "$run" && "$tool" --json capture.log >capture.json && "$tool" --html capture.html capture.log >summary.txt) ||
    fail "qel-perf --html on the demo capture"
check_page "$run/capture.html" "$run/capture.json" --name "$shown_key" --name "$shown_desc" ||
    failures=$((failures + 1))
# --html - writes the same page to standard output, and no summary.
(cd "$run" && "$tool" --html - capture.log >stdout.html) || fail "qel-perf --html -"
cmp -s "$run/stdout.html" "$run/capture.html" || fail "--html - wrote another page than --html FILE"
# The summary beside a report is the summary alone.
(cd "$run" && "$tool" capture.log >plain.txt)
cmp -s "$run/plain.txt" "$run/summary.txt" || fail "--html FILE changed the summary"

# A comparison over the limit: exit 3, as --compare.
set +e
(cd "$run" && "$tool" --json --compare base.log --max-increase 0 demo.log >compare.json 2>/dev/null)
json_status=$?
(cd "$run" && "$tool" --html compare.html --compare base.log --max-increase 0 demo.log >/dev/null 2>&1)
html_status=$?
set -e
[ "$json_status" = "$html_status" ] || fail "--html --compare exits $html_status, --json --compare $json_status"
[ "$html_status" = 3 ] || echo "note: no key of the demo run grew (exit $html_status)"
check_page "$run/compare.html" "$run/compare.json" || failures=$((failures + 1))
grep -q 'class="over"' "$run/compare.html" || [ "$html_status" != 3 ] || fail "no key marked over the limit"

# A longer run of the demo, as a user sees it (the screenshot).
"$demo" 120 2>"$run/long.log"
(cd "$run" && "$tool" --json long.log >long.json && "$tool" --html long.html long.log >/dev/null) ||
    fail "qel-perf --html on a longer demo run"
check_page "$run/long.html" "$run/long.json" ${screenshot:+--screenshot "$run/shot.png"} || failures=$((failures + 1))

# A large generated capture: the page stays bounded, every chart drawn.
if [ "$generator" != - ] && [ -x "$generator" ]; then
    "$generator" --lines "$large_lines" >"$run/large.log" 2>/dev/null
    (cd "$run" && "$tool" --json large.log >large.json && "$tool" --html large.html large.log >/dev/null) ||
        fail "qel-perf --html on the large capture"
    echo "large capture: $(wc -c <"$run/large.log") bytes of log, $(wc -c <"$run/large.html") bytes of report"
    check_page "$run/large.html" "$run/large.json" || failures=$((failures + 1))
    rm -f "$run/large.log"
elif [ "${CI:-}" = true ]; then
    fail "no generator for the large capture: $generator"
else
    echo "SKIP the large capture: no generator"
fi

# Failures leave no file, not even a part of one.
set +e
(cd "$run" && "$tool" --html empty.html /dev/null >/dev/null 2>&1)
status=$?
set -e
[ "$status" = 1 ] || fail "empty input: exit $status"
[ ! -e "$run/empty.html" ] || fail "empty input left a report"
mkdir "$run/locked"
cp "$run/capture.html" "$run/locked/kept.html"
chmod a-w "$run/locked"
if [ "$(id -u)" -ne 0 ]; then
    set +e
    "$tool" --html "$run/locked/kept.html" "$run/capture.log" >/dev/null 2>"$run/locked.err"
    status=$?
    set -e
    [ "$status" = 1 ] || fail "an unwritable folder: exit $status"
    cmp -s "$run/locked/kept.html" "$run/capture.html" || fail "a failed write changed the report there"
fi
chmod u+w "$run/locked"
leftover=$(find "$run" -name '*.tmp-*' | head -1)
[ -z "$leftover" ] || fail "left behind $leftover"

if [ "$failures" != 0 ]; then
    exit 1
fi
if [ -n "$screenshot" ]; then
    cp "$run/shot.png" "$screenshot"
    echo "screenshot: $screenshot"
fi
echo "html report ok"
