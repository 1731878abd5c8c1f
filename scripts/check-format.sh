#!/usr/bin/env bash
# Checks that every tracked C++ file is as clang-format (the .clang-format at the root) writes it; prints the
# files that are not and exits 1 when there is any. `git clang-format` on a staged change fixes it.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null 2>&1; then
    echo "check-format: clang-format is not installed (scripts/install-deps.sh installs it)" >&2
    exit 1
fi

report=$(mktemp)
trap 'rm -f "$report"' EXIT
mapfile -t files < <(git ls-files -- '*.h' '*.cpp')
if ! printf '%s\0' "${files[@]}" | xargs -0 clang-format --dry-run --Werror 2>"$report"; then
    grep -oE '^[^:]+\.(h|cpp):' "$report" | sort -u | sed 's/:$/: not formatted/' >&2
    echo "check-format: run git clang-format (clang-format $(clang-format --version | grep -oE '[0-9]+\.[0-9.]+'))" >&2
    exit 1
fi
echo "check-format: ${#files[@]} files as clang-format writes them"
