#!/usr/bin/env bash
# Installs what is missing, builds, and runs the example on the bundled
# sample product configuration.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target qel-config-example
./build/examples/qel-config-example examples/product
