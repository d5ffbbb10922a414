#!/usr/bin/env bash
# Installs the Debian packages a build needs, when any is missing: those
# every build of the library needs, plus the ones named (PACKAGE or
# PACKAGE:ARCH).
#   install-deps.sh [PACKAGE...]
# As root it runs apt-get itself, otherwise through sudo; with neither it
# names the missing packages and fails.
set -euo pipefail

packages=(cmake ninja-build g++ libjsoncpp-dev "$@")
missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
        echo "install-deps.sh: missing Debian packages: ${missing[*]}" >&2
        echo "install-deps.sh: not root and no sudo; as root run: apt-get install ${missing[*]}" >&2
        exit 1
    fi
    as_root=(sudo)
fi
# sudo resets the environment, so the variable goes on apt-get's own command line.
apt_get=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get)
# A package of another architecture (libjsoncpp-dev:arm64) needs that
# architecture enabled before the package lists are read.
for package in "${missing[@]}"; do
    if [[ $package == *:* ]]; then
        arch=${package##*:}
        if [ "$arch" != "$(dpkg --print-architecture)" ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
            "${as_root[@]}" dpkg --add-architecture "$arch"
        fi
    fi
done
echo "installing: ${missing[*]}"
"${apt_get[@]}" update -qq
"${apt_get[@]}" install -y -qq "${missing[@]}"
