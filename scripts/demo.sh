#!/usr/bin/env bash
# Does all set-up on a fresh machine (the Debian packages, a release build of the library and the command
# `meridane`), then runs an OD cost matrix on the bundled sample: the roads of Monaco (data/roads/monaco.gr
# with its coordinates) between the points of data/od/. It prints where the output went and a short summary.
# Options: --jobs N builds with N jobs (default: all cores); any other argument goes to `meridane od`.
set -euo pipefail

cd "$(dirname "$0")/.."
jobs=$(nproc)
extra=()
while [ $# -gt 0 ]; do
    case "$1" in
        --jobs) jobs=$2; shift 2 ;;
        *) extra+=("$1"); shift ;;
    esac
done

bash scripts/install-deps.sh

launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMERIDANE_BUILD_TESTS=OFF \
    -DMERIDANE_BUILD_BENCHMARKS=OFF "${launcher[@]}" >/dev/null
cmake --build build-release -j "$jobs" --target meridane_cli

output=${MERIDANE_DEMO_OUTPUT:-$PWD/demo-output}
status=0
MERIDANE_HOME=$PWD/build-release build-release/tools/meridane od \
    --network data/roads/monaco.gr --coordinates data/roads/monaco.co --weight-units Meters \
    --origins data/od/monaco-origins.csv --destinations data/od/monaco-destinations.csv \
    --output "$output" "${extra[@]}" || status=$?
if [ "$status" -ne 0 ]; then
    echo "demo: meridane od ended with exit code $status; nothing was written to $output" >&2
    exit "$status"
fi

echo
echo "The OD cost matrix of the sample is in $output:"
if [ -f "$output/ODLines.csv" ]; then
    rows=$(($(wc -l <"$output/ODLines.csv") - 1))
    echo "  ODLines.csv: $rows origin-destination pairs; the first lines:"
    head -n 6 "$output/ODLines.csv" | sed 's/^/    /'
fi
