#!/usr/bin/env bash
# Runs qel-perf as a user would: inputs from files and standard input, its
# exit status, its messages and its outputs' failures.
#   QelPerfToolTest.sh TOOL
set -uo pipefail
tool=$1
# A cross build's tool runs through its emulator.
read -r -a emulator <<<"${QEL_TEST_EMULATOR:-}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0

check() {
    if eval "$2"; then
        passes=$((passes + 1))
    else
        echo "FAIL $1"
        echo "  stdout: $(cat "$work/out" 2>/dev/null)"
        echo "  stderr: $(cat "$work/err" 2>/dev/null)"
        failures=$((failures + 1))
    fi
}

# run ARGS...: sets rc, with stdout in $work/out and stderr in $work/err
run() {
    "${emulator[@]}" "$tool" "$@" >"$work/out" 2>"$work/err"
    rc=$?
}

p='I D002BB0/QEL: [PerfPointData.cpp]:AddRecord<75>: 1-0'
d='12-22 18:00:00.123  1234  1250 I C02bb0/QEL: [PerfPointData.cpp]:AddRecord<80>: 1-0'
cat >"$work/a.log" <<LOG
$d start record: isp,frame start,time:100
$d end record: isp,frame end,time:150
other program output
$p end record: isp,frame end,ti
$p end record: isp,frame end
LOG

run "$work/a.log"
check "summary" '[ $rc = 0 ] && grep -qE "^  isp.frame +1 +50 +50 +50 +50 +50 +50.0 +50 +0 +0$" "$work/out"'
check "process of a device line" '[ "$(grep -c "^perf pointer" "$work/out")" = 1 ] && grep -qxF "perf pointer 1-0 pid 1234 \"\": 0 calls, from trace lines" "$work/out"'
check "skipped report" 'grep -qxF "qel-perf: skipped 2 lines that do not parse; first one: $work/a.log:4: $p end record: isp,frame end,ti" "$work/err"'

run <"$work/a.log"
check "standard input" '[ $rc = 0 ] && grep -q "isp.frame" "$work/out" && grep -q "first one: stdin:4: " "$work/err"'
run --json - <"$work/a.log"
check "json" '[ $rc = 0 ] && grep -q "\"p99\" : 50" "$work/out" && grep -q "\"pid\" : 1234" "$work/out" && grep -q "\"skippedLines\" : 2" "$work/out"'

run </dev/null
check "empty input" '[ $rc = 0 ] && [ "$(cat "$work/out")" = "no perf lines in the input" ] && [ ! -s "$work/err" ]'

run --compare "$work/a.log" "$work/a.log"
check "compare" '[ $rc = 0 ] && grep -q "isp.frame: count 1 -> 1 (+0, +0.0%), p50 50 -> 50 (+0, +0.0%)" "$work/out"'

run --trace "$work/t.json" "$work/a.log"
check "trace" '[ $rc = 0 ] && grep -q "\"ph\":\"X\"" "$work/t.json"'

run --help
check "help" '[ $rc = 0 ] && grep -q "^usage: qel-perf" "$work/out" && grep -q "nearest-rank" "$work/out"'

for args in "-x" "--trace" "--compare" "--jsn $work/a.log"; do
    # shellcheck disable=SC2086
    run $args
    check "usage error: $args" '[ $rc = 2 ] && [ ! -s "$work/out" ] && [ "$(wc -l <"$work/err")" = 1 ] && grep -q "; see --help$" "$work/err"'
done

# The worker threads change nothing in what is found.
run --json "$work/a.log"
cp "$work/out" "$work/threaded.json"
QEL_PERF_THREADS=0 run --json "$work/a.log"
check "one thread" '[ $rc = 0 ] && cmp -s "$work/out" "$work/threaded.json"'
# Under an emulator, threads hang: the default of 3 is left untried there.
if [ ${#emulator[@]} -eq 0 ]; then
    QEL_PERF_THREADS= run --json "$work/a.log"
    check "empty QEL_PERF_THREADS is the default" '[ $rc = 0 ] && cmp -s "$work/out" "$work/threaded.json"'
fi
for threads in "x" "-1" "65" "3x"; do
    QEL_PERF_THREADS=$threads run "$work/a.log"
    check "QEL_PERF_THREADS=$threads" '[ $rc = 2 ] && [ ! -s "$work/out" ] && grep -q "QEL_PERF_THREADS" "$work/err"'
done

run "$work/none.log"
check "missing input" '[ $rc = 1 ] && grep -q "none.log: cannot open: No such file" "$work/err"'
run --compare "$work/none.log" "$work/a.log"
check "missing base" '[ $rc = 1 ] && grep -q "none.log: cannot open" "$work/err"'
run "$work"
check "directory as input" '[ $rc = 1 ] && grep -q "cannot read" "$work/err"'
"${emulator[@]}" "$tool" "$work/a.log" >/dev/full 2>"$work/err"
rc=$?
check "full output" '[ $rc = 1 ] && grep -q "cannot write the output" "$work/err"'
run --trace /dev/full "$work/a.log"
check "full trace" '[ $rc = 1 ] && grep -q "cannot write the trace" "$work/err"'
run --trace "$work/no/such/dir/t.json" "$work/a.log"
check "trace in a missing directory" '[ $rc = 1 ] && grep -q "cannot write the trace" "$work/err"'

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
