#!/usr/bin/env bash
# Runs bench/locationallocation's pmedian program on the 40 OR-Library p-median instances and prints one line
# each, then the mean and worst gap to the published optima.
#     scripts/pmedian-table.sh [BUILD_DIR] [DATA_DIR]
set -euo pipefail
build=${1:-build}
data=${2:-../shared/data/pmedian}
export MERIDANE_HOME=${MERIDANE_HOME:-$(cd "$build" && pwd)}
out=$(mktemp)
for k in $(seq 1 40); do
    "$build/bench/locationallocation/pmedian" "$data/pmed$k.txt" | tee -a "$out"
done
awk '{ for (i = 1; i < NF; ++i) if ($i == "gap") { g = $(i + 1); sub("%", "", g); s += g; if (g > w) w = g; ++n } }
     END { printf "mean gap %.3f%%, worst %.3f%% over %d instances\n", s / n, w, n }' "$out"
rm -f "$out"
