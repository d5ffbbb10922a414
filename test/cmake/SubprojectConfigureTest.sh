#!/usr/bin/env bash
# Configures a project that takes the library in with add_subdirectory and
# checks what the library imposes on it: no warnings-as-errors on either
# side unless asked for, none of the library's files in the project's own
# install, and a configure error for a platform left unnamed.
#   SubprojectConfigureTest.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
fixture=$(cd "$(dirname "$0")/subproject" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL $1"
    failures=$((failures + 1))
}

# configure NAME OPTIONS...: configures the fixture in $work/NAME; status of cmake
configure() {
    local name=$1
    shift
    cmake -S "$fixture" -B "$work/$name" -G Ninja -DQEL_SOURCE_DIR="$source_dir" \
        -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@" >"$work/$name.log" 2>&1
}

# Whether the generated install scripts of build NAME install FILE_PATTERN.
installs() {
    find "$work/$1" -name cmake_install.cmake -exec grep -lE -- "$2" {} + >/dev/null 2>&1
}

# Compiles only the consuming project's own source, which warns.
compile_consumer() {
    cmake --build "$work/$1" --target CMakeFiles/my_component.dir/main.cpp.o >"$work/$1.build.log" 2>&1
}

if configure default; then
    if grep -q -- -Werror "$work/default/compile_commands.json"; then
        fail "default: -Werror in a compile command: $(grep -- -Werror "$work/default/compile_commands.json" | head -n 1)"
    fi
    compile_consumer default || fail "default: the consumer's warning stopped its build: $(cat "$work/default.build.log")"
    installs default 'qel_common\.pc|include/qel_common|libqel_common|qel_commonConfig|qel-config' &&
        fail "default: the consumer's install also installs the library's files"
    installs default my_component || fail "default: the consumer's own program is not installed"
else
    fail "default: configure failed: $(cat "$work/default.log")"
fi

if configure own-rules -DQEL_WARNINGS_AS_ERRORS=ON -DQEL_INSTALL=ON; then
    grep -q -- -Werror "$work/own-rules/compile_commands.json" ||
        fail "QEL_WARNINGS_AS_ERRORS=ON: the library's sources are not compiled with -Werror"
    compile_consumer own-rules ||
        fail "QEL_WARNINGS_AS_ERRORS=ON: the consumer's warning stopped its build: $(cat "$work/own-rules.build.log")"
    installs own-rules 'qel_common\.pc' || fail "QEL_INSTALL=ON: the library's files are not installed"
else
    fail "own-rules: configure failed: $(cat "$work/own-rules.log")"
fi

if configure no-platform -DQEL_HOST_PLATFORM=OFF; then
    fail "QEL_HOST_PLATFORM=OFF with no QEL_PLATFORM_LIBRARIES configured"
elif ! grep -q "QEL_PLATFORM_LIBRARIES" "$work/no-platform.log"; then
    fail "QEL_HOST_PLATFORM=OFF: the configure error does not name QEL_PLATFORM_LIBRARIES: $(cat "$work/no-platform.log")"
fi
configure named-platform -DQEL_HOST_PLATFORM=OFF -DQEL_PLATFORM_LIBRARIES=hilog_ndk ||
    fail "QEL_HOST_PLATFORM=OFF with QEL_PLATFORM_LIBRARIES set: configure failed: $(cat "$work/named-platform.log")"

# A sanitizer list the compiler would reject stops the configure, not the build.
for bad in 'foo' 'address;thread'; do
    if configure bad-sanitize "-DQEL_SANITIZE=$bad"; then
        fail "QEL_SANITIZE=$bad configured"
    elif ! grep -q "QEL_SANITIZE" "$work/bad-sanitize.log"; then
        fail "QEL_SANITIZE=$bad: the configure error does not name the option: $(cat "$work/bad-sanitize.log")"
    fi
done

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "subproject configure ok"
