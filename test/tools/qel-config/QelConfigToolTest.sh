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

# stderr_is NAME TEXT: the previous run's standard error is exactly TEXT
stderr_is() {
    if [ "$LAST_STDERR" = "$2" ]; then
        passes=$((passes + 1))
    else
        echo "FAIL $1: stderr"
        echo "  got:  $LAST_STDERR"
        echo "  want: $2"
        failures=$((failures + 1))
    fi
}

# The library's own line about a file that does not load, as the host log
# writes it.
parse_failed='E D002BB0/QEL: \[JsonConfigNode.cpp\]:Init<[0-9]+>: Configfile parse failed!'

expect "whole document" 0 $'deployOrder\nproduct\nsensors\nversion' -- "$configs/deploy.json"
expect "object members" 0 $'front\nmain\nwide' -- "$configs/deploy.json" sensors
expect "string value" 0 "imx766" -- "$configs/deploy.json" sensors/main/name
expect "string array" 0 $'main\nwide\nfront' -- "$configs/deploy.json" deployOrder

printf '%s' '{"mixed": ["s", 1, {"a": 1}, [1], {}, "t", null, true], "n": 5, "e": {}}' >"$work/mixed.json"
expect "mixed array" 0 $'s\n[1] value\n[2] object\n[3] array\n[4] value\nt\n[6] value\n[7] value' -- "$work/mixed.json" mixed
expect "empty object prints nothing" 0 "" -- "$work/mixed.json" e
[ -z "$LAST_STDERR" ] && passes=$((passes + 1)) || { echo "FAIL probes log nothing: $LAST_STDERR"; failures=$((failures + 1)); }
# A number, a boolean or null shows nothing through the interface: a note
# points at --json.
expect "number prints nothing" 0 "" -- "$work/mixed.json" n
stderr_is "number note" "qel-config: $work/mixed.json: 'n' is a number, which the library's interface does not show; --json shows it"
expect "decimal piece indexes an array" 0 "t" -- "$work/mixed.json" mixed/5
expect "element of an element" 0 "a" -- "$work/mixed.json" mixed/2
expect "boolean element" 0 "" -- "$work/mixed.json" mixed/7
stderr_has "boolean note" "'mixed/7' is a boolean"
printf '%s' '{"0": {"1": "member"}, "list": [["a", "b"]]}' >"$work/names.json"
expect "decimal piece names an object member" 0 "member" -- "$work/names.json" 0/1
expect "nested index" 0 "b" -- "$work/names.json" list/0/1
printf '%s' '{"list": ["a", "b"], "01": "member"}' >"$work/zeros.json"
expect "index 0" 0 "a" -- "$work/zeros.json" list/0
expect "leading zero names a member" 0 "member" -- "$work/zeros.json" 01
for path in mixed/8 mixed/-1 mixed/x mixed/01x mixed/01 mixed/05 mixed/00 mixed/+1 n/0 mixed/99999999999; do
    expect "$path selects nothing" 1 "" -- "$work/mixed.json" "$path"
    stderr_is "$path message" "qel-config: $work/mixed.json: path '$path' selects nothing"
done

# --json: what PATH selects as JSON, numbers and all.
printf '%s' '{"n": 5, "neg": -12, "big": 18446744073709551615, "r": 0.1, "e": 1e300, "b": false, "z": null,
 "s": "tab\t \"q\" caf\u00e9", "o": {"y": [1, {}], "x": []}, "u": "\u0001"}' >"$work/kinds.json"
declare -A json=(
    [n]="5"
    [neg]="-12"
    [big]="18446744073709551615"
    [r]="0.1"
    [e]="1e+300"
    [b]="false"
    [z]="null"
    [s]='"tab\t \"q\" café"'
    [u]='"\u0001"'
    [o/y/0]="1"
    [o]=$'{\n  "x": [],\n  "y": [\n    1,\n    {}\n  ]\n}'
)
for path in "${!json[@]}"; do
    expect "--json $path" 0 "${json[$path]}" -- --json "$work/kinds.json" "$path"
    stderr_is "--json $path quiet" ""
done
expect "--json of the whole document" 0 "$(python3 -c 'import json, sys; print(json.dumps(json.load(open(sys.argv[1])), indent=2, sort_keys=True, ensure_ascii=False))' "$configs/deploy.json")" -- --json "$configs/deploy.json"
expect "--json path selects nothing" 1 "" -- --json "$work/kinds.json" o/y/2
stderr_is "--json path message" "qel-config: $work/kinds.json: path 'o/y/2' selects nothing"

