#!/usr/bin/env bash
# Does all set-up on a fresh machine (the Debian packages, a release build of the library and the command
# `meridane`), then runs five solves on the bundled sample, the roads of Monaco (data/roads/monaco.gr with
# its coordinates): an OD cost matrix between the points of data/od/, the two nearest facilities of
# data/closestfacility/ for each of its incidents, the streets within 300, 600 and 900 metres of those
# facilities, a route through the stops of data/route/, and two vans serving the orders of data/vrp/ within
# their time windows over the roads' travel times (data/roads/monaco-t.gr). It prints where each output went
# and a short summary.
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
mkdir -p "$output"
network=(--network data/roads/monaco.gr --coordinates data/roads/monaco.co --weight-units Meters)

# Runs `meridane ARGS...`; ends the demo with its exit code when it fails.
solve() {
    local status=0
    MERIDANE_HOME=$PWD/build-release build-release/tools/meridane "$@" || status=$?
    if [ "$status" -ne 0 ]; then
        echo "demo: meridane $1 ended with exit code $status; nothing was written" >&2
        exit "$status"
    fi
}

# Prints the row count and the first lines of a CSV output class.
show() {
    if [ -f "$1" ]; then
        echo "  $(basename "$1"): $(($(wc -l <"$1") - 1)) rows; the first lines:"
        head -n 6 "$1" | sed 's/^/    /'
    fi
}

solve od "${network[@]}" --origins data/od/monaco-origins.csv --destinations data/od/monaco-destinations.csv \
    --output "$output/od" "${extra[@]}"
echo
echo "The OD cost matrix of the sample is in $output/od:"
show "$output/od/ODLines.csv"

solve closest-facility "${network[@]}" --facilities data/closestfacility/monaco-facilities.csv \
    --incidents data/closestfacility/monaco-incidents.csv --target-count 2 --output "$output/closest-facility"
echo
echo "The two nearest facilities of each incident are in $output/closest-facility:"
show "$output/closest-facility/CFRoutes.csv"

solve service-area "${network[@]}" --facilities data/closestfacility/monaco-facilities.csv \
    --default-breaks 300,600,900 --split-lines-at-breaks --output "$output/service-area"
echo
echo "The area and the streets within 300, 600 and 900 metres of each facility are in $output/service-area:"
show "$output/service-area/SAPolygons.csv"
show "$output/service-area/SALines.csv"

solve allocation-polygons "${network[@]}" --facilities data/closestfacility/monaco-facilities.csv \
    --default-breaks 300,600,900 --no-overlap-polygons --output "$output/allocation-polygons"
echo
echo "The area each facility reaches first within 300, 600 and 900 metres is in $output/allocation-polygons:"
show "$output/allocation-polygons/AllocationPolygons.csv"

solve route "${network[@]}" --stops data/route/monaco-stops.csv --output "$output/route"
echo
echo "The route through the stops of the sample is in $output/route:"
show "$output/route/Routes.csv"
show "$output/route/Stops.csv"

# Vehicle routing needs travel times: monaco-t.gr has the arcs of monaco.gr in tenths of a second, made here
# into seconds.
awk '$1 == "a" { $4 = $4 / 10 } { print }' data/roads/monaco-t.gr >"$output/monaco-seconds.gr"
vrp=(vrp --network "$output/monaco-seconds.gr" --coordinates data/roads/monaco.co --weight-units Seconds
    --depots data/vrp/monaco-depots.csv --orders data/vrp/monaco-orders.csv --routes data/vrp/monaco-routes.csv
    --default-date 2027-01-04 --output "$output/vrp")
solve "${vrp[@]}" --breaks data/vrp/monaco-breaks.csv
echo
echo "The vans' routes through the orders of the sample are in $output/vrp:"
show "$output/vrp/Routes.csv"
show "$output/vrp/Orders.csv"

solve location-allocation "${network[@]}" --facilities data/locationallocation/monaco-facilities.csv \
    --demand-points data/locationallocation/monaco-demand-points.csv --problem-type minimize-impedance \
    --facilities-to-choose 3 --output "$output/location-allocation"
echo
echo "Three facilities (one required) chosen for the demand points are in $output/location-allocation:"
show "$output/location-allocation/Facilities.csv"
show "$output/location-allocation/LALines.csv"
