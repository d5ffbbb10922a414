#!/usr/bin/env bash
# Runs qel-perf as a user would: inputs from files and standard input, its
# exit status, its messages and its outputs' failures.
#   QelPerfToolTest.sh TOOL
set -uo pipefail
tool=$(realpath "$1")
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
check "process of a device line" '[ "$(grep -c "^perf pointer" "$work/out")" = 1 ] && grep -qxF "perf pointer 1-0 pid 1234 \"\": 0 calls, from trace lines, in $work/a.log" "$work/out"'
check "skipped report" 'grep -qxF "qel-perf: skipped 2 damaged perf lines, not read; first one: $work/a.log:4: $p end record: isp,frame end,ti (not as the library writes it)" "$work/err"'

run <"$work/a.log"
check "standard input" '[ $rc = 0 ] && grep -q "isp.frame" "$work/out" && grep -q "first one: stdin:4: " "$work/err"'
run --json - <"$work/a.log"
check "json" '[ $rc = 0 ] && grep -q "\"p99\" : 50" "$work/out" && grep -q "\"pid\" : 1234" "$work/out" && grep -q "\"skippedLines\" : 2" "$work/out"'

# What makes the library write perf lines is named when there are none.
printf 'other program output\n' >"$work/other.log"
# Every mode says so alike, exits 1 and writes nothing: no capture in the
# database (one with a capture is left as it was, byte for byte), no CSV
# file, no timeline, no summary. The
# tables say on stdout that the LOG gave no capture.
head -2 "$work/a.log" >"$work/clean.log"
run --sqlite "$work/kept.db" "$work/clean.log"
cp "$work/kept.db" "$work/kept.db.before"
no_perf_lines='^qel-perf: no perf lines in the input: .*debug.qel level 2.*perfTrace'
for mode in "" "--json" "--trace $work/none.json" "--compare $work/clean.log" "--sqlite $work/kept.db" "--sqlite $work/new.db" "--csv $work/none.csv" "--follow"; do
    for input in /dev/null "$work/other.log"; do
        rm -rf "$work/none.json" "$work/new.db" "$work/none.csv"
        # shellcheck disable=SC2086
        run $mode <"$input"
        case $mode in
        --sqlite* | --csv*) written="${mode#* }: no capture from stdin: no perf lines" ;;
        *) written= ;;
        esac
        check "no perf lines in $input, ${mode:-summary}" '[ $rc = 1 ] && [ "$(cat "$work/out")" = "$written" ] && [ "$(wc -l <"$work/err")" = 1 ] && grep -q "$no_perf_lines" "$work/err" &&
            [ ! -e "$work/none.json" ] && cmp -s "$work/kept.db" "$work/kept.db.before" &&
            if [ -d "$work/none.csv" ]; then [ -z "$(ls -A "$work/none.csv")" ]; fi'
    done
done
# A LOG without perf lines beside one with them: one of the capture's files.
run --csv "$work/two.csv" "$work/other.log" "$work/a.log"
check "--csv: a LOG without perf lines among others" '[ $rc = 0 ] && grep -qF "$work/two.csv: capture 1 from $work/other.log, $work/a.log: 1 pointers" "$work/out" && [ "$(wc -l <"$work/two.csv/captures.csv")" = 2 ] && [ "$(wc -l <"$work/two.csv/capture_files.csv")" = 3 ]'

# A last line cut inside the library's label, before the prefix that names
# a perf line, may have been one: skipped in every mode, and the tables
# count it.
{
    cat "$work/a.log"
    printf 'I D002BB0/'
} >"$work/cut.log"
for mode in "" "--json" "--sqlite $work/cut.db" "--csv $work/cut.csv" "--follow"; do
    # shellcheck disable=SC2086
    run $mode <"$work/cut.log"
    check "a last line cut inside the label, ${mode:-summary}" '[ $rc = 0 ] && grep -qxF "qel-perf: skipped 3 damaged perf lines, not read; first one: stdin:4: $p end record: isp,frame end,ti (not as the library writes it)" "$work/err"'
done
check "a last line cut inside the label, counted in --json and the tables" 'run --json <"$work/cut.log"; grep -q "\"skippedLines\" : 3" "$work/out" && grep -q ",stdin,.*,3.$" "$work/cut.csv/captures.csv"'
printf 'I D002B' >"$work/cut-domain.log"
run <"$work/cut-domain.log"
check "a last line cut before its label names the library is another program's" '[ $rc = 1 ] && grep -q "$no_perf_lines" "$work/err" && ! grep -q skipped "$work/err"'
stat='I D002BB0/QEL: [PerfPointData.cpp]:PrintStatInfo<50>: scheduler{1}, isp.frame                 callCount: 3     total: 6256  max: 2100  ave: 2085 '
printf '%s\n' "$stat" >"$work/stat.log"
run --trace "$work/stat.json" "$work/stat.log"
check "no points for --trace" '[ $rc = 1 ] && [ ! -e "$work/stat.json" ] && grep -q "no points for the timeline: .*perfTrace" "$work/err" && grep -qE "^  isp.frame +3( +-){4} +2100 +2085 +6256 " "$work/out"'
run --json "$work/stat.log"
check "statistics mean in json" '[ $rc = 0 ] && grep -q "\"mean\" : 2085,$" "$work/out"'

