#!/usr/bin/env bash
# Builds the library, the tools and the tests for 64-bit Arm Linux with the
# cross compiler and the arm64 packages of jsoncpp and GoogleTest, and runs
# the test suite with ctest under qemu-user. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."

# rapidjson-dev (qel-perf, header only) is the same for every architecture.
bash scripts/install-deps.sh file g++-aarch64-linux-gnu qemu-user-static help2man rapidjson-dev \
    libjsoncpp-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64 libsqlite3-dev:arm64 libcurl4-openssl-dev:arm64 sqlite3 tmux python3

cmake -S . -B build-arm64 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-aarch64-linux-gnu.cmake" -DQEL_BUILD_BENCHMARKS=OFF
cmake --build build-arm64

# A build-arm64 first configured without the toolchain file keeps the host
# compiler: stop rather than test host programs.
for program in build-arm64/bin/qel-config build-arm64/test/qel_*_test; do
    if ! file -L "$program" | grep -q "ARM aarch64"; then
        echo "not an aarch64 program: $(file -L "$program")" >&2
        exit 1
    fi
done

# Left out under the emulator, as ctest names; every one of them runs
# natively in scripts/test.sh. The death tests that re-execute their binary
# stay in: ctest hands them the emulator command (QEL_TEST_EMULATOR), and the
# child starts through it.
not_emulated=(
    '_threads$' # gtest cases named *Thread*: a program that starts a std::thread hangs under qemu-aarch64-static here
    '^qel_perf_clickhouse$' # servers of the host's clickhouse-server and captures of millions of spans: minutes under qemu
)
filter=$(IFS='|'; echo "${not_emulated[*]}")
echo "not run under the emulator:"
ctest --test-dir build-arm64 -N -R "$filter" | grep "Test *#"
# A hang (a case that starts a thread without Thread in its name) fails
# rather than blocks the run.
ctest --test-dir build-arm64 --output-on-failure --timeout 300 -E "$filter"
