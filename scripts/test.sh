#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
# The options the suite needs are set every time, whatever an earlier
# configure of build/ left in its cache, and a suite with no tests fails.
set -euo pipefail
cd "$(dirname "$0")/.."

# sqlite3, tmux and python3 are the real tools the qel-perf tests drive.
bash scripts/install-deps.sh pkg-config libgtest-dev libgmock-dev googletest libbenchmark-dev help2man rapidjson-dev \
    systemtap-sdt-dev libsqlite3-dev sqlite3 tmux python3 libcurl4-openssl-dev libopen-trace-format2-dev
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQEL_BUILD_TESTS=ON -DQEL_BUILD_TOOLS=ON -DQEL_BUILD_BENCHMARKS=ON -DQEL_BUILD_FUZZERS=OFF \
    -DQEL_HOST_PLATFORM=ON -DQEL_SANITIZE= -DQEL_WARNINGS_AS_ERRORS=ON -DQEL_INSTALL=ON
cmake --build build
ctest --test-dir build --output-on-failure --no-tests=error
