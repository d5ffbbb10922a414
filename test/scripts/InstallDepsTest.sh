#!/usr/bin/env bash
# Runs install-deps.sh with stand-ins for id, sudo, dpkg-query and apt-get
# on its PATH, as root and as a user with and without sudo, and checks what
# it says and what it asks apt-get to do.
#   InstallDepsTest.sh INSTALL_DEPS_SCRIPT
set -uo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
bash_path=$(command -v bash)

# A PATH of stand-ins only, so no real sudo or apt-get is ever reached.
# make_path NAME UID WITH_SUDO INSTALLED...
make_path() {
    local dir=$work/$1 uid=$2 with_sudo=$3
    shift 3
    mkdir -p "$dir"
    ln -s "$(command -v grep)" "$dir/grep"
    ln -s "$(command -v env)" "$dir/env"
    printf '#!%s\necho %s\n' "$bash_path" "$uid" >"$dir/id"
    printf '#!%s\nfor p in %s; do [ "$p" = "${!#}" ] && { printf "install ok installed"; exit 0; }; done\nexit 1\n' \
        "$bash_path" "$*" >"$dir/dpkg-query"
    printf '#!%s\necho "DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-unset} $*" >>%s/apt.log\n' "$bash_path" "$dir" >"$dir/apt-get"
    if [ "$with_sudo" = sudo ]; then
        # Like sudo's env_reset: the caller's environment does not pass.
        printf '#!%s\nexec %s/env -i PATH="$PATH" "$@"\n' "$bash_path" "$dir" >"$dir/sudo"
    fi
    chmod +x "$dir"/*
    : >"$dir/apt.log"
}

# run NAME ARGS...: runs the script on PATH $work/NAME, DEBIAN_FRONTEND unset
run() {
    local name=$1
    shift
    env -u DEBIAN_FRONTEND PATH="$work/$name" "$bash_path" "$script" "$@" >"$work/$name.out" 2>"$work/$name.err"
    echo $? >"$work/$name.status"
}

# check NAME DESCRIPTION TEST...: records a failure when TEST fails
check() {
    local name=$1 description=$2
    shift 2
    if ! "$@"; then
        echo "FAIL $name: $description"
        echo "  status $(cat "$work/$name.status"); stdout: $(cat "$work/$name.out")"
        echo "  stderr: $(cat "$work/$name.err")"
        echo "  apt-get: $(cat "$work/$name/apt.log")"
        failures=$((failures + 1))
    fi
}
has() { grep -qE -- "$2" "$1"; }
lacks() { ! grep -qE -- "$2" "$1"; }
status_is() { [ "$(cat "$work/$1.status")" = "$2" ]; }
status_is_not() { [ "$(cat "$work/$1.status")" != "$2" ]; }
output_lacks() { lacks "$work/$1.out" "$2" && lacks "$work/$1.err" "$2"; }

# A user without sudo, as the sample's set-up calls it (nothing named).
make_path user-no-sudo 1000 no-sudo
run user-no-sudo
check user-no-sudo "fails" status_is_not user-no-sudo 0
check user-no-sudo "names the missing build packages" has "$work/user-no-sudo.err" 'missing Debian packages: cmake ninja-build g\+\+ libjsoncpp-dev$'
check user-no-sudo "asks for no test packages" output_lacks user-no-sudo 'gtest|gmock|benchmark'
check user-no-sudo "says how to install them" has "$work/user-no-sudo.err" 'as root run: apt-get install cmake'
check user-no-sudo "reaches for no missing command" output_lacks user-no-sudo 'command not found'
check user-no-sudo "runs no apt-get" lacks "$work/user-no-sudo/apt.log" .

# A user with sudo, extra packages named, some already installed.
make_path user-sudo 1000 sudo cmake g++
run user-sudo libgtest-dev
check user-sudo "succeeds" status_is user-sudo 0
check user-sudo "keeps DEBIAN_FRONTEND through sudo for the update" has "$work/user-sudo/apt.log" '^DEBIAN_FRONTEND=noninteractive update'
check user-sudo "installs only what is missing, non-interactively" has "$work/user-sudo/apt.log" \
    '^DEBIAN_FRONTEND=noninteractive install -y -qq ninja-build libjsoncpp-dev libgtest-dev$'

# Root needs no sudo.
make_path root 0 no-sudo
run root libbenchmark-dev
check root "succeeds" status_is root 0
check root "installs non-interactively" has "$work/root/apt.log" \
    '^DEBIAN_FRONTEND=noninteractive install -y -qq cmake ninja-build g\+\+ libjsoncpp-dev libbenchmark-dev$'

# Everything installed: nothing to do, even without sudo.
make_path complete 1000 no-sudo cmake ninja-build g++ libjsoncpp-dev pkg-config
run complete pkg-config
check complete "succeeds" status_is complete 0
check complete "runs no apt-get" lacks "$work/complete/apt.log" .

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "install-deps ok"