# Every kind of input is read once, so pipes, FIFOs and standard input load
# and pass --strict like the file itself.
mkfifo "$work/fifo"
(cat "$configs/deploy.json" >"$work/fifo") &
expect "FIFO" 0 "imx766" -- --strict "$work/fifo" sensors/main/name
stderr_is "FIFO quiet" ""
wait
expect "standard input as -" 0 "imx766" -- --strict - sensors/main/name < <(cat "$configs/deploy.json")
stderr_is "standard input quiet" ""
expect "/dev/stdin" 0 "imx766" -- --strict /dev/stdin sensors/main/name < <(cat "$configs/deploy.json")
stderr_is "/dev/stdin quiet" ""
expect "process substitution" 0 "imx766" -- --strict <(cat "$configs/deploy.json") sensors/main/name
stderr_is "process substitution quiet" ""
expect "standard input redirected from a file" 0 "b" -- - a < <(printf '{"a": "b"}')
# A pipe reports no size: its text is gathered over many reads and grown
# buffers, and the member after a megabyte of padding must still be there.
expect "standard input over many reads" 0 "last" -- --strict - end < <(
    printf '{"pad": "%s", "end": "last"}' "$(head -c 1048576 /dev/zero | tr '\0' x)")
expect "standard input that does not load" 1 "" -- - <<<'{"a": '
# A terminal on standard input gets a hint, as the first line, and is read.
if command -v script >/dev/null; then
    timeout 60 script -qec "${emulator[*]} $tool -" /dev/null </dev/null >"$work/tty" 2>&1
    if head -1 "$work/tty" | grep -q "^qel-config: reading a configuration from standard input (the terminal); end with Ctrl-D" &&
        grep -q "(standard input)" "$work/tty"; then
        passes=$((passes + 1))
    else
        echo "FAIL hint on a terminal: $(cat "$work/tty")"
        failures=$((failures + 1))
    fi
fi
stderr_has "standard input named" "^qel-config: \(standard input\):2:1: Syntax error: value, object or array expected.\$"
expect "standard input not strict" 1 "" -- --strict - a <<<'{"a": "x", "a": "y"}'
stderr_is "standard input strict reason" 'qel-config: (standard input):1:12: duplicate key "a" (not strict JSON)'

expect "path selects nothing" 1 "" -- "$configs/deploy.json" sensors/rear
stderr_has "path message" "path 'sensors/rear' selects nothing"

# Why a file does not load: jsoncpp's complaint with its position, or the
# system's reason; the library's own line stays as it is.
printf '{\n  "a": 1\n  "b": 2\n}\n' >"$work/comma.json"
printf '' >"$work/empty.json"
printf '{"a": ' >"$work/broken.json"
python3 -c 'print("[" * 5000 + "]" * 5000)' >"$work/deep.json"
declare -A reasons=(
    [comma.json]="comma.json:3:3: Missing ',' or '}' in object declaration"
    [empty.json]="empty.json:1:1: Syntax error: value, object or array expected."
    [broken.json]="broken.json:1:7: Syntax error: value, object or array expected."
    [deep.json]="deep.json: Exceeded stackLimit in readValue()."
    [none.json]="none.json: No such file or directory"
)
for name in "${!reasons[@]}"; do
    expect "$name does not load" 1 "" -- "$work/$name"
    stderr_has "$name reason" "^qel-config: $work/${reasons[$name]//[()]/.}\$"
done
expect "directory" 1 "" -- "$work"
stderr_has "directory reason" "^qel-config: $work: Is a directory\$"
expect "broken file" 1 "" -- "$work/broken.json"
stderr_has "library line kept" "^$parse_failed\$"

