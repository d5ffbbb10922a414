#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing, and the
# ones named as arguments (PACKAGE or PACKAGE:ARCH).
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libjsoncpp-dev libgtest-dev libgmock-dev libbenchmark-dev "$@")
missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

run_as_root=()
if [ "$(id -u)" -ne 0 ]; then
    run_as_root=(sudo)
fi
# A package of another architecture (libjsoncpp-dev:arm64) needs that
# architecture enabled before the package lists are read.
for package in "${missing[@]}"; do
    if [[ $package == *:* ]]; then
        arch=${package##*:}
        if [ "$arch" != "$(dpkg --print-architecture)" ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
            "${run_as_root[@]}" dpkg --add-architecture "$arch"
        fi
    fi
done
echo "installing: ${missing[*]}"
"${run_as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${run_as_root[@]}" apt-get install -y -qq "${missing[@]}"
