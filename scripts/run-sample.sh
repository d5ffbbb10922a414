#!/usr/bin/env bash
# Installs what is missing, builds, and runs the inspection tool qel-config
# on the bundled sample product configuration. Only the library and the tool
# are built, so nothing the tests or benchmarks need is installed.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh rapidjson-dev
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_BENCHMARKS=OFF -DQEL_BUILD_TOOLS=ON
cmake --build build --target qel-config

sample=examples/product
configs=$sample/chip_prod/etc/camera/qel/configs
set -x
./build/bin/qel-config --check "$sample"
./build/bin/qel-config "$configs/deploy.json"
./build/bin/qel-config "$configs/deploy.json" sensors
./build/bin/qel-config "$configs/deploy.json" sensors/main/modes
./build/bin/qel-config "$configs/qel_opr_mgr.json" operatorManager/operators
./build/bin/qel-config -v "$configs/qel_be.json" backend/features
