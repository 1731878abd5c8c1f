#!/usr/bin/env python3
"""Runs the Solomon program on every 100-customer instance, twice each, and prints a table per class.

Each run writes its solution file; this script checks that file against the instance on its own (every
customer exactly once, capacity, service starting within each window with waiting allowed, return to the
depot by the end of the horizon, Euclidean travel in double precision), confirms that the two runs of an
instance wrote the same routes, and compares vehicles and distance with the best-known values.

    bench/vrp/run_solomon.py [--program build/bench/vrp/solomon] [--data DIR] [--jobs 3]
                             [--out DIR] [INSTANCE ...]

INSTANCE names (C205, r1*, ...) restrict the run; the default is all instances of the data folder. The exit
status is 1 when any run fails, any solution is infeasible or any two runs differ.
"""

import argparse
import concurrent.futures
import csv
import fnmatch
import math
import os
import re
import statistics
import subprocess
import sys
import tempfile

CLASSES = ["C1", "C2", "R1", "R2", "RC1", "RC2"]
# Distances compare equal to the best known when they agree to the two decimals the table prints.
ROUNDING = 0.005


def read_instance(path):
    """The fleet size, the capacity and the rows (id, x, y, demand, ready, due, service); row 0 the depot."""
    with open(path) as f:
        lines = [line.split() for line in f]
    vehicles = capacity = None
    rows = []
    for i, fields in enumerate(lines):
        if fields[:2] == ["NUMBER", "CAPACITY"]:
            following = next(l for l in lines[i + 1:] if l)
            vehicles, capacity = int(following[0]), float(following[1])
        elif len(fields) == 7 and all(re.fullmatch(r"-?[0-9.]+", v) for v in fields):
            rows.append([float(v) for v in fields])
    if vehicles is None or not rows or any(int(r[0]) != i for i, r in enumerate(rows)):
        raise ValueError(f"{path}: not a Solomon instance")
    return vehicles, capacity, rows


def read_solution(path):
    """The routes of a "Route N : c1 c2 ..." file, as lists of customer numbers."""
    routes = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            m = re.fullmatch(r"Route (\d+) :((?: \d+)*)\s*", line)
            if not m or int(m.group(1)) != number:
                raise ValueError(f"{path}:{number}: malformed line")
            routes.append([int(c) for c in m.group(2).split()])
    return routes


def check(instance, routes):
    """The faults of the routes and their total distance."""
    vehicles, capacity, rows = instance
    faults = []
    seen = {}
    total = 0.0

    def dist(a, b):
        return math.hypot(rows[a][1] - rows[b][1], rows[a][2] - rows[b][2])

    if len(routes) > vehicles:
        faults.append(f"{len(routes)} routes for a fleet of {vehicles}")
    for r, route in enumerate(routes, 1):
        if not route:
            faults.append(f"route {r} is empty")
        load = 0.0
        time = rows[0][4]
        previous = 0
        for c in route:
            if not 1 <= c < len(rows):
                faults.append(f"route {r}: no customer {c}")
                previous = None
                break
            if c in seen:
                faults.append(f"customer {c} on routes {seen[c]} and {r}")
            seen[c] = r
            total += dist(previous, c)
            time = max(time + dist(previous, c), rows[c][4])
            if time > rows[c][5] + 1e-9:
                faults.append(f"route {r}: customer {c} served at {time:.4f} after its due {rows[c][5]:g}")
            time += rows[c][6]
            load += rows[c][3]
            previous = c
        if previous is None:
            continue
        total += dist(previous, 0)
        if time + dist(previous, 0) > rows[0][5] + 1e-9:
            faults.append(f"route {r}: back at the depot at {time + dist(previous, 0):.4f}")
        if load > capacity + 1e-9:
            faults.append(f"route {r}: load {load:g} above the capacity {capacity:g}")
    missing = [c for c in range(1, len(rows)) if c not in seen]
    if missing:
        faults.append(f"{len(missing)} customers on no route, first {missing[0]}")
    return faults, total


def run(program, instance_path, solution_path):
    """The program's output line and its seconds; raises on a failed run."""
    done = subprocess.run([program, instance_path, "--solution", solution_path], capture_output=True,
                          text=True)
    if done.returncode != 0:
        raise RuntimeError(f"exit {done.returncode}: {done.stderr.strip() or done.stdout.strip()}")
    m = re.search(r"time ([0-9.]+) s", done.stdout)
    return done.stdout.strip(), float(m.group(1)) if m else float("nan")


