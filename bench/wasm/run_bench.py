#!/usr/bin/env python3
"""Times whole-process runs of the benchmark kernels in this engine and in wabt's
wasm-interp (medians of repeated runs, minus the median of an empty module's
run), checks that both print the same checksum, and reports the time ratios and
the cost of one 125-instruction slice. No pass/fail: figures only.

  run_bench.py --ours wasm_run --kernels DIR --slice wasm_slice_bench [--runs 7]
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import time

KERNELS = ["coremark", "fib", "sha256", "float"]


def run_once(cmd):
    start = time.perf_counter()
    out = subprocess.run(cmd, capture_output=True, text=True, check=False)
    elapsed = time.perf_counter() - start
    m = re.search(r"run\(\) => (i32:\d+|error: .*)", out.stdout)
    if out.returncode != 0 or not m:
        sys.exit("failed: %s\n%s%s" % (" ".join(cmd), out.stdout, out.stderr))
    return elapsed, m.group(1)


def median_time(cmd, runs):
    times, results = [], set()
    for _ in range(runs):
        t, r = run_once(cmd)
        times.append(t)
        results.add(r)
    if len(results) != 1:
        sys.exit("unstable result for %s: %s" % (" ".join(cmd), results))
    return statistics.median(times), results.pop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ours", required=True)
    ap.add_argument("--kernels", required=True)
    ap.add_argument("--slice", required=True)
    ap.add_argument("--interp", default="wasm-interp")
    ap.add_argument("--runs", type=int, default=7)
    a = ap.parse_args()

    def ours(k):
        return [a.ours, os.path.join(a.kernels, k + ".wasm")]

    def interp(k):
        return [a.interp, os.path.join(a.kernels, k + ".wasm"), "--run-all-exports"]

    base_ours, _ = median_time(ours("empty"), a.runs)
    base_interp, _ = median_time(interp("empty"), a.runs)
    print("empty module: ours %.2f ms, wasm-interp %.2f ms (subtracted below)" % (base_ours * 1e3, base_interp * 1e3))
    print("%-10s %12s %14s %8s  %s" % ("kernel", "ours ms", "wasm-interp ms", "ratio", "checksum"))
    ratios = []
    for k in KERNELS:
        t_ours, r_ours = median_time(ours(k), a.runs)
        t_interp, r_interp = median_time(interp(k), a.runs)
        if r_ours != r_interp:
            sys.exit("%s: checksums differ: ours %s, wasm-interp %s" % (k, r_ours, r_interp))
        net_ours = max(t_ours - base_ours, 1e-6)
        net_interp = max(t_interp - base_interp, 1e-6)
        ratio = net_interp / net_ours
        ratios.append(ratio)
        print("%-10s %12.1f %14.1f %7.2fx  %s" % (k, net_ours * 1e3, net_interp * 1e3, ratio, r_ours))
    print("median ratio: %.2fx faster than wasm-interp" % statistics.median(ratios))

    out = subprocess.run([a.slice, "--benchmark_format=json", "--benchmark_repetitions=5",
                          "--benchmark_report_aggregates_only=true"], capture_output=True, text=True, check=True)
    for b in json.loads(out.stdout)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            print("one 125-instruction slice (enter, run, leave): %.1f ns (%.2f ns per instruction)"
                  % (b["real_time"], b["real_time"] / 125.0))


if __name__ == "__main__":
    main()
