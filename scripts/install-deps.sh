#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need. Idempotent: does nothing when
# everything is already installed. Runs as root, or through sudo when it is available.
set -euo pipefail

PACKAGES=(
    build-essential cmake ninja-build pkg-config ccache python3 clang-format
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    libpugixml-dev nlohmann-json3-dev libgeos-dev libpolyclipping-dev libboost-dev libcli11-dev libglpk-dev
    gdal-bin python3-pulp coinor-cbc
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
        SUDO="sudo"
    else
        echo "install-deps.sh: root rights are needed to install: ${missing[*]}" >&2
        exit 1
    fi
fi

echo "install-deps.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