# Files the device loads that are not strict JSON: a warning naming the
# problem at its place, or with --strict a failure.
printf '{"a": "x"} trailing' >"$work/trail.json"
printf '{\n  "url": "http://x", // note\n  "a": "x"\n}' >"$work/comment.json"
printf '{"a": "x", "b": [1, 2,],}' >"$work/commas.json"
printf '{"b": {"c": 1,}, "a": "x"}' >"$work/objcomma.json"
printf '{"a": "x", /* block */ "b": 1}' >"$work/block.json"
printf '{"a": "y",\n "a": "x"}' >"$work/dup.json"
printf '{"a": "y", "\\u0061": "x"}' >"$work/dupescaped.json"
printf '{"a": "x", "o": {"k": 1, "k": 2}}' >"$work/dupnested.json"
# The name as decoded, safe for a terminal: escapes, a bidi mark, a lone
# surrogate half, a C1 control, a letter kept.
printf '{"a": "x", "q\\"\\u0001\\n\\u001b[31m\\\\": 1, "q\\"\\u0001\\n\\u001b[31m\\\\": 2}' >"$work/dupcontrol.json"
printf '{"a": "x", "\\u202ey\\ud800\\u0085\xc3\xa9": 1, "\\u202ey\\ud800\\u0085\xc3\xa9": 2}' >"$work/dupmarks.json"
python3 -c '
import sys
k = "k" * 100
sys.stdout.write("{\"a\": \"x\", \"%s\": 1, \"%s\": 2}" % (k, k))' >"$work/duplong.json"
python3 -c '
import sys
members = ", ".join("\"k%d\": %d" % (i, i) for i in range(40))
sys.stdout.write("{\"a\": \"x\", \"m\": {" + members + ", \"k33\": 0}}")' >"$work/dupmany.json"
printf '{"a": "x", "t": "tab\there"}' >"$work/tab.json"
printf '{"a": "x", "t": "nul\0here"}' >"$work/nul.json"
printf '{"a": "x", "t": "line\nbreak"}' >"$work/newline.json"
printf '{"a": "x", "t": "\xff"}' >"$work/utf8.json"
printf '{"a": "x", "t": "\xed\xa0\x80"}' >"$work/surrogate.json"
printf '{"a": "x", "n": 01}' >"$work/zero.json"
printf '{"a": "x", "n": [-012]}' >"$work/negzero.json"
printf '{"a": "x", "n": 1.}' >"$work/dot.json"
declare -A lax=(
    [trail.json]="trail.json:1:12: text after the document"
    [comment.json]="comment.json:2:22: comment"
    [commas.json]="commas.json:1:22: trailing comma"
    [objcomma.json]="objcomma.json:1:14: trailing comma"
    [block.json]="block.json:1:12: comment"
    [dup.json]='dup.json:2:2: duplicate key "a"'
    [dupescaped.json]='dupescaped.json:1:12: duplicate key "a"'
    [dupcontrol.json]='dupcontrol.json:1:42: duplicate key "q\"\u0001\n\u001B[31m\\"'
    [dupmarks.json]='dupmarks.json:1:40: duplicate key "\u202Ey\uD800\u0085é"'
    [duplong.json]="duplong.json:1:119: duplicate key \"$(printf 'k%.0s' {1..80})...\""
    [dupnested.json]='dupnested.json:1:26: duplicate key "k"'
    [dupmany.json]='dupmany.json:1:438: duplicate key "k33"'
    [tab.json]="tab.json:1:21: control character U+0009 in a string"
    [nul.json]="nul.json:1:21: control character U+0000 in a string"
    [newline.json]="newline.json:1:22: control character U+000A in a string"
    [utf8.json]="utf8.json:1:18: invalid UTF-8 in a string"
    [surrogate.json]="surrogate.json:1:18: invalid UTF-8 in a string"
    [zero.json]="zero.json:1:17: leading zero in a number"
    [negzero.json]="negzero.json:1:18: leading zero in a number"
    [dot.json]="dot.json:1:17: malformed number"
)
for name in "${!lax[@]}"; do
    expect "$name loads" 0 "x" -- "$work/$name" a
    stderr_is "$name warning" "qel-config: warning: $work/${lax[$name]} (not strict JSON)"
    expect "$name under --strict" 1 "" -- --strict "$work/$name" a
    stderr_is "$name strict failure" "qel-config: $work/${lax[$name]} (not strict JSON)"
done
# Strict JSON that looks close to those passes without a word.
printf '\xef\xbb\xbf{"a": "x", "k": {"a": 1}, "l": [{"a": 1}, {"a": 2}], "n": [0, -0, 0.5, 1e5, 1E-2, -10],' >"$work/fine.json"
printf ' "s": "caf\xc3\xa9 \xf0\x9f\x93\xb7 \\ud83d\\udcf7 \\n \\" //"}' >>"$work/fine.json"
expect "strict look-alikes pass" 0 "x" -- --strict "$work/fine.json" a
stderr_is "strict look-alikes quiet" ""
expect "strict JSON passes --strict" 0 "imx766" -- --strict "$configs/deploy.json" sensors/main/name
[ -z "$LAST_STDERR" ] && passes=$((passes + 1)) || { echo "FAIL strict quiet: $LAST_STDERR"; failures=$((failures + 1)); }

