#!/usr/bin/env bash
# qel-perf --follow as a user runs it: in a real terminal (tmux) on a log
# another process keeps appending to, the table redrawn with the new counts
# and Ctrl-C giving the final summary; on a pipe to its end; and on a file
# that is truncated and rotated by rename while it is followed, or not made
# yet; and on lines too long to hold.
#   FollowTest.sh TOOL
set -uo pipefail
tool=$1
read -r -a emulator <<<"${QEL_TEST_EMULATOR:-}"
work=$(mktemp -d)
tmux_socket="$work/tmux.sock"
appender=
cleanup() {
    [ -n "$appender" ] && kill "$appender" 2>/dev/null
    tmux -S "$tmux_socket" kill-server 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
passes=0

check() {
    if eval "$2"; then
        passes=$((passes + 1))
    else
        echo "FAIL $1"
        [ -n "${3:-}" ] && echo "  $(cat "$3" 2>/dev/null)"
        failures=$((failures + 1))
    fi
}

# spans FIRST COUNT: COUNT START/END pairs of isp.frame (and a NORMAL point
# every tenth), durations 100 + i % 50, host trace lines.
spans() {
    awk -v first="$1" -v count="$2" 'BEGIN {
        p = "I D002BB0/QEL: [PerfPointData.cpp]:AddRecord<75>: 1-0 ";
        for (i = first; i < first + count; ++i) {
            t = 1000000 + i * 1000;
            print p "start record: isp,frame start,time:" t;
            print p "end record: isp,frame end,time:" t + 100 + i % 50;
            if (i % 10 == 0) print p "normal record: sensor,vsync,time:" t + 1;
        }
    }'
}

