#!/usr/bin/env bash
# Builds and runs the unit tests under AddressSanitizer with
# UndefinedBehaviorSanitizer (leaks included), built with clang++ so that the
# tree also stays warning-free under the second compiler, and the perf
# tests, which hold the concurrency tests, under ThreadSanitizer. Any report
# fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh clang libclang-rt-14-dev libgtest-dev libgmock-dev help2man rapidjson-dev libsqlite3-dev \
    libcurl4-openssl-dev
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1"

CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DQEL_SANITIZE=address;undefined" \
    -DQEL_BUILD_BENCHMARKS=OFF
cmake --build build-asan
ctest --test-dir build-asan --output-on-failure -E consumer

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_SANITIZE=thread \
    -DQEL_BUILD_BENCHMARKS=OFF
cmake --build build-tsan
ctest --test-dir build-tsan --output-on-failure -R perf
