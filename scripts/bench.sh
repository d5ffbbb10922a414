#!/usr/bin/env bash
# Builds the benchmarks in Release, runs each several times in random
# interleaving and prints every figure (a ratio of two medians measured in
# the same run) against its goal.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh libbenchmark-dev libsqlite3-dev python3 time
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_TOOLS=ON
cmake --build build-bench --target qel_bench qel_perf_bench qel_config_bench qel-perf qel_perf_generate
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
# The qel-perf program itself: --sqlite on a 10-million-line capture, and
# --follow on 100 million spans through a pipe (QEL_FOLLOW_BENCH_SPANS),
# about a minute.
python3 scripts/bench_tools.py build-bench/bin/qel-perf build-bench/bench/qel_perf_generate build-bench/tool_results.json
python3 scripts/bench_report.py build-bench/results.json build-bench/perf_results.json build-bench/config_results.json \
    --tools build-bench/tool_results.json
