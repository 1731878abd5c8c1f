#!/usr/bin/python3
"""The location-allocation solver against exact integer programs on the OR-Library p-median instances.

The peer states the p-median, maximal covering (MCLP) and location set covering (LSCP) programs as the
usual textbook models over a cost matrix and proves their optima with CBC through PuLP (Debian's
python3-pulp and coinor-cbc). Both sides work on the same costs: `pmedian --matrix` writes the
vertex-to-vertex matrix of the solver's own internal OD for each instance.

For each instance and each run, in alternation: the whole solve of `pmedian` (its wall-clock seconds, as it
prints them) and the peer's model building and solve. The tables give the minimum and the median of the
runs. Types 1 and 2 take the matrix's 10th-percentile cost as cutoff and are compared with MCLP's and
LSCP's optima.

    bench/locationallocation/peer.py --build build --data ../shared/data/pmedian [--first 1] [--last 10]
        [--runs 3] [--peer-limit 900] [--coverage]
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import pulp


def read_matrix(path):
    with open(path) as f:
        n, p = (int(v) for v in f.readline().split())
        rows = [[float(v) for v in f.readline().split()] for _ in range(n)]
    return n, p, rows


def percentile(rows, share):
    costs = sorted(c for row in rows for c in row if c >= 0.0)
    return costs[int(share * (len(costs) - 1))]


def solver(limit):
    return pulp.COIN_CMD(path=shutil.which("cbc"), msg=False, timeLimit=limit)


def p_median(n, p, rows, limit):
    """Least total cost of allocating every vertex (unit weight) to one of p open facilities."""
    model = pulp.LpProblem("p_median", pulp.LpMinimize)
    y = [pulp.LpVariable(f"y{j}", cat="Binary") for j in range(n)]
    x = [[pulp.LpVariable(f"x{i}_{j}", lowBound=0, upBound=1) for j in range(n)] for i in range(n)]
    model += pulp.lpSum(rows[j][i] * x[i][j] for i in range(n) for j in range(n))
    for i in range(n):
        model += pulp.lpSum(x[i]) == 1
        for j in range(n):
            model += x[i][j] <= y[j]
    model += pulp.lpSum(y) == p
    status = model.solve(solver(limit))
    return pulp.LpStatus[status], pulp.value(model.objective)


def coverage_sets(n, rows, cutoff):
    return [[j for j in range(n) if 0.0 <= rows[j][i] <= cutoff] for i in range(n)]


def mclp(n, p, rows, cutoff, limit):
    """Most vertices within the cutoff of one of p open facilities."""
    covers = coverage_sets(n, rows, cutoff)
    model = pulp.LpProblem("mclp", pulp.LpMaximize)
    y = [pulp.LpVariable(f"y{j}", cat="Binary") for j in range(n)]
    z = [pulp.LpVariable(f"z{i}", cat="Binary") for i in range(n)]
    model += pulp.lpSum(z)
    for i in range(n):
        model += z[i] <= pulp.lpSum(y[j] for j in covers[i])
    model += pulp.lpSum(y) == p
    status = model.solve(solver(limit))
    return pulp.LpStatus[status], round(pulp.value(model.objective))


def lscp(n, rows, cutoff, limit):
    """Fewest open facilities with every vertex within the cutoff of one."""
    covers = coverage_sets(n, rows, cutoff)
    model = pulp.LpProblem("lscp", pulp.LpMinimize)
    y = [pulp.LpVariable(f"y{j}", cat="Binary") for j in range(n)]
    model += pulp.lpSum(y)
    for i in range(n):
        model += pulp.lpSum(y[j] for j in covers[i]) >= 1
    status = model.solve(solver(limit))
    return pulp.LpStatus[status], round(pulp.value(model.objective))


def run_pmedian(program, instance, extra):
    out = subprocess.run([program, instance] + extra, check=True, capture_output=True, text=True).stdout
    fields = dict(re.findall(r"(\w+) (-?[0-9.e+]+)", out))
    return out.strip(), fields


def timed(function, *args):
    start = time.perf_counter()
    result = function(*args)
    return time.perf_counter() - start, result


def summary(values):
    return min(values), statistics.median(values)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--data", default="../shared/data/pmedian")
    parser.add_argument("--first", type=int, default=1)
    parser.add_argument("--last", type=int, default=10)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--peer-limit", type=float, default=900.0, help="seconds the peer may take per program")
    parser.add_argument("--coverage", action="store_true", help="also compare types 1 and 2 with MCLP and LSCP")
    args = parser.parse_args()
    program = os.path.join(args.build, "bench", "locationallocation", "pmedian")
    os.environ.setdefault("MERIDANE_HOME", os.path.abspath(args.build))
    scratch = tempfile.mkdtemp(prefix="la-peer-")
    ours_total = peer_total = 0.0
    print("instance   n   p  optimum  ours    gap     ours min/median s   peer      peer min/median s  status")
    coverage_rows = []
    for k in range(args.first, args.last + 1):
        instance = os.path.join(args.data, f"pmed{k}.txt")
        matrix = os.path.join(scratch, f"pmed{k}.mat")
        ours_times, peer_times = [], []
        line, fields = run_pmedian(program, instance, ["--matrix", matrix])
        n, p, rows = read_matrix(matrix)
        peer_value, status = None, None
        for _ in range(args.runs):
            _, fields = run_pmedian(program, instance, [])
            ours_times.append(float(fields["solve"]))
            seconds, (status, peer_value) = timed(p_median, n, p, rows, args.peer_limit)
            peer_times.append(seconds)
        ours_min, ours_median = summary(ours_times)
        peer_min, peer_median = summary(peer_times)
        ours_total += ours_median
        peer_total += peer_median
        print(f"pmed{k:<5} {n:4d} {p:3d} {float(fields['optimum']):8.0f} {float(fields['objective']):6.0f} "
              f"{fields['gap']:>6}%  {ours_min:7.3f}/{ours_median:<8.3f}  {peer_value:8.0f}  "
              f"{peer_min:8.3f}/{peer_median:<8.3f}  {status}", flush=True)
        if args.coverage:
            cutoff = percentile(rows, 0.10)
            _, one = run_pmedian(program, instance, ["--type", "1", "--cutoff", repr(cutoff)])
            _, two = run_pmedian(program, instance, ["--type", "2", "--cutoff", repr(cutoff)])
            mclp_status, mclp_value = mclp(n, p, rows, cutoff, args.peer_limit)
            lscp_status, lscp_value = lscp(n, rows, cutoff, args.peer_limit)
            coverage_rows.append((k, cutoff, int(one["covered"]), mclp_value, mclp_status, int(two["chosen"]),
                                  lscp_value, lscp_status, float(one["solve"]), float(two["solve"])))
    print(f"sum of median whole-solve times: ours {ours_total:.3f} s, peer {peer_total:.3f} s, "
          f"ratio {ours_total / peer_total:.3f}")
    if coverage_rows:
        print("instance  cutoff  type-1 covered  MCLP  (status)  type-2 chosen  LSCP  (status)  type-1 s  type-2 s")
        for k, cutoff, covered, mclp_value, mclp_status, chosen, lscp_value, lscp_status, s1, s2 in coverage_rows:
            miss = []
            if covered != mclp_value:
                miss.append("type 1 misses")
            if chosen != lscp_value:
                miss.append("type 2 misses")
            print(f"pmed{k:<5} {cutoff:7.0f} {covered:14d} {mclp_value:5d} ({mclp_status}) {chosen:13d} "
                  f"{lscp_value:5d} ({lscp_status}) {s1:9.3f} {s2:9.3f} {' '.join(miss)}", flush=True)
    shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
