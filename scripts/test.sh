#!/usr/bin/env bash
# Does all set-up on a fresh machine and runs every test, twice: a RelWithDebInfo build with the standard
# library's assertions (build/) and an AddressSanitizer + UndefinedBehaviorSanitizer build (build-asan/).
# Options: --quick runs only the first build.
set -euo pipefail

cd "$(dirname "$0")/.."
quick=0
for arg in "$@"; do
    case "$arg" in
        --quick) quick=1 ;;
        *) echo "usage: scripts/test.sh [--quick]" >&2; exit 2 ;;
    esac
done

bash scripts/install-deps.sh

jobs=$(nproc)
launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

run_build() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DMERIDANE_WERROR=ON "${launcher[@]}" "$@"
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error
}

run_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="-D_GLIBCXX_ASSERTIONS"

if [ "$quick" -eq 0 ]; then
    # Benchmarks never run under the sanitizers, so the second build leaves them out.
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_build build-asan -DCMAKE_BUILD_TYPE=Debug -DMERIDANE_SANITIZE=ON -DMERIDANE_BUILD_BENCHMARKS=OFF
fi
