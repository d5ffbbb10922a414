#!/usr/bin/env bash
# Installs the library into a temporary prefix and, with no LD_LIBRARY_PATH,
# builds and runs each program of docs/library.md, once through the
# find_package snippet and once through the pkg-config command of
# docs/building.md,
# compiles a C++20 program through pkg-config, and runs the installed
# qel-config. A cross build's programs are built with its toolchain file
# (QEL_TEST_TOOLCHAIN_FILE) and the compiler in CXX, and run through
# QEL_TEST_EMULATOR.
#   InstallConsumerTest.sh BUILD_DIR SOURCE_DIR
#       installs BUILD_DIR as it is built
#   InstallConsumerTest.sh --libdir LIBDIR BUILD_DIR SOURCE_DIR
#       first configures and builds SOURCE_DIR in BUILD_DIR (library and
#       tools only) with CMAKE_INSTALL_LIBDIR=LIBDIR
set -uo pipefail
libdir_option=
if [ "$1" = --libdir ]; then
    libdir_option=$2
    shift 2
fi
build_dir=$1
source_dir=$2
library_doc=$source_dir/docs/library.md
building_doc=$source_dir/docs/building.md
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset LD_LIBRARY_PATH
read -r -a emulator <<<"${QEL_TEST_EMULATOR:-}"
toolchain=${QEL_TEST_TOOLCHAIN_FILE:-}
cxx=${CXX:-c++}

# step NAME COMMAND...: runs COMMAND, its output kept for the failure report
step() {
    local name=$1
    shift
    if ! "$@" >"$work/step.log" 2>&1; then
        echo "FAIL $name"
        cat "$work/step.log"
        exit 1
    fi
}

# The ```LANG blocks of section "## SECTION" of DOCUMENT that contain PATTERN.
doc_blocks() {
    awk -v section="## $2" -v lang="$3" -v pattern="$4" '
        /^## / { inside = ($0 == section); next }
        inside && $0 == "```" lang { block = ""; taking = 1; next }
        taking && $0 == "```" { if (block ~ pattern) printf "%s", block; taking = 0; next }
        taking { block = block $0 "\n" }
    ' "$1"
}

if [ -n "$libdir_option" ]; then
    step "configure with CMAKE_INSTALL_LIBDIR=$libdir_option" cmake -S "$source_dir" -B "$build_dir" -G Ninja \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_LIBDIR="$libdir_option" \
        -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_BENCHMARKS=OFF -DQEL_BUILD_TOOLS=ON -DQEL_INSTALL=ON \
        ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"}
    step "build with CMAKE_INSTALL_LIBDIR=$libdir_option" cmake --build "$build_dir" --parallel 4
fi

prefix=$work/prefix
step "install" cmake --install "$build_dir" --prefix "$prefix"
pc_file=$(find "$prefix" -name qel_common.pc)
if [ -z "$pc_file" ]; then
    echo "FAIL install: no qel_common.pc below $prefix"
    exit 1
fi
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$pc_file")

# The programs of the library's document, each a whole program of its own.
snippets=()
for section in "Configuration access" "Perf points" "The Profiler"; do
    code=$(doc_blocks "$library_doc" "$section" cpp 'int main')
    if [ -z "$code" ]; then
        echo "FAIL $library_doc: no program in section \"$section\""
        exit 1
    fi
    mkdir -p "$work/app/${#snippets[@]}"
    printf '%s\n' "$code" >"$work/app/${#snippets[@]}/main.cpp"
    snippets+=("$section")
done
for header in "$prefix"/include/qel_common/*.h; do
    name=$(basename "$header")
    case $name in
    properties.h) continue ;; # the host stand-in's property header, plain C
    esac
    printf '#include "%s"\nint main() { return 0; }\n' "$name" >"$work/cxx14.cpp"
    # A language level below C++17 stops at the first public header with one
    # error that names C++17.
    # shellcheck disable=SC2046
    if "$cxx" -std=c++14 -fsyntax-only "$work/cxx14.cpp" $(pkg-config --cflags qel_common) >"$work/cxx14.log" 2>&1 ||
        [ "$(grep -c 'error:' "$work/cxx14.log")" != 1 ] || ! grep -q '#error .*C++17' "$work/cxx14.log"; then
        echo "FAIL $name under -std=c++14: not one #error naming C++17"
        cat "$work/cxx14.log"
        exit 1
    fi
done

find_package_snippet=$(doc_blocks "$building_doc" "Using the installed package" cmake find_package)
if [ -z "$find_package_snippet" ]; then
    echo "FAIL $building_doc: no find_package snippet found"
    exit 1
fi
pkg_config_command=$(doc_blocks "$building_doc" "Using the installed package" sh pkg-config |
    sed -e ':join' -e '/\\$/{N;s/\\\n *//;b join' -e '}' | grep -- '^c++ .*-Wl,-rpath' | head -n 1)