# A terminal on standard input gets a hint, as the first line.
if command -v script >/dev/null; then
    timeout 60 script -qec "${emulator[*]} $tool" /dev/null </dev/null >"$work/out" 2>"$work/err"
    check "hint on a terminal" 'head -1 "$work/out" | grep -q "^qel-perf: reading a log from standard input (the terminal)"'
fi

run --compare "$work/a.log" "$work/a.log"
check "compare" '[ $rc = 0 ] && grep -q "isp.frame: count 1 -> 1 (+0, +0.0%), p50 50 -> 50 (+0, +0.0%)" "$work/out"'

run --trace "$work/t.json" "$work/a.log"
check "trace" '[ $rc = 0 ] && grep -q "\"ph\":\"X\"" "$work/t.json" && grep -q "\"pid\":1234," "$work/t.json"'
(cd "$work" && "${emulator[@]}" "$tool" --trace - "$work/a.log" >"$work/out" 2>"$work/err")
rc=$?
check "trace to standard output" '[ $rc = 0 ] && [ ! -e "$work/-" ] && cmp -s "$work/out" "$work/t.json"'

# Two runs of one program: host lines of each LOG are a process of their
# own; their pointers have the same ids and stay apart, each named by its
# file. Device lines of one process in two files join.
h='I D002BB0/QEL: [PerfPointData.cpp]:AddRecord<75>: 1-0'
header='I D002BB0/QEL: [PerfPointerBase.cpp]:FinishOneCall<60>: scheduler{1},start time{1766400000000000}, ,preview'
for run_name in base slow; do
    cost=$([ $run_name = base ] && echo 100 || echo 150)
    : >"$work/$run_name.log"
    for call in 1 2 3; do
        start=$((1766400000000000 + call * 1000))
        printf '%s\n' "$h start record: isp,frame start,time:$start" "$h end record: isp,frame end,time:$((start + cost))" "$header" >>"$work/$run_name.log"
    done
done
run "$work/base.log" "$work/slow.log"
check "two captures" '[ $rc = 0 ] && [ "$(grep -c "^perf pointer 1-0 \"preview\": 3 calls, from trace lines, in " "$work/out")" = 2 ] && grep -q "in $work/base.log$" "$work/out" && grep -q "in $work/slow.log$" "$work/out" && [ "$(grep -cE "^  isp.frame +3 " "$work/out")" = 2 ]'
printf '%s\n' "$d start record: isp,open start,time:1766400000000000" >"$work/rotated.log"
printf '%s\n' "$d end record: isp,open end,time:1766400000000070" >"$work/rotated.log.1"
run "$work/rotated.log" "$work/rotated.log.1"
check "a device process across files" '[ $rc = 0 ] && grep -qxF "perf pointer 1-0 pid 1234 \"\": 0 calls, from trace lines, in $work/rotated.log, $work/rotated.log.1" "$work/out" && grep -qE "^  isp.open +1 +70 " "$work/out"'

# --max-increase: p50, p99 and mean of isp.frame grew by 50%.
for case in "49:3" "50:0" "200:0" "0:3"; do
    run --compare "$work/base.log" --max-increase "${case%%:*}" "$work/slow.log"
    check "--max-increase ${case%%:*}" '[ $rc = ${case#*:} ] && grep -q "compared with" "$work/out" && if [ $rc = 3 ]; then [ "$(wc -l <"$work/err")" = 1 ] && grep -q "^qel-perf: increase above ${case%%:*}%: \"preview\" isp.frame: p50 100 -> 150 (+50, +50.0%), p99 100 -> 150 (+50, +50.0%), mean 100.0 -> 150.0 (+50.0, +50.0%)$" "$work/err"; else [ ! -s "$work/err" ]; fi'
done
run --compare "$work/slow.log" --max-increase 1 "$work/base.log"
check "--max-increase on a faster run" '[ $rc = 0 ] && [ ! -s "$work/err" ]'

run --help
check "help" '[ $rc = 0 ] && grep -q "^Usage: qel-perf" "$work/out" && grep -q "nearest-rank" "$work/out"'

for args in "-x" "--trace" "--compare" "--jsn $work/a.log" "--max-increase 5 $work/a.log" "--compare $work/a.log --max-increase" "--compare $work/a.log --max-increase -1 $work/a.log" "--compare $work/a.log --max-increase 5x $work/a.log" "--json --trace - $work/a.log"; do
    # shellcheck disable=SC2086
    run $args
    check "usage error: $args" '[ $rc = 2 ] && [ ! -s "$work/out" ] && [ "$(wc -l <"$work/err")" = 1 ] && grep -q "; see --help$" "$work/err"'
