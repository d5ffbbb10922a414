#!/usr/bin/env bash
# Opens a timeline written by qel-perf in a real viewer: speedscope's
# bundled page in headless Chromium. Checks that the page shows the trace's
# process and track names and no import error, and saves a screenshot.
#   TraceViewerTest.sh QEL_PERF DEMO WORK_DIR [SCREENSHOT.png]
# DEMO is a program whose standard error is a capture; WORK_DIR keeps the
# installed viewer between runs.
set -euo pipefail
if [ $# -lt 3 ]; then
    echo "usage: TraceViewerTest.sh QEL_PERF DEMO WORK_DIR [SCREENSHOT.png]" >&2
    exit 2
fi
tool=$(realpath "$1")
demo=$(realpath "$2")
workdir=$3
screenshot=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
speedscope_version=1.25.0

bash "$root/scripts/install-deps.sh" chromium
# Debian's npm comes with nodejs; a node from elsewhere brings its own npm.
if ! command -v npm >/dev/null; then
    bash "$root/scripts/install-deps.sh" nodejs npm
fi

mkdir -p "$workdir"
workdir=$(realpath "$workdir")
viewer=$workdir/speedscope
installed=$(cat "$viewer/node_modules/speedscope/package.json" 2>/dev/null | grep -o '"version": *"[^"]*"' || true)
if [ "$installed" != "\"version\": \"$speedscope_version\"" ]; then
    rm -rf "$viewer"
    mkdir -p "$viewer"
    npm install --prefix "$viewer" --no-audit --no-fund --silent "speedscope@$speedscope_version"
fi
index=$viewer/node_modules/speedscope/dist/release/index.html
[ -f "$index" ] || { echo "speedscope page missing: $index"; exit 1; }

run=$(mktemp -d)
trap 'rm -rf "$run"' EXIT
"$demo" 6 2>"$run/capture.log"
# From its folder, so the timeline names the file as a user gives it.
(cd "$run" && "$tool" --trace trace.json capture.log >summary.txt)

# speedscope loads the profile through a script it adds to its page. It
# reports a failed import with an alert, which a headless browser would wait
# on for ever: the script turns an alert into a mark on the page instead.
{
    echo 'window.alert = (message) => document.body.setAttribute("data-import-error", String(message));'
    printf 'speedscope.loadFileFromBase64("qel-perf-trace.json", "%s");\n' "$(base64 -w0 "$run/trace.json")"
} >"$run/profile.js"
url="file://$index#localProfilePath=${run#/}/profile.js"

browser=(timeout 120 chromium --headless --disable-gpu --no-first-run --disable-background-networking
    --disable-component-update --disable-sync "--user-data-dir=$run/profile"
    --allow-file-access-from-files --virtual-time-budget=10000 --window-size=1280,400)
if [ "$(id -u)" -eq 0 ]; then
    browser+=(--no-sandbox)
fi

if ! "${browser[@]}" --dump-dom "$url" >"$run/dom.html" 2>"$run/browser.log"; then
    echo "FAIL the viewer did not finish loading the trace"
    tail -20 "$run/browser.log"
    exit 1
fi

failures=0
expect_shown() {
    if grep -qF -- "$1" "$run/dom.html"; then
        echo "shown: $1"
    else
        echo "FAIL not shown: $1"
        failures=$((failures + 1))
    fi
}
page_text() {
    sed 's/<[^>]*>/\n/g' "$run/dom.html"
}
if grep -qF "data-import-error" "$run/dom.html"; then
    echo "FAIL import error: $(grep -o 'data-import-error="[^"]*"' "$run/dom.html")"
    failures=$((failures + 1))
fi
for error in "went wrong" "Unrecognized" "Failed" "Could not"; do
    if page_text | grep -qiF -- "$error"; then
        echo "FAIL the page shows: $error"
        failures=$((failures + 1))
    fi
done
# The page lists a profile per track with spans, named "PROCESS (pid N),
# TRACK (tid M)" from the trace's metadata.
mapfile -t names < <(node -e '
    const events = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).traceEvents;
    const processes = {}, tracks = {}, spans = new Set();
    for (const e of events) {
        if (e.ph === "M" && e.name === "process_name") processes[e.pid] = e.args.name;
        if (e.ph === "M" && e.name === "thread_name") tracks[e.pid + "/" + e.tid] = e.args.name;
        if (e.ph === "X") spans.add(e.pid + "/" + e.tid);
    }
    for (const track of spans) {
        const [pid, tid] = track.split("/");
        console.log(`${processes[pid]} (pid ${pid}), ${tracks[track]} (tid ${tid})`);
    }' "$run/trace.json" || true)
if [ "${#names[@]}" -lt 5 ]; then
    echo "FAIL the trace has ${#names[@]} tracks with spans"
    failures=$((failures + 1))
fi
for name in "${names[@]}"; do
    expect_shown "$name"
done
if [ "$failures" != 0 ]; then
    echo "--- page text"
    sed 's/<[^>]*>/ /g' "$run/dom.html" | tr -s ' \n' | head -c 2000
    echo
    echo "--- browser log"
    tail -20 "$run/browser.log"
    exit 1
fi

if [ -n "$screenshot" ]; then
    "${browser[@]}" "--screenshot=$run/shot.png" "$url" >/dev/null 2>>"$run/browser.log"
    cp "$run/shot.png" "$screenshot"
    echo "screenshot: $screenshot"
fi
echo "trace viewer ok"
