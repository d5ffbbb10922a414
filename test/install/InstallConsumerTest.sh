#!/usr/bin/env bash
# Installs the library into a temporary prefix and, with no LD_LIBRARY_PATH,
# builds and runs a program made only of the README's code snippets, once
# through find_package and once through the README's pkg-config command,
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
readme=$source_dir/README.md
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

# The ```LANG blocks of README section "## SECTION" that contain PATTERN.
readme_blocks() {
    awk -v section="## $1" -v lang="$2" -v pattern="$3" '
        /^## / { inside = ($0 == section); next }
        inside && $0 == "```" lang { block = ""; taking = 1; next }
        taking && $0 == "```" { if (block ~ pattern) printf "%s", block; taking = 0; next }
        taking { block = block $0 "\n" }
    ' "$readme"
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

# The program: the includes of the configuration and perf snippets, then
# each snippet in a block of its own; process_frame ends the frame loop.
config_snippet=$(readme_blocks "Using the configuration access" cpp .)
perf_snippet=$(readme_blocks "Using the performance points" cpp .)
if [ -z "$config_snippet" ] || [ -z "$perf_snippet" ]; then
    echo "FAIL README: no configuration or perf snippet found"
    exit 1
fi
mkdir "$work/app"
{
    printf '%s\n%s\n' "$config_snippet" "$perf_snippet" | grep '^#include'
    echo '#include <cstdio>'
    echo 'namespace {'
    echo 'bool running = true;'
    echo 'void process_frame() { running = false; }'
    echo '}  // namespace'
    echo 'int main() {'
    echo '{'
    grep -v '^#include' <<<"$config_snippet"
    echo '}'
    echo '{'
    grep -v '^#include' <<<"$perf_snippet"
    echo '}'
    echo 'std::puts("snippets ran");'
    echo '}'
} >"$work/app/main.cpp"

# Each snippet compiles as written, with its own includes only, and a
# language level below C++17 stops at the first public header with one
# error that names C++17.
# shellcheck disable=SC2046
for snippet in config perf; do
    code=${snippet}_snippet
    {
        grep '^#include' <<<"${!code}"
        echo 'bool running = false;'
        echo 'void process_frame() {}'
        echo 'int main() {'
        grep -v '^#include' <<<"${!code}"
        echo '}'
    } >"$work/app/$snippet.cpp"
    step "the $snippet snippet compiles on its own" "$cxx" -std=c++17 -fsyntax-only "$work/app/$snippet.cpp" \
        $(pkg-config --cflags qel_common)
done
for header in "$prefix"/include/qel_common/*.h; do
    name=$(basename "$header")
    case $name in
    properties.h) continue ;; # the host stand-in's property header, plain C
    esac
    printf '#include "%s"\nint main() { return 0; }\n' "$name" >"$work/cxx14.cpp"
    # shellcheck disable=SC2046
    if "$cxx" -std=c++14 -fsyntax-only "$work/cxx14.cpp" $(pkg-config --cflags qel_common) >"$work/cxx14.log" 2>&1 ||
        [ "$(grep -c 'error:' "$work/cxx14.log")" != 1 ] || ! grep -q '#error .*C++17' "$work/cxx14.log"; then
        echo "FAIL $name under -std=c++14: not one #error naming C++17"
        cat "$work/cxx14.log"
        exit 1
    fi
done

# expect_run NAME PROGRAM: PROGRAM starts and runs the snippets to the end
expect_run() {
    step "$1" "${emulator[@]}" "$2"
    if ! grep -q "snippets ran" "$work/step.log"; then
        echo "FAIL $1: the program did not reach its end"
        cat "$work/step.log"
        exit 1
    fi
}

find_package_snippet=$(readme_blocks "Building it into another project" cmake find_package)
if [ -z "$find_package_snippet" ]; then
    echo "FAIL README: no find_package snippet found"
    exit 1
fi
mkdir "$work/cmake-app"
cp "$work/app/main.cpp" "$work/cmake-app/"
{
    echo 'cmake_minimum_required(VERSION 3.16)'
    echo 'project(my_component LANGUAGES CXX)'
    echo 'add_executable(my_component main.cpp)'
    echo "$find_package_snippet"
} >"$work/cmake-app/CMakeLists.txt"
step "configure the find_package program" cmake -S "$work/cmake-app" -B "$work/cmake-app/build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"}
step "build the find_package program" cmake --build "$work/cmake-app/build"
expect_run "run the find_package program" "$work/cmake-app/build/my_component"

pkg_config_command=$(readme_blocks "Building it into another project" sh pkg-config | grep -- '^c++ .*-Wl,-rpath' | head -n 1)
if [ -z "$pkg_config_command" ]; then
    echo "FAIL README: no pkg-config command with a run path found"
    exit 1
fi
# The README's command names the host compiler; a cross build uses its own.
pkg_config_command="$cxx${pkg_config_command#c++}"
step "build the pkg-config program: $pkg_config_command" bash -c "cd '$work/app' && $pkg_config_command"
expect_run "run the pkg-config program" "$work/app/my_component"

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
done
step "installed qel-config --check on the sample" "${emulator[@]}" "$prefix/bin/qel-config" --check "$source_dir/examples/product"
echo "install consumers ok"
