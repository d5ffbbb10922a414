#!/usr/bin/env bash
# Installs the built library into a temporary prefix and builds and runs a
# small consumer twice: through find_package and through pkg-config. The
# consumers are built with the build's toolchain file, if it has one, and
# the compiler in CXX, and run through QEL_TEST_EMULATOR when that is set.
#   InstallConsumerTest.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build_dir=$1
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
read -r -a emulator <<<"${QEL_TEST_EMULATOR:-}"
toolchain=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$build_dir/CMakeCache.txt")

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null

cmake -S "$source_dir/test/install" -B "$work/cmake-consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$work/prefix" -DQEL_SAMPLE_DIR="$source_dir/examples/product" \
    ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"} >/dev/null
cmake --build "$work/cmake-consumer" >/dev/null
"${emulator[@]}" "$work/cmake-consumer/qel_install_consumer"

libdir=$(dirname "$(find "$work/prefix" -name qel_common.pc)")
export PKG_CONFIG_PATH="$libdir"
# shellcheck disable=SC2046
"${CXX:-c++}" -o "$work/pkg-consumer" "$source_dir/test/consumer/ConsumerMain.cpp" \
    -DQEL_SAMPLE_DIR="\"$source_dir/examples/product\"" \
    $(pkg-config --cflags --libs qel_common) -Wl,-rpath,"$(pkg-config --variable=libdir qel_common)"
"${emulator[@]}" "$work/pkg-consumer"
echo "install consumers ok"
