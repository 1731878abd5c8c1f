#!/usr/bin/env bash
# Checks every #include "..." of every .h and .cpp file in the tree against the layer table and prints each
# include that breaks it as file:line with the rule; exits 1 when there is any.
#
# Usage: check-layers.sh [ROOT]   (ROOT: the tree to check, the source root by default)
#
# The layer table is by path. A file belongs to the area whose path is the longest prefix of the file's folder
# (route/types/TimeWindowPair.h is in route/types, route/TQRouteSolver.h in route). The library's areas stand in
# one order, `layers` below: an area may include itself and every area before it. Outside the order, "host" is
# the host's implementation (every folder under host/ except host/interfaces, the COM contract the library
# programs against) and may include only platform and host/interfaces; tests, bench and tools include
# everything, and only host/, tests, bench and tools reach the host's implementation. Areas not yet on disk
# keep their place in the order.
#
# Adding an area, or a sub-area of one, is one line in `layers` at its place in the order; the longest prefix
# then sends every file under the sub-area's folder to it. The VRP engine has two: vrp/engine/model (the
# folder, routes and time windows) above vrp/engine itself (the callback interfaces, owners and statuses),
# and vrp/engine/search (insertion, moves and heuristics) above the model.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

layers=(
    platform
    host/interfaces
    resources
    com
    containers
    solver/interfaces
    routeindex
    solver
    search
    route/types
    vrp/engine
    vrp/engine/model
    vrp/engine/search
    route
    odmatrix
    closestfacility
    servicearea/polygons
    servicearea
    vrp/solver
    locationallocation
    server
)
host_allowed="platform host/interfaces"
open_areas=(tests bench tools)

# rank[area]: the area's place in the order; kind[area]: layer, host or open.
declare -A rank=() kind=()
for i in "${!layers[@]}"; do
    rank[${layers[$i]}]=$i
    kind[${layers[$i]}]=layer
done
kind[host]=host
for area in "${open_areas[@]}"; do
    kind[$area]=open
done

# Sets area to the table's area of a path from the source root (the longest area path that is a prefix of the
# path's folder), or to "" when the table has none. Remembers the answer per folder.
declare -A area_of_folder=()
area_of() {
    local folder=${1%/*}
    if [ "$folder" = "$1" ]; then
        area=""
        return
    fi
    if [ -n "${area_of_folder[$folder]+set}" ]; then
        area=${area_of_folder[$folder]}
        return
    fi
    local prefix=$folder
    area=""
    while :; do
        if [ -n "${kind[$prefix]+set}" ]; then
            area=$prefix
            break
        fi
        [ "${prefix%/*}" != "$prefix" ] || break
        prefix=${prefix%/*}
    done
    area_of_folder[$folder]=$area
}

# The tracked and new files; outside a git checkout, every file but the build trees.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.h' '*.cpp')
else
    mapfile -t files < <(find . -path './build*' -prune -o -type f \( -name '*.h' -o -name '*.cpp' \) -print |
                         sed 's|^\./||' | sort)
fi

violations=0
report() {
    echo "$1: $2" >&2
    violations=$((violations + 1))
}

# Sets what to the rule an include from one area into another breaks, or to "" when it keeps to the table.
rule_broken() {
    local from=$1 to=$2
    what=""
    if [ "${kind[$from]}" = open ] || [ "$to" = "$from" ]; then
        return
    fi
    case "${kind[$to]}" in
        open) what="$to is above every library area; only tests, bench and tools include it" ;;
        host) what="the host's implementation is for host/, tests, bench and tools; the library reaches the host through host/interfaces" ;;
        layer)
            if [ "${kind[$from]}" = host ]; then
                [[ " $host_allowed " == *" $to "* ]] ||
                    what="host may include only ${host_allowed// /, } besides itself"
            elif [ "${rank[$to]}" -gt "${rank[$from]}" ]; then
                what="$to comes after $from in the layer order; $from may include only itself and the areas before it"
            fi
            ;;
    esac
}

include_pattern='^([^:]+):([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)"'
while IFS= read -r hit; do
    [[ $hit =~ $include_pattern ]] || continue
    file=${BASH_REMATCH[1]}
    line=${BASH_REMATCH[2]}
    target=${BASH_REMATCH[3]}
    area_of "$file"
    from=$area
    if [ -z "$from" ]; then
        report "$file:$line" "the folder of this file is not in the layer table (scripts/check-layers.sh)"
        continue
    fi
    area_of "$target"
    to=$area
    if [ -z "$to" ]; then
        report "$file:$line" "\"$target\" is not a path from the source root into a folder of the layer table"
        continue
    fi
    rule_broken "$from" "$to"
    if [ -n "$what" ]; then
        report "$file:$line" "includes \"$target\" ($to): $what"
    fi
done < <(printf '%s\0' "${files[@]}" |
         xargs -0 grep -HnsE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' || true)

if [ "$violations" -gt 0 ]; then
    echo "check-layers: $violations include(s) break the layer table" >&2
    exit 1
fi
echo "check-layers: ${#files[@]} files, every include within the layer table"
