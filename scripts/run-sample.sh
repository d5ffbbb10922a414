#!/usr/bin/env bash
# Installs what is missing, builds the library, both tools and the sample
# program perf-sample in build/, and runs the main job of each half:
# qel-config on the bundled sample product configuration, and qel-perf on a
# capture of perf-sample. Everything it writes goes under build/. Nothing
# the tests or benchmarks need is installed or built.
# CMAKE_BUILD_PARALLEL_LEVEL sets the number of parallel build jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh rapidjson-dev libsqlite3-dev
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_BENCHMARKS=OFF -DQEL_BUILD_TOOLS=ON -DQEL_BUILD_EXAMPLES=ON
cmake --build build --target qel-config qel-perf perf-sample

sample=examples/product
configs=$sample/chip_prod/etc/camera/qel/configs
out=build/sample
mkdir -p "$out"
set -x
./build/bin/qel-config --check "$sample"
./build/bin/qel-config "$configs/deploy.json" sensors
./build/bin/qel-config "$configs/deploy.json" sensors/main/modes
./build/bin/qel-config "$configs/qel_opr_mgr.json" operatorManager/operators
./build/bin/perf-sample 20 2>"$out/capture.log"
./build/bin/qel-perf "$out/capture.log"
./build/bin/qel-perf --trace "$out/timeline.json" "$out/capture.log" >/dev/null
./build/bin/qel-perf --html "$out/report.html" "$out/capture.log" >/dev/null
{ set +x; } 2>/dev/null
echo "run-sample.sh: the capture is $out/capture.log"
echo "run-sample.sh: the timeline is $out/timeline.json (open it in the Perfetto UI or speedscope)"
echo "run-sample.sh: the report is $out/report.html (open it in a browser, from disk)"
