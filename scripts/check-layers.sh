#!/usr/bin/env bash
# Checks every #include "..." of every .h and .cpp file in the tree against the layer table and prints each
# include that breaks it as file:line with the rule; exits 1 when there is any.
#
# The layer table: which top-level folder may include which. Every folder may include itself. "host" is the
# host's implementation, every folder under host/ except host/interfaces (the COM contract the library
# programs against); only host/, tests, bench and tools reach it.
#
#   folder               may include
#   platform             -
#   host/interfaces      platform
#   resources            platform
#   com                  platform, host/interfaces, resources
#   containers           platform, host/interfaces, resources, com
#   solver, search, route, odmatrix, closestfacility, routeindex, servicearea, tin, polygons, vrp,
#   locationallocation   platform, host/interfaces, resources, com, containers and the folders before it in
#                        this list (the subsystem order in which CMakeLists.txt adds them)
#   server               every library folder above, host/interfaces, platform
#   host                 platform, host/interfaces
#   tests, bench, tools  everything
set -euo pipefail
cd "$(dirname "$0")/.."

subsystems=(solver search route odmatrix closestfacility routeindex servicearea tin polygons vrp locationallocation)

declare -A allowed=(
    [platform]=""
    [host/interfaces]="platform"
    [resources]="platform"
    [com]="platform host/interfaces resources"
    [containers]="platform host/interfaces resources com"
    [host]="platform host/interfaces"
    [tests]="*"
    [bench]="*"
    [tools]="*"
)
below="platform host/interfaces resources com containers"
for subsystem in "${subsystems[@]}"; do
    allowed[$subsystem]=$below
    below+=" $subsystem"
done
allowed[server]=$below

# Sets area to the table's folder of a path from the source root, or to "" when the table has none.
area_of() {
    case "$1" in
        host/interfaces/*) area=host/interfaces ;;
        host/*) area=host ;;
        */*) area=${1%%/*} ;;
        *) area="" ;;
    esac
    if [ -n "$area" ] && [ -z "${allowed[$area]+set}" ]; then
        area=""
    fi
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
    rule=${allowed[$from]}
    if [ "$rule" = "*" ] || [ "$to" = "$from" ] || [[ " $rule " == *" $to "* ]]; then
        continue
    fi
    listed=${rule// /, }
    what="$from may include only ${listed:-nothing} besides itself"
    if [ "$to" = host ]; then
        what+="; the host's implementation is for host/, tests, bench and tools"
    fi
    report "$file:$line" "includes \"$target\" ($to): $what"
done < <(printf '%s\0' "${files[@]}" |
         xargs -0 grep -HnsE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' || true)

if [ "$violations" -gt 0 ]; then
    echo "check-layers: $violations include(s) break the layer table" >&2
    exit 1
fi
echo "check-layers: ${#files[@]} files, every include within the layer table"
