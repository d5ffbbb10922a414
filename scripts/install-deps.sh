#!/usr/bin/env bash
# Installs the Debian packages a build needs, when any is missing: those
# every build of the library needs, plus the ones named.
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

# sudo resets the environment, so the variable goes on apt-get's own command line.
apt_get=(env DEBIAN_FRONTEND=noninteractive apt-get)
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
        echo "install-deps.sh: missing Debian packages: ${missing[*]}" >&2
        echo "install-deps.sh: not root and no sudo; as root run: apt-get install ${missing[*]}" >&2
        exit 1
    fi
    apt_get=(sudo "${apt_get[@]}")
fi
echo "installing: ${missing[*]}"
"${apt_get[@]}" update -qq
"${apt_get[@]}" install -y -qq "${missing[@]}"