if [ -z "$pkg_config_command" ]; then
    echo "FAIL $building_doc: no pkg-config command with a run path found"
    exit 1
fi
# The document's command names the host compiler; a cross build uses its own.
pkg_config_command="$cxx${pkg_config_command#c++}"

for index in "${!snippets[@]}"; do
    app=$work/app/$index
    name="the program of \"${snippets[$index]}\""
    mkdir "$app/cmake"
    cp "$app/main.cpp" "$app/cmake/"
    {
        echo 'cmake_minimum_required(VERSION 3.16)'
        echo 'project(my_component LANGUAGES CXX)'
        echo 'add_executable(my_component main.cpp)'
        echo "$find_package_snippet"
    } >"$app/cmake/CMakeLists.txt"
    step "configure $name through find_package" cmake -S "$app/cmake" -B "$app/cmake/build" -G Ninja \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"}
    step "build $name through find_package" cmake --build "$app/cmake/build"
    step "run $name, built through find_package" "${emulator[@]}" "$app/cmake/build/my_component"
    step "build $name through pkg-config: $pkg_config_command" bash -c "cd '$app' && $pkg_config_command"
    step "run $name, built through pkg-config" "${emulator[@]}" "$app/my_component"
done

# The package leaves the language level to its user and keeps jsoncpp, a
# private dependency, out of the user's include path.
cflags=$(pkg-config --cflags qel_common)
jsoncpp_include=$(pkg-config --cflags-only-I jsoncpp 2>/dev/null || true)
if [ -n "$jsoncpp_include" ] && [[ " $cflags " == *" $jsoncpp_include "* ]]; then
    echo "FAIL pkg-config: Cflags carry jsoncpp's include folder: $cflags"
    exit 1
fi
cat >"$work/cxx20.cpp" <<'CPP'
#include "ConfigNode.h"
static_assert(__cplusplus >= 202002L, "a C++20 program must be compiled as C++20");
int main() { return QEL::CreateConfigNode(QEL::ConfigType::JSON) == nullptr ? 1 : 0; }
CPP
# shellcheck disable=SC2046
step "build a C++20 program through pkg-config" "$cxx" -std=c++20 -o "$work/cxx20" "$work/cxx20.cpp" \
    $(pkg-config --cflags --libs qel_common) -Wl,-rpath,"$(pkg-config --variable=libdir qel_common)"
step "run the C++20 program" "${emulator[@]}" "$work/cxx20"

step "installed qel-config --help" "${emulator[@]}" "$prefix/bin/qel-config" --help
# Each tool says the project's version and has its man page, made from its
# own --help and --version.
version=$(sed -n 's/^project(qel_common VERSION \([0-9.]*\) .*/\1/p' "$source_dir/CMakeLists.txt")
for tool in qel-config qel-perf; do
    step "installed $tool --version" "${emulator[@]}" "$prefix/bin/$tool" --version
    if [ "$(cat "$work/step.log")" != "$tool $version" ]; then
        echo "FAIL $tool --version: '$(cat "$work/step.log")', want '$tool $version'"
        exit 1
    fi
    page=$prefix/share/man/man1/$tool.1
    if ! grep -q "^\.TH ${tool^^} \"1\" .* \"$tool $version\"" "$page" 2>/dev/null ||
        ! grep -q '^\.SH DESCRIPTION' "$page"; then
        echo "FAIL man page $page: missing, or not made from $tool's --help and --version"
        exit 1
    fi
    # The EXAMPLES section is made from the document's examples: its first
    # command is on the page.
    first_example=$(awk '/^## Examples$/ { inside = 1 } inside && /^```sh$/ { taking = 1; next }
        taking && !/^#/ { sub("^\\./build/bin/", ""); print; exit }' "$source_dir/docs/$tool.md")
    if [ -z "$first_example" ] || ! grep -q '^\.SH EXAMPLES' "$page" || ! grep -qF -- "${first_example//-/\\-}" "$page"; then
        echo "FAIL man page $page: no EXAMPLES section with '$first_example' of docs/$tool.md"
        exit 1
    fi
done
step "installed qel-config --check on the sample" "${emulator[@]}" "$prefix/bin/qel-config" --check "$source_dir/examples/product"
echo "install consumers ok"
