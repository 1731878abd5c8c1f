#!/usr/bin/env bash
# Tests scripts/check-layers.sh: plants one include per case in a scratch tree, checks that each refused one is
# reported with its rule and each allowed one is not, then that the source tree itself passes.
set -euo pipefail
cd "$(dirname "$0")/.."

# file | its one include | the report (after "file:1: "), or "ok" when the include keeps to the table
cases=(
    'vrp/engine/Plant.cpp|vrp/solver/Plant.h|includes "vrp/solver/Plant.h" (vrp/solver): vrp/solver comes after vrp/engine in the layer order; vrp/engine may include only itself and the areas before it'
    'route/types/Plant.cpp|route/TQRouteSolver.h|includes "route/TQRouteSolver.h" (route): route comes after route/types in the layer order; route/types may include only itself and the areas before it'
    'solver/Plant.cpp|search/MultiAStarEngine.h|includes "search/MultiAStarEngine.h" (search): search comes after solver in the layer order; solver may include only itself and the areas before it'
    'solver/interfaces/Plant.h|solver/TQSolver.h|includes "solver/TQSolver.h" (solver): solver comes after solver/interfaces in the layer order; solver/interfaces may include only itself and the areas before it'
    'servicearea/tin/Plant3.cpp|vrp/solver/Plant.h|includes "vrp/solver/Plant.h" (vrp/solver): vrp/solver comes after servicearea in the layer order; servicearea may include only itself and the areas before it'
    'host/model/Plant.cpp|solver/TQSolver.h|includes "solver/TQSolver.h" (solver): host may include only platform, host/interfaces besides itself'
    'solver/Plant2.cpp|host/model/Plant.h|includes "host/model/Plant.h" (host): the host'"'"'s implementation is for host/, tests, bench and tools; the library reaches the host through host/interfaces'
    # The longest prefix wins, by whole folder names.
    'route/types/deep/Plant.cpp|route/Plant.h|includes "route/Plant.h" (route): route comes after route/types in the layer order; route/types may include only itself and the areas before it'
    'servicearea/polygons/deep/Plant.cpp|servicearea/Plant.h|includes "servicearea/Plant.h" (servicearea): servicearea comes after servicearea/polygons in the layer order; servicearea/polygons may include only itself and the areas before it'
    'servicearea/polygons/Plant.cpp|servicearea/tin/Plant.h|includes "servicearea/tin/Plant.h" (servicearea): servicearea comes after servicearea/polygons in the layer order; servicearea/polygons may include only itself and the areas before it'
    'servicearea/tin/Plant2.cpp|servicearea/polygons/Plant.h|ok'
    'routeindex/Plant.cpp|route/types/Plant.h|includes "route/types/Plant.h" (route/types): route/types comes after routeindex in the layer order; routeindex may include only itself and the areas before it'
    'vrp/Plant.cpp|vrp/engine/Plant.h|the folder of this file is not in the layer table (scripts/check-layers.sh)'
    # The engine's sub-areas: its own folder, then model, then search.
    'vrp/engine/Plant2.h|vrp/engine/model/Plant.h|includes "vrp/engine/model/Plant.h" (vrp/engine/model): vrp/engine/model comes after vrp/engine in the layer order; vrp/engine may include only itself and the areas before it'
    'vrp/engine/model/Plant.cpp|vrp/engine/search/Plant.h|includes "vrp/engine/search/Plant.h" (vrp/engine/search): vrp/engine/search comes after vrp/engine/model in the layer order; vrp/engine/model may include only itself and the areas before it'
    'vrp/engine/search/Plant.cpp|route/Plant.h|includes "route/Plant.h" (route): route comes after vrp/engine/search in the layer order; vrp/engine/search may include only itself and the areas before it'
    'vrp/engine/model/Plant2.cpp|vrp/engine/Zone.h|ok'
    'vrp/engine/search/Plant2.cpp|vrp/engine/model/Folder.h|ok'
    'route/Plant3.cpp|vrp/engine/search/SimpleTsp.h|ok'
    # Includes the order allows.
    'route/Plant.cpp|route/types/TimeWindowPair.h|ok'
    'servicearea/tin/Plant.cpp|servicearea/Plant.h|ok'
    'route/Plant2.cpp|vrp/engine/model/Routes.h|ok'
    'solver/Plant3.cpp|routeindex/Plant.h|ok'
    'vrp/solver/Plant.cpp|vrp/engine/Zone.h|ok'
    'host/Plant.cpp|host/interfaces/Plant.h|ok'
    'tests/Plant.cpp|host/model/Plant.h|ok'
)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
refused=0
for case in "${cases[@]}"; do
    IFS='|' read -r file include expected <<<"$case"
    mkdir -p "$scratch/$(dirname "$file")"
    printf '#include "%s"\n' "$include" >"$scratch/$file"
    [ "$expected" = ok ] || refused=$((refused + 1))
done

status=0
bash scripts/check-layers.sh "$scratch" 2>"$scratch/report.txt" >/dev/null || status=$?
failures=0
fail() {
    echo "check-layers-test: $1" >&2
    failures=$((failures + 1))
}
[ "$status" -eq 1 ] || fail "the planted tree exits $status, not 1"
for case in "${cases[@]}"; do
    IFS='|' read -r file include expected <<<"$case"
    if [ "$expected" = ok ]; then
        ! grep -q "^$file:" "$scratch/report.txt" || fail "$file including \"$include\" is refused"
    else
        grep -qxF "$file:1: $expected" "$scratch/report.txt" || fail "$file including \"$include\" is not refused as expected"
    fi
done
grep -qxF "check-layers: $refused include(s) break the layer table" "$scratch/report.txt" ||
    fail "the planted tree's report is not $refused refusals: $(cat "$scratch/report.txt")"

bash scripts/check-layers.sh >/dev/null || fail "the source tree breaks the layer table"

if [ "$failures" -gt 0 ]; then
    exit 1
fi
echo "check-layers-test: ${#cases[@]} planted includes judged as expected; the source tree passes"
