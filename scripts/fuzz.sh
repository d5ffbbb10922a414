#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each from the seed corpus in fuzz/corpus
# for QEL_FUZZ_SECONDS (default 60). New inputs go to a scratch directory,
# not into the repository. A crash, a sanitizer report or an escaped
# exception fails the run and leaves the input in build-fuzz/findings.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh clang libclang-rt-14-dev
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DQEL_SANITIZE=address;undefined" \
    -DQEL_BUILD_FUZZERS=ON -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_BENCHMARKS=OFF -DQEL_BUILD_TOOLS=OFF
cmake --build build-fuzz

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p build-fuzz/findings
./build-fuzz/fuzz/qel_config_fuzzer -max_total_time="${QEL_FUZZ_SECONDS:-60}" -timeout=20 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix=build-fuzz/findings/ "$scratch" fuzz/corpus
# qel-config's strict check, from the same documents, in a scratch
# directory of its own.
mkdir "$scratch/strict"
./build-fuzz/fuzz/qel_strict_json_fuzzer -max_total_time="${QEL_FUZZ_SECONDS:-60}" -timeout=20 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix=build-fuzz/findings/ "$scratch/strict" fuzz/corpus