done

# An option given twice is refused, naming it, rather than the last one
# winning: nothing is read or written.
for case in "--html:--html $work/r1.html --html $work/r2.html" "--trace:--trace $work/t1.json --trace $work/t2.json" \
    "--sqlite:--sqlite $work/d1.db --sqlite $work/d2.db" "--csv:--csv $work/c1 --csv $work/c2" \
    "--compare:--compare $work/a.log --compare $work/base.log" \
    "--max-increase:--compare $work/a.log --max-increase 5 --max-increase 9" "--interval:--follow --interval 1 --interval 2" \
    "--clickhouse:--clickhouse http://127.0.0.1:1/ --clickhouse http://127.0.0.1:2/" \
    "--device:--clickhouse http://127.0.0.1:1/ --device a --device b" "--label:--clickhouse http://127.0.0.1:1/ --label a --label ''" \
    "--password-file:--clickhouse http://127.0.0.1:1/ --password-file p1 --password-file p2"; do
    # shellcheck disable=SC2086
    eval run ${case#*:} "$work/a.log"
    check "given twice: ${case%%:*}" '[ $rc = 2 ] && [ ! -s "$work/out" ] && [ "$(cat "$work/err")" = "qel-perf: ${case%%:*} given twice; see --help" ] &&
        [ -z "$(find "$work" -maxdepth 1 -name "[rtdc][12]*")" ]'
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

# A run whose stdout cannot be written fails and leaves its outputs as they
# were: the page is not replaced, no capture is stored (a script that runs
# it again stores it once), the CSV files stay.
echo old >"$work/kept.html"
run --csv "$work/full.csv" "$work/a.log"
cp -r "$work/full.csv" "$work/full.csv.before"
sqlite3 "$work/full.db" 'CREATE TABLE t(x);' && rm "$work/full.db"
for mode in "--html $work/kept.html" "--sqlite $work/full.db" "--csv $work/full.csv"; do
    # shellcheck disable=SC2086
    "${emulator[@]}" "$tool" $mode "$work/a.log" >/dev/full 2>"$work/err"
    rc=$?
    check "stdout full: $mode" '[ $rc = 1 ] && grep -q "cannot write the output" "$work/err" && [ "$(cat "$work/kept.html")" = old ] &&
        { [ ! -e "$work/full.db" ] || [ "$(sqlite3 "$work/full.db" "SELECT count(*) FROM sqlite_schema")" = 0 ]; } &&
        diff -r "$work/full.csv" "$work/full.csv.before" >/dev/null && [ -z "$(find "$work" -name "*.tmp-*")" ]'
done
run --html "$work/kept.html" "$work/a.log"
check "--html replaces the page once the summary is out" '[ $rc = 0 ] && grep -q "^<!DOCTYPE html>" "$work/kept.html" && grep -q "isp.frame" "$work/out"'

# Log text for people shows control characters as U+FFFD: an escape
# sequence in a key, a description or a file name never reaches the
# terminal (OSC 0 sets its title, CSI 2J clears it), nor does a NUL cut the
# damaged line's quote short. --json keeps the text, --csv its bytes.
esc=$(printf '\033]0;PWNED\007\033[2J')
e="$work/e$(printf '\033[31m').log"
{
    echo "$p start record: evil$esc,frame start,time:1798990312791684"
    echo "$p end record: evil$esc,frame end,time:1798990312791784"
    echo "I D002BB0/QEL: [PerfPointerBase.cpp]:PrintStatInfo<174>: PPId{1},start time{1798990312791679}, desc:,de$(printf '\033[31m')red, callCount:1"
    printf '%s end record: x\000y\n' "$p"
} >"$e"
fffd=$(printf '\357\277\275')
for mode in "" "--compare $e --max-increase 0" "--follow" "--sqlite $work/esc.db" "--csv $work/esc.csv"; do
    # shellcheck disable=SC2086
    if [ "$mode" = --follow ]; then run --follow <"$e"; else run $mode "$e"; fi
    check "no control characters to the terminal: ${mode:-summary}" '! LC_ALL=C grep -q "[[:cntrl:]]" <(tr -d "\n" <"$work/out"; tr -d "\n" <"$work/err") &&
        grep -q "(not as the library writes it)" "$work/err" && grep -qF "x${fffd}y" "$work/err" &&
        case $mode in --sqlite* | --csv*) grep -qF "${fffd}[31m.log" "$work/out" ;; *) grep -qF "evil${fffd}]0;PWNED${fffd}${fffd}[2J.frame" "$work/out" ;; esac'
done
run --json "$e"
check "--json keeps the control characters, escaped" '[ $rc = 0 ] && grep -qF "evil\u001b]0;PWNED\u0007\u001b[2J.frame" "$work/out"'
check "--csv keeps the bytes" 'grep -qF "evil$esc.frame" "$work/esc.csv/spans.csv"'

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
