#!/usr/bin/env python3
"""Runs `meridane vrp` beside the Solomon program on Solomon (or Gehring-Homberger 200) instances and prints a table.

For each instance it writes the command's inputs: a unit grid of streets over the instance's coordinates (so
that every customer has a network location of its own), the depot, the customers as orders with their
windows, service times and demands, one route per vehicle of the fleet, and the Euclidean travel times in
double precision as the --matrix table. The command and the Solomon program then run alternately, `--rounds`
times each; the table gives each one's vehicles, distance (Euclidean, from the routes' stops), the gap to the best known distance at equal vehicles, and the least wall-clock seconds of
each (the command's includes reading the network and the tables and writing the output). Every command
solution is checked as run_solomon.py checks the program's.

    bench/vrp/run_command_solomon.py [--command build/tools/meridane] [--program build/bench/vrp/solomon]
                                     [--data DIR] [--set 100|200] [--rounds 1] [INSTANCE ...]
"""

import argparse
import csv
import datetime
import fnmatch
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_solomon  # noqa: E402

DAY = datetime.datetime(2023, 1, 1)


# The instance's times are taken as seconds and its distances as metres, as the solver's Solomon tests set
# them up: each vehicle costs a fixed 100000 (fewest vehicles first), then a metre 1 and a second 1/1024.
FIXED_COST = 100000
COST_PER_SECOND = 1.0 / 1024.0


def clock(seconds):
    return (DAY + datetime.timedelta(seconds=seconds)).strftime("%Y-%m-%d %H:%M:%S")


def write_inputs(instance, folder):
    vehicles, capacity, rows = instance
    width = int(max(r[1] for r in rows)) + 1
    height = int(max(r[2] for r in rows)) + 1
    with open(os.path.join(folder, "grid.hnet"), "w") as f:
        f.write("network name=Grid kind=2 sr=projected:9\nattribute Seconds cost units=20\n"
                "attribute Meters cost units=9\n")
        for y in range(height):
            for x in range(width):
                f.write(f"junction {y * width + x + 1} {x} {y}\n")
        edge = 1
        for y in range(height):
            for x in range(width):
                a = y * width + x + 1
                for b in ([a + 1] if x + 1 < width else []) + ([a + width] if y + 1 < height else []):
                    f.write(f"edge {edge} {a} {b} Seconds=1/1 Meters=1/1\n")
                    edge += 1
    name = lambda i: "D" if i == 0 else f"C{i}"  # noqa: E731
    depot = rows[0]
    with open(os.path.join(folder, "depots.csv"), "w") as f:
        f.write("Name,X,Y,TimeWindowStart1,TimeWindowEnd1\n")
        f.write(f"D,{depot[1]},{depot[2]},{clock(depot[4])},{clock(depot[5])}\n")
    with open(os.path.join(folder, "orders.csv"), "w") as f:
        # Solomon windows are hard: no lateness allowed.
        f.write("Name,X,Y,ServiceTime,TimeWindowStart1,TimeWindowEnd1,MaxViolationTime1,DeliveryQuantities\n")
        for i, r in enumerate(rows[1:], 1):
            f.write(f"{name(i)},{r[1]},{r[2]},{r[6]},{clock(r[4])},{clock(r[5])},0,{r[3]}\n")
    with open(os.path.join(folder, "routes.csv"), "w") as f:
        f.write("Name,StartDepotName,EndDepotName,EarliestStartTime,LatestStartTime,Capacities,FixedCost,"
                "CostPerUnitTime,CostPerUnitDistance,MaxOrderCount\n")
        for v in range(1, vehicles + 1):
            f.write(f"V{v},D,D,{clock(depot[4])},{clock(depot[5])},{capacity},{FIXED_COST},{COST_PER_SECOND!r},1,"
                    f"{len(rows) - 1}\n")
    with open(os.path.join(folder, "matrix.csv"), "w") as f:
        f.write("From,To,Seconds,Meters\n")
        for i, a in enumerate(rows):
            for j, b in enumerate(rows):
                if i != j:
                    d = ((a[1] - b[1]) ** 2 + (a[2] - b[2]) ** 2) ** 0.5
                    f.write(f"{name(i)},{name(j)},{d!r},{d!r}\n")


def command_routes(output):
    """The customers of each route in sequence, from Orders.csv."""
    by_route = {}
    with open(os.path.join(output, "Orders.csv"), newline="") as f:
        for row in csv.DictReader(f):
            if row["RouteName"]:
                by_route.setdefault(row["RouteName"], []).append((int(row["Sequence"]), int(row["Name"][1:])))
    return [[c for _, c in sorted(stops)] for stops in by_route.values()]


def run_command(command, folder, output):
    started = time.perf_counter()
    done = subprocess.run([command, "vrp", "--network", os.path.join(folder, "grid.hnet"),
                           "--depots", os.path.join(folder, "depots.csv"),
                           "--orders", os.path.join(folder, "orders.csv"),
                           "--routes", os.path.join(folder, "routes.csv"),
                           "--matrix", os.path.join(folder, "matrix.csv"),
                           "--impedance", "Seconds", "--accumulate", "Meters", "--time-field-units", "Seconds",
                           "--distance-field-units", "Meters", "--default-date", "2023-01-01", "--output", output,
                           "--quiet"],
                          capture_output=True, text=True)
    seconds = time.perf_counter() - started
    if done.returncode != 0:
        raise RuntimeError(f"meridane vrp exit {done.returncode}: {done.stderr.strip()[:300]}")
    return seconds


