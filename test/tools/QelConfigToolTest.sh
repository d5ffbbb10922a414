#!/usr/bin/env bash
# Runs qel-config on the sample and on small files, checking its output and
# exit status. The tool runs through QEL_TEST_EMULATOR when that is set.
#   QelConfigToolTest.sh TOOL SAMPLE_ROOT
set -uo pipefail
tool=$1
sample=$2
configs=$sample/chip_prod/etc/camera/qel/configs
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0
read -r -a emulator <<<"${QEL_TEST_EMULATOR:-}"

# expect NAME STATUS EXPECTED_STDOUT -- ARGS...
expect() {
    local name=$1 status=$2 expected=$3
    shift 4
    local out err rc
    out=$("${emulator[@]}" "$tool" "$@" 2>"$work/stderr")
    rc=$?
    err=$(cat "$work/stderr")
    if [ "$rc" != "$status" ] || [ "$out" != "$expected" ]; then
        echo "FAIL $name: status $rc (want $status)"
        echo "  stdout: $out"
        echo "  want:   $expected"
        echo "  stderr: $err"
        failures=$((failures + 1))
    else
        passes=$((passes + 1))
    fi
    LAST_STDERR=$err
}

# stderr_has NAME PATTERN: the previous run's standard error matches PATTERN
stderr_has() {
    if grep -qE -- "$2" <<<"$LAST_STDERR"; then
        passes=$((passes + 1))
    else
        echo "FAIL $1: stderr lacks /$2/: $LAST_STDERR"
        failures=$((failures + 1))
    fi
}

expect "whole document" 0 $'deployOrder\nproduct\nsensors\nversion' -- "$configs/deploy.json"
expect "object members" 0 $'front\nmain\nwide' -- "$configs/deploy.json" sensors
expect "string value" 0 "imx766" -- "$configs/deploy.json" sensors/main/name
expect "string array" 0 $'main\nwide\nfront' -- "$configs/deploy.json" deployOrder

printf '%s' '{"mixed": ["s", 1, {"a": 1}, [1], {}, "t", null, true], "n": 5, "e": {}}' >"$work/mixed.json"
expect "mixed array" 0 $'s\n[1] value\n[2] object\n[3] array\n[4] value\nt\n[6] value\n[7] value' -- "$work/mixed.json" mixed
expect "number prints nothing" 0 "" -- "$work/mixed.json" n
expect "empty object prints nothing" 0 "" -- "$work/mixed.json" e
[ -z "$LAST_STDERR" ] && passes=$((passes + 1)) || { echo "FAIL probes log nothing: $LAST_STDERR"; failures=$((failures + 1)); }

expect "path selects nothing" 1 "" -- "$configs/deploy.json" sensors/rear
stderr_has "path message" "path 'sensors/rear' selects nothing"
expect "missing file" 1 "" -- "$work/none.json"
stderr_has "missing message" "none.json: missing"
printf '{"a": ' >"$work/broken.json"
expect "broken file" 1 "" -- "$work/broken.json"
stderr_has "parse message" "broken.json: does not parse"

expect "check sample" 0 $'ok      '"$configs/deploy.json"$'\nok      '"$configs/qel_be.json"$'\nok      '"$configs/qel_opr_mgr.json" -- --check "$sample"
mkdir -p "$work/root/chip_prod/etc/camera/qel/configs"
cp "$configs/deploy.json" "$work/root/chip_prod/etc/camera/qel/configs/"
printf 'not json' >"$work/root/chip_prod/etc/camera/qel/configs/qel_be.json"
c=$work/root/chip_prod/etc/camera/qel/configs
expect "check failures" 1 $'ok      '"$c/deploy.json"$'\nFAILED  '"$c/qel_be.json"$': does not parse or cannot be read\nFAILED  '"$c/qel_opr_mgr.json"$': missing' -- --check "$work/root"
stderr_has "check message" "2 of 3 product files below .* do not load"

expect "verbose statistics" 0 "imx766" -- -v "$configs/deploy.json" sensors/main/name
stderr_has "statistics header" "PPId\\{1\\},start time\\{[0-9]+\\}, desc:, callCount:1"
stderr_has "statistics line" "qel-config.load +callCount: 1 "
expect "quiet by default" 0 "imx766" -- "$configs/deploy.json" sensors/main/name
[ -z "$LAST_STDERR" ] && passes=$((passes + 1)) || { echo "FAIL quiet: $LAST_STDERR"; failures=$((failures + 1)); }

help=$("${emulator[@]}" "$tool" --help)
[ $? = 0 ] && grep -q "usage: qel-config" <<<"$help" && passes=$((passes + 1)) || { echo "FAIL --help"; failures=$((failures + 1)); }
expect "no operand" 2 "" --
stderr_has "usage text" "usage: qel-config"
expect "unknown option" 2 "" -- -x "$configs/deploy.json"
expect "too many operands" 2 "" -- "$configs/deploy.json" a b
expect "check without root" 2 "" -- --check

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