def solve_twice(program, instance_path, out_dir):
    name = os.path.splitext(os.path.basename(instance_path))[0]
    result = {"name": name, "faults": []}
    try:
        instance = read_instance(instance_path)
        solutions = []
        times = []
        for attempt in (1, 2):
            path = os.path.join(out_dir, f"{name}.{attempt}.txt")
            _, seconds = run(program, instance_path, path)
            times.append(seconds)
            with open(path) as f:
                solutions.append(f.read())
        if solutions[0] != solutions[1]:
            result["faults"].append("the two runs wrote different routes")
        routes = read_solution(os.path.join(out_dir, f"{name}.1.txt"))
        faults, distance = check(instance, routes)
        result["faults"] += faults
        result.update(vehicles=len(routes), distance=distance, seconds=min(times))
    except (OSError, ValueError, RuntimeError) as e:
        result["faults"].append(str(e))
    return result


def instance_class(name):
    m = re.fullmatch(r"(RC|C|R)([12])\d+", name.upper())
    return m.group(1) + m.group(2) if m else None


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.normpath(os.path.join(here, "..", ".."))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.path.join(root, "build", "bench", "vrp", "solomon"))
    parser.add_argument("--data", default=os.environ.get(
        "MERIDANE_DATA_DIR", os.path.join(root, "..", "shared", "data")))
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--out", help="folder for the solution files (default: a temporary folder)")
    parser.add_argument("instances", nargs="*")
    args = parser.parse_args()

    folder = os.path.join(args.data, "vrptw", "solomon_100")
    reference = os.path.join(args.data, "vrptw", "solomon_100_reference_values.csv")
    try:
        names = sorted(f[:-4] for f in os.listdir(folder) if f.endswith(".txt"))
        with open(reference) as f:
            best = {row["instance"]: (int(row["bks_vehicles"]), float(row["bks_distance"]))
                    for row in csv.DictReader(f)}
    except OSError as e:
        sys.exit(f"run_solomon: {e}")
    if args.instances:
        names = [n for n in names if any(fnmatch.fnmatch(n.upper(), p.upper()) for p in args.instances)]
    if not names:
        sys.exit("run_solomon: no instance to run")

    out_dir = args.out or tempfile.mkdtemp(prefix="solomon-")
    os.makedirs(out_dir, exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        results = list(pool.map(
            lambda n: solve_twice(args.program, os.path.join(folder, n + ".txt"), out_dir), names))

    failed = False
    print(f"{'instance':9} {'veh':>4} {'best':>5} {'distance':>9} {'best':>9} {'gap %':>7} {'s':>6}")
    for r in results:
        bv, bd = best.get(r["name"], (None, None))
        if r["faults"]:
            failed = True
            print(f"{r['name']:9} FAILED: {'; '.join(r['faults'][:3])}")
            continue
        gap = (r["distance"] - bd) / bd * 100 if bv == r["vehicles"] else None
        if gap is not None and abs(r["distance"] - bd) <= ROUNDING:
            gap = 0.0
        r["gap"] = gap
        print(f"{r['name']:9} {r['vehicles']:4d} {bv:5d} {r['distance']:9.2f} {bd:9.2f} "
              f"{'' if gap is None else f'{gap:7.2f}':>7} {r['seconds']:6.2f}")

    print()
    print(f"{'class':5} {'n':>3} {'veh':>5} {'best':>5} {'+veh':>5} {'=veh':>5} {'gap mean %':>10} "
          f"{'gap max %':>14} {'s mean':>7} {'s max':>6}")
    for c in CLASSES + ["all"]:
        members = [r for r in results if not r["faults"] and r["name"] in best and
                   (c == "all" or instance_class(r["name"]) == c)]
        if not members:
            continue
        vehicles = sum(r["vehicles"] for r in members)
        bks = sum(best[r["name"]][0] for r in members)
        extra = sum(1 for r in members if r["vehicles"] > best[r["name"]][0])
        equal = [r for r in members if r["gap"] is not None]
        mean = f"{statistics.mean(r['gap'] for r in equal):10.2f}" if equal else f"{'-':>10}"
        worst = max(equal, key=lambda r: r["gap"]) if equal else None
        worst_text = f"{worst['gap']:6.2f} {worst['name']:7}" if worst else "-"
        seconds = [r["seconds"] for r in members]
        print(f"{c:5} {len(members):3d} {vehicles:5d} {bks:5d} {extra:5d} {len(equal):5d} {mean} "
              f"{worst_text:>14} {statistics.mean(seconds):7.2f} {max(seconds):6.2f}")
    below = [r["name"] for r in results if r.get("gap") is not None and r["gap"] * best[r["name"]][1] / 100
             < -ROUNDING]
    if below:
        print(f"below the best known at equal vehicles: {' '.join(below)}")
    print(f"solutions in {out_dir}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