# wait_for FILE PATTERN: up to 20 s for an extended regular expression.
wait_for() {
    for _ in $(seq 200); do
        grep -qE "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# --- A pipe: a block per interval, the final summary at the end of input.
{
    spans 0 300
    sleep 0.6
    spans 300 200
} | "${emulator[@]}" "$tool" --follow --interval 0.2 >"$work/pipe.out" 2>"$work/pipe.err"
rc=$?
check "pipe: exit 0 at the end of input" '[ $rc = 0 ] && [ ! -s "$work/pipe.err" ]' "$work/pipe.err"
check "pipe: blocks per interval" '[ "$(grep -c "^--- qel-perf --follow stdin: " "$work/pipe.out")" -ge 2 ] &&
    grep -qE "^  isp.frame \(1-0\) +300 " "$work/pipe.out" && grep -q "whole run, then the last 0.2 s" "$work/pipe.out"' "$work/pipe.out"
check "pipe: final summary" 'grep -q "^--- final summary of stdin" "$work/pipe.out" &&
    grep -qE "^  isp.frame +500 +100 +124 +144 +149 +149 " "$work/pipe.out" &&
    grep -qE "^  sensor.vsync +0 .* 50 +0$" "$work/pipe.out"' "$work/pipe.out"

# A perf line that ends the input without its newline was cut while it was
# written: counted as damaged, not read.
{
    spans 0 10
    printf '%s' "I D002BB0/QEL: [PerfPointData.cpp]:AddRecord<75>: 1-0 end record: isp,frame end,time:1000123"
} | "${emulator[@]}" "$tool" --follow >"$work/cut.out" 2>"$work/cut.err"
check "pipe: a cut last line is skipped" '[ $? = 0 ] && grep -qE "^  isp.frame +10 " "$work/cut.out" &&
    grep -q "skipped 1 damaged perf line, not read; first one: stdin:22: " "$work/cut.err"' "$work/cut.err"

# --- A file truncated and then rotated by rename while it is followed; the
# exact counts show nothing was lost or read twice.
log="$work/rotating.log"
spans 0 400 >"$log"
"${emulator[@]}" "$tool" --follow --interval 0.1 "$log" >"$work/file.out" 2>"$work/file.err" &
follower=$!
check "file: read from its start" 'wait_for "$work/file.out" "^  isp.frame \(1-0\) +400 "' "$work/file.out"
spans 400 30 >"$log" # truncated, then written anew: shorter than before
check "file: read again after truncation" 'wait_for "$work/file.out" "^  isp.frame \(1-0\) +430 "' "$work/file.out"
mv "$log" "$log.1"
spans 430 20 >>"$log.1" # the old file's last lines, then a new file under the name
spans 450 70 >"$log"
check "file: the old file to its end, then the new one" 'wait_for "$work/file.out" "^  isp.frame \(1-0\) +520 "' "$work/file.out"
kill -INT "$follower"
wait "$follower"
rc=$?
check "file: SIGINT gives the final summary, exit 0" '[ $rc = 0 ] && grep -q "^--- final summary of $log" "$work/file.out" &&
    grep -qE "^  isp.frame +520 " "$work/file.out"' "$work/file.out"

# --- A real terminal: tmux runs the view on a log another process appends to.
log="$work/app.log"
: >"$log"
(
    i=0
    while :; do
        spans "$i" 20 >>"$log"
        i=$((i + 20))
        sleep 0.1
    done
) &
appender=$!
command=$(printf '%q ' "${emulator[@]}" "$tool" --follow --interval 0.3 "$log")
tmux -S "$tmux_socket" new-session -d -s follow -x 100 -y 20 \
    "$command; echo exit=\$? >$(printf '%q' "$work/status"); sleep 60"
screen() {
    tmux -S "$tmux_socket" capture-pane -p -t follow >"$work/screen"
}
count_now() {
    screen
    sed -nE 's/^isp\.frame \(1-0\) +([0-9]+) .*/\1/p' "$work/screen" | head -1
}
first=
for _ in $(seq 100); do
    first=$(count_now)
    [ -n "$first" ] && break
    sleep 0.2
done
check "terminal: the table" '[ -n "$first" ] && grep -q "whole run" "$work/screen" && grep -q "last 0.3 s" "$work/screen" &&
    grep -qE "^key \(pointer\) +count +p50 +p90 +p99 +max \| +count +p50 +p90 +p99 +max" "$work/screen" &&
    [ "$(awk "length > 100" "$work/screen" | wc -l)" = 0 ]' "$work/screen"
sleep 1.5
second=$(count_now)
check "terminal: redrawn with the new counts" '[ -n "$second" ] && [ "$second" -gt "${first:-0}" ] &&
    [ "$(grep -c "^isp.frame (1-0)" "$work/screen")" = 1 ]' "$work/screen"
kill "$appender"
wait "$appender" 2>/dev/null
appender=
tmux -S "$tmux_socket" send-keys -t follow C-c
check "terminal: Ctrl-C gives the final summary" 'wait_for "$work/status" "exit=0" && screen &&
    grep -q "^final summary of $log" "$work/screen" && grep -q "^perf pointer 1-0 \"\": 0 calls, from trace lines" "$work/screen" &&
    grep -qE "^  isp.frame +[0-9]+ +100 " "$work/screen"' "$work/screen"

# --- A file truncated and grown again past the offset read, between two
# looks: its first bytes tell it, and it is read again from its start.
log="$work/regrown.log"
spans 0 1000 >"$log"
"${emulator[@]}" "$tool" --follow --interval 0.1 "$log" >"$work/regrown.out" 2>"$work/regrown.err" &
follower=$!
check "regrown: read from its start" 'wait_for "$work/regrown.out" "^  isp.frame \(1-0\) +1000 "' "$work/regrown.out"
spans 5000 2000 >"$work/regrown.new"
cp "$work/regrown.new" "$log" # truncated and written in one go, twice as long
check "regrown: told truncated and read again" 'wait_for "$work/regrown.out" "^  isp.frame \(1-0\) +3000 "' "$work/regrown.out"
kill -INT "$follower"
wait "$follower"
rc=$?
check "regrown: said once on stderr, exact counts" '[ $rc = 0 ] && [ "$(cat "$work/regrown.err")" = "qel-perf: $log: file truncated; reading it again from its start" ] &&
    grep -qE "^  isp.frame +3000 " "$work/regrown.out" && grep -q "; file truncated 1 time, read again from its start" "$work/regrown.out"' "$work/regrown.err"

# --- A file not made yet is waited for, as tail -F waits, said once.
log="$work/late.log"
"${emulator[@]}" "$tool" --follow --interval 0.1 "$log" >"$work/late.out" 2>"$work/late.err" &
follower=$!
check "late: waiting for the file" 'wait_for "$work/late.out" "^--- qel-perf --follow $log: .*; waiting for the file to be made$"' "$work/late.out"
spans 0 30 >"$log"
check "late: followed once made" 'wait_for "$work/late.out" "^  isp.frame \(1-0\) +30 "' "$work/late.out"
kill -INT "$follower"
wait "$follower"
rc=$?
check "late: said once, final summary" '[ $rc = 0 ] && [ "$(cat "$work/late.err")" = "qel-perf: $log: does not exist yet; waiting for it to be made" ] &&
    grep -qE "^  isp.frame +30 " "$work/late.out"' "$work/late.err"
# Stopped before it is made: nothing read, no perf lines, as every mode says.
"${emulator[@]}" "$tool" --follow --interval 0.1 "$work/never.log" >"$work/out" 2>"$work/err" &
follower=$!
wait_for "$work/err" "waiting for it to be made"
kill -INT "$follower"
wait "$follower"
rc=$?
check "never made: exit 1, no perf lines" '[ $rc = 1 ] && [ "$(wc -l <"$work/err")" = 2 ] && grep -q "^qel-perf: no perf lines in the input: " "$work/err"' "$work/err"

# --- Lines over 1 MiB are let go unread, and said: a statistics table's
# header with a description of 2 MiB, and a key of 1.5 MiB (10 lines).
awk 'BEGIN {
    for (desc = "d"; length(desc) < 2097152;) desc = desc desc;
    name = substr(desc, 1, 1572864);
    p = "I D002BB0/QEL: [PerfPointData.cpp]:AddRecord<75>: 1-0 ";
    print "I D002BB0/QEL: [PerfPointerBase.cpp]:PrintStatInfo<70>: PPId{2},start time{9}, desc:," desc ", callCount:3";
    print "I D002BB0/QEL: [PerfPointData.cpp]:PrintStatInfo<50>: scheduler{2}, isp.stat                  callCount: 3     total: 6256  max: 2100  ave: 2085 ";
    for (i = 0; i < 5; ++i) {
        print p "start record: isp," name " start,time:" 1000000 + i * 1000;
        print p "end record: isp," name " end,time:" 1000100 + i * 1000;
    }
    print "other program output " desc;
}' >"$work/long.log"
spans 0 10 >>"$work/long.log"
{
    cat "$work/long.log"
    sleep 0.5
} | "${emulator[@]}" "$tool" --follow --interval 0.1 >"$work/long.out" 2>"$work/long.err"
check "long lines: let go and counted" '[ $? = 0 ] && [ ! -s "$work/long.err" ] && grep -qE "^  isp.frame +10 " "$work/long.out" &&
    grep -qE "^  isp.stat +3 " "$work/long.out" &&
    grep -q "^  11 perf lines longer than 1048576 bytes, let go unread" "$work/long.out" &&
    grep -q "left out to bound memory: 11 perf lines over 1 MiB$" "$work/long.out"' "$work/long.out"
"${emulator[@]}" "$tool" --follow "$work" >"$work/out" 2>"$work/err"
check "directory" '[ $? = 1 ] && [ ! -s "$work/out" ] && grep -q "cannot read: Is a directory" "$work/err"' "$work/err"
for args in "--interval 1" "--follow --interval 0" "--follow --interval x" "--follow --interval" "--follow a.log b.log" "--follow --json"; do
    # shellcheck disable=SC2086
    "${emulator[@]}" "$tool" $args </dev/null >"$work/out" 2>"$work/err"
    check "usage error: $args" '[ $? = 2 ] && [ ! -s "$work/out" ] && grep -q "; see --help$" "$work/err"' "$work/err"
done

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