expect "check sample" 0 $'ok      '"$configs/deploy.json"$'\nok      '"$configs/qel_be.json"$'\nok      '"$configs/qel_opr_mgr.json" -- --check "$sample"
expect "check sample strictly" 0 $'ok      '"$configs/deploy.json"$'\nok      '"$configs/qel_be.json"$'\nok      '"$configs/qel_opr_mgr.json" -- --strict --check "$sample"
c=$work/root/chip_prod/etc/camera/qel/configs
mkdir -p "$c"
cp "$configs/deploy.json" "$c/"
printf 'not json' >"$c/qel_be.json"
expect "check failures" 1 $'ok      '"$c/deploy.json" -- --check "$work/root"
stderr_has "FAILED on stderr" "^FAILED  $c/qel_be.json:1:1: Syntax error: value, object or array expected.\$"
stderr_has "missing FAILED" "^FAILED  $c/qel_opr_mgr.json: No such file or directory\$"
stderr_has "check message" "^qel-config: 2 of 3 product files below .* fail the check\$"

# ROOT must be the folder standing for the device's "/".
expect "check a file as root" 1 "" -- --check "$configs/deploy.json"
stderr_has "file as root" "^qel-config: --check $configs/deploy.json: not a directory"
expect "check a missing root" 1 "" -- --check "$work/nowhere"
stderr_has "missing root" "^qel-config: --check $work/nowhere: No such file or directory\$"

cp "$configs/qel_be.json" "$configs/qel_opr_mgr.json" "$c/"
printf '\n// shipped with a comment\n' >>"$c/qel_be.json"
expect "check warns" 0 $'ok      '"$c/deploy.json"$'\nok      '"$c/qel_be.json"$'\nok      '"$c/qel_opr_mgr.json" -- --check "$work/root"
stderr_has "check warning" "^qel-config: warning: $c/qel_be.json:[0-9]+:1: comment \(not strict JSON\)\$"
expect "check strictly" 1 $'ok      '"$c/deploy.json"$'\nok      '"$c/qel_opr_mgr.json" -- --check --strict "$work/root"
stderr_has "strict FAILED" "^FAILED  $c/qel_be.json:[0-9]+:1: comment \(not strict JSON\)\$"
stderr_has "strict check message" "^qel-config: 1 of 3 product files below .* fail the check\$"

# Output that cannot be written is a failure.
"${emulator[@]}" "$tool" "$configs/deploy.json" >/dev/full 2>"$work/stderr"
rc=$?
if [ "$rc" = 1 ] && grep -q "^qel-config: cannot write the output: No space left on device$" "$work/stderr"; then
    passes=$((passes + 1))
else
    echo "FAIL full disk: status $rc, stderr: $(cat "$work/stderr")"
    failures=$((failures + 1))
fi

expect "verbose statistics" 0 "imx766" -- -v "$configs/deploy.json" sensors/main/name
stderr_has "statistics header" "PPId\\{1\\},start time\\{[0-9]+\\}, desc:, callCount:1"
stderr_has "statistics line" "qel-config.load +callCount: 1 "
expect "quiet by default" 0 "imx766" -- "$configs/deploy.json" sensors/main/name
[ -z "$LAST_STDERR" ] && passes=$((passes + 1)) || { echo "FAIL quiet: $LAST_STDERR"; failures=$((failures + 1)); }

expect "--version" 0 "qel-config 1.0.0" -- --version
expect "--version with an operand" 2 "" -- --version "$configs/deploy.json"
stderr_is "--version with an operand line" "qel-config: --version takes nothing else; see --help"
expect "--json with --check" 2 "" -- --json --check "$sample"
stderr_is "--json with --check line" "qel-config: --json shows FILE [PATH], not --check; see --help"
help=$("${emulator[@]}" "$tool" --help)
[ $? = 0 ] && grep -q "^Usage: qel-config" <<<"$help" && passes=$((passes + 1)) || { echo "FAIL --help"; failures=$((failures + 1)); }
# A usage error is one line that points at --help.
expect "no operand" 2 "" --
stderr_is "no operand line" "qel-config: missing operand; see --help"
expect "unknown option" 2 "" -- -x "$configs/deploy.json"
stderr_is "unknown option line" "qel-config: unknown option -x; see --help"
expect "too many operands" 2 "" -- "$configs/deploy.json" a b
stderr_is "too many operands line" "qel-config: wrong number of operands; see --help"
expect "check without root" 2 "" -- --check
expect "--help with an operand" 2 "" -- --help extra
stderr_is "--help with an operand line" "qel-config: --help takes nothing else; see --help"

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
