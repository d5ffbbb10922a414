#!/usr/bin/env bash
# Builds the benchmarks in Release, runs each several times in random
# interleaving and prints every figure (a ratio of two medians measured in
# the same run) against its goal, and writes the run and its figures into
# the tables of docs/benchmarks.md.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh libbenchmark-dev python3 rapidjson-dev systemtap-sdt-dev binutils libsqlite3-dev time \
    pkg-config libopen-trace-format2-dev libcurl4-openssl-dev clickhouse-server
# libopen-trace-format2-dev: OTF2, measured beside the perf points (bench/Otf2Bench.cpp).
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_TOOLS=ON -DQEL_USDT=ON
cmake --build build-bench --target qel_bench qel_perf_bench qel_config_bench qel-perf qel_perf_generate
# The same benchmarks built without the USDT probes, run side by side with
# the probed build below.
cmake -S . -B build-bench-nousdt -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_TOOLS=OFF \
    -DQEL_USDT=OFF
cmake --build build-bench-nousdt --target qel_bench
if ! readelf -n build-bench/libqel_common.so | grep -q "Provider: qel"; then
    echo "bench.sh: build-bench/libqel_common.so has no USDT probes" >&2
    exit 1
fi

# The ftrace marker benchmarks need a tracefs instance of their own (root);
# without one they are skipped and the report says so.
made_instance=""
made_uprobe=""
mounted_tracefs=""
cleanup() {
    if [ -n "$made_uprobe" ]; then
        echo 0 >"$made_instance/events/$made_uprobe/enable" || true
        echo "-:$made_uprobe" >>"$tracefs/uprobe_events" || true
    fi
    [ -z "$made_instance" ] || rmdir "$made_instance" || true
    [ -z "$mounted_tracefs" ] || umount "$mounted_tracefs" || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM
tracefs=$(awk '$3 == "tracefs" { print $2; exit }' /proc/mounts)
if [ -z "$tracefs" ] && [ "$(id -u)" -eq 0 ] && mount -t tracefs nodev /sys/kernel/tracing 2>/dev/null; then
    tracefs=/sys/kernel/tracing
    mounted_tracefs=$tracefs
fi
if [ -n "$tracefs" ] && mkdir "$tracefs/instances/qel_bench_$$" 2>/dev/null; then
    made_instance=$tracefs/instances/qel_bench_$$
    export QEL_BENCH_TRACE_MARKER=$made_instance/trace_marker
fi
./build-bench/bench/qel_bench \
    --benchmark_repetitions="${QEL_BENCH_REPETITIONS:-7}" \
    --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true \
    --benchmark_out=build-bench/results.json --benchmark_out_format=json \
    "$@" >/dev/null
# qel-perf on a generated capture of QEL_PERF_BENCH_LINES lines (default 10
# million, about 1 GB in the temporary directory while it runs).
./build-bench/bench/qel_perf_bench \
    --benchmark_repetitions="${QEL_PERF_BENCH_REPETITIONS:-3}" \
    --benchmark_report_aggregates_only=true \
    --benchmark_out=build-bench/perf_results.json --benchmark_out_format=json >/dev/null
# qel-config and a plain jsoncpp parse on a generated file of
# QEL_CONFIG_BENCH_MB megabytes (default 64), each run as a process.
./build-bench/bench/qel_config_bench \
    --benchmark_repetitions="${QEL_CONFIG_BENCH_REPETITIONS:-3}" \
    --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true \
    --benchmark_out=build-bench/config_results.json --benchmark_out_format=json >/dev/null
# The qel-perf program itself: --sqlite on a 10-million-line capture,
# --follow on 100 million spans through a pipe (QEL_FOLLOW_BENCH_SPANS),
# about a minute, --follow on 50 and 5 million lines that name new keys,
# pointers and texts all the time (QEL_FOLLOW_BENCH_NEW_LINES), 20 s, and the
# summary of 2 and 0.2 million such lines (QEL_SUMMARY_BENCH_NEW_LINES), 3 GB
# held, 30 s.
python3 scripts/bench_tools.py build-bench/bin/qel-perf build-bench/bench/qel_perf_generate build-bench/tool_results.json
# Probes compiled in against probes left out: in each round
# (QEL_USDT_BENCH_ROUNDS) the two builds run each benchmark at the same
# time, taking turns on one processor a few milliseconds at a time, and the
# report takes the median of the ratios of their paired repetitions.
rm -rf build-bench/usdt
python3 scripts/bench_probes.py build-bench build-bench-nousdt build-bench/usdt

# PerfPoint while a uprobe is attached to the perf_point probe (recording
# into the instance above, not the global buffer).
rm -f build-bench/attached.json
if [ -n "$made_instance" ] && [ -e "$tracefs/uprobe_events" ]; then
    library=$(realpath build-bench/libqel_common.so)
    address=$(readelf -n "$library" | awk '/Name: perf_point$/ { getline; sub(",", "", $2); print $2; exit }')
    # The file offset of the address, from the LOAD segment that holds it.
    offset=""
    while read -r _ file_offset vaddr _ _ memsize _; do
        if ((address >= vaddr && address < vaddr + memsize)); then
            offset=$(printf '0x%x' $((address - vaddr + file_offset)))
        fi
    done < <(readelf -lW "$library" | awk '$1 == "LOAD"')
    if [ -n "$offset" ] && echo "p:qel_bench_$$/perf_point $library:$offset" >>"$tracefs/uprobe_events"; then
        made_uprobe=qel_bench_$$/perf_point
        echo 1 >"$made_instance/events/$made_uprobe/enable"
        ./build-bench/bench/qel_bench --benchmark_filter='^BM_PerfPoint$' --benchmark_repetitions=3 \
            --benchmark_report_aggregates_only=true \
            --benchmark_out=build-bench/attached.json --benchmark_out_format=json >/dev/null
    fi
fi
python3 scripts/bench_report.py build-bench/results.json build-bench/perf_results.json build-bench/config_results.json \
    --doc docs/benchmarks.md \
    --probes-on build-bench/usdt/on-*.json --probes-off build-bench/usdt/off-*.json \
    --attached build-bench/attached.json --tools build-bench/tool_results.json