def solve(args, path, out_dir):
    name = os.path.splitext(os.path.basename(path))[0]
    result = {"name": name, "faults": []}
    try:
        instance = run_solomon.read_instance(path)
        folder = os.path.join(out_dir, name)
        os.makedirs(folder, exist_ok=True)
        write_inputs(instance, folder)
        command_times, program_times = [], []
        for attempt in range(args.rounds):
            output = os.path.join(folder, f"out{attempt}")
            command_times.append(run_command(args.command, folder, output))
            started = time.perf_counter()
            run_solomon.run(args.program, path, os.path.join(folder, f"solomon{attempt}.txt"))
            program_times.append(time.perf_counter() - started)
        routes = command_routes(os.path.join(folder, "out0"))
        faults, distance = run_solomon.check(instance, routes)
        result["faults"] += faults
        program = run_solomon.read_solution(os.path.join(folder, "solomon0.txt"))
        _, program_distance = run_solomon.check(instance, program)
        result.update(vehicles=len(routes), distance=distance, seconds=min(command_times),
                      program_vehicles=len(program), program_distance=program_distance,
                      program_seconds=min(program_times))
    except (OSError, ValueError, RuntimeError, KeyError) as e:
        result["faults"].append(str(e))
    return result


def best_known(args):
    if args.set == "100":
        with open(os.path.join(args.data, "vrptw", "solomon_100_reference_values.csv")) as f:
            return {r["instance"].upper(): (int(r["bks_vehicles"]), float(r["bks_distance"]))
                    for r in csv.DictReader(f)}
    with open(os.path.join(args.data, "vrptw", "gehring_homberger_200", "best_known_200.csv")) as f:
        return {r["instance"].upper(): (int(r["routes"]), float(r["distance"])) for r in csv.DictReader(f)}


def instance_class(name):
    upper = name.upper()
    for prefix in ("RC1", "RC2", "C1", "C2", "R1", "R2"):
        if upper.startswith(prefix):
            return prefix
    return None


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.normpath(os.path.join(here, "..", ".."))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--command", default=os.path.join(root, "build", "tools", "meridane"))
    parser.add_argument("--program", default=os.path.join(root, "build", "bench", "vrp", "solomon"))
    parser.add_argument("--data", default=os.environ.get(
        "MERIDANE_DATA_DIR", os.path.join(root, "..", "shared", "data")))
    parser.add_argument("--set", choices=["100", "200"], default="100")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--out", help="folder for the inputs and outputs (default: a temporary folder)")
    parser.add_argument("instances", nargs="*")
    args = parser.parse_args()

    folder = os.path.join(args.data, "vrptw", "solomon_100") if args.set == "100" else \
        os.path.join(args.data, "vrptw", "gehring_homberger_200", "instances")
    try:
        names = sorted(f[:-4] for f in os.listdir(folder) if f.endswith(".txt"))
        best = best_known(args)
    except OSError as e:
        sys.exit(f"run_command_solomon: {e}")
    if args.instances:
        names = [n for n in names if any(fnmatch.fnmatch(n.upper(), p.upper()) for p in args.instances)]
    out_dir = args.out or tempfile.mkdtemp(prefix="vrp-command-")
    results = [solve(args, os.path.join(folder, n + ".txt"), out_dir) for n in names]

    failed = False
    print(f"{'instance':9} {'veh':>4} {'best':>5} {'distance':>9} {'gap %':>7} {'s':>6} "
          f"{'prog veh':>8} {'prog dist':>9} {'prog s':>6}")
    for r in results:
        bv, bd = best.get(r["name"].upper(), (None, None))
        if r["faults"] or bv is None:
            failed = True
            print(f"{r['name']:9} FAILED: {'; '.join(r['faults'][:3]) or 'no best known value'}")
            continue
        gap = (r["distance"] - bd) / bd * 100 if bv == r["vehicles"] else None
        r["gap"] = gap
        print(f"{r['name']:9} {r['vehicles']:4d} {bv:5d} {r['distance']:9.2f} "
              f"{'' if gap is None else f'{gap:7.2f}':>7} {r['seconds']:6.2f} {r['program_vehicles']:8d} "
              f"{r['program_distance']:9.2f} {r['program_seconds']:6.2f}")
    print()
    print(f"{'class':5} {'n':>3} {'veh':>5} {'best':>5} {'=veh':>5} {'gap mean %':>10} {'s mean':>7} "
          f"{'prog s mean':>11} {'ratio min':>9} {'ratio med':>9}")
    for c in ["C1", "C2", "R1", "R2", "RC1", "RC2", "all"]:
        members = [r for r in results if not r["faults"] and r["name"].upper() in best and
                   (c == "all" or instance_class(r["name"]) == c)]
        if not members:
            continue
        equal = [r for r in members if r["gap"] is not None]
        ratios = [r["seconds"] / r["program_seconds"] for r in members if r["program_seconds"] > 0]
        print(f"{c:5} {len(members):3d} {sum(r['vehicles'] for r in members):5d} "
              f"{sum(best[r['name'].upper()][0] for r in members):5d} {len(equal):5d} "
              f"{statistics.mean(r['gap'] for r in equal) if equal else float('nan'):10.2f} "
              f"{statistics.mean(r['seconds'] for r in members):7.2f} "
              f"{statistics.mean(r['program_seconds'] for r in members):11.2f} "
              f"{min(ratios):9.2f} {statistics.median(ratios):9.2f}")
    print(f"inputs and outputs in {out_dir}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
