#!/usr/bin/env python3
"""Times whole-process runs of the benchmark kernels in this engine, in the engine
of a base commit and in wabt's wasm-interp (medians of the processor time of
repeated runs, taken in turn so that the machine's load falls on all alike, minus
the median of an empty module's run), checks that all print the same checksum, and reports the time
ratios (the median of the ratios of the runs taken side by side) and the cost of one
125-instruction slice in both engines. No pass/fail: figures only.

The base engine is built from the base commit's own sources, exported with git
archive into a scratch tree under --work and built there with the same compiler
and Release flags; the scratch tree is reused while the commit stays the same.

  run_bench.py --ours wasm_run --kernels DIR --slice wasm_slice_bench [--runs 7]
               [--source DIR --base COMMIT --work DIR]
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

KERNELS = ["coremark", "fib", "sha256", "float"]


def run_once(cmd):
    """The child's processor time (user + system), which the machine's other load
    disturbs far less than the wall clock, and its printed result."""
    with tempfile.TemporaryFile() as out:
        proc = subprocess.Popen(cmd, stdout=out, stderr=subprocess.STDOUT)
        _, status, usage = os.wait4(proc.pid, 0)
        out.seek(0)
        text = out.read().decode(errors="replace")
    m = re.search(r"run\(\) => (i32:\d+|error: .*)", text)
    if status != 0 or not m:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), text))
    return usage.ru_utime + usage.ru_stime, m.group(1)


def run_rounds(cmds, runs):
    """Runs the commands in turn, runs times each; each command's times by round,
    and its results."""
    times = [[] for _ in cmds]
    results = [set() for _ in cmds]
    for _ in range(runs):
        for i, cmd in enumerate(cmds):
            t, r = run_once(cmd)
            times[i].append(t)
            results[i].add(r)
    for cmd, r in zip(cmds, results):
        if len(r) != 1:
            sys.exit("unstable result for %s: %s" % (" ".join(cmd), r))
    return times, [r.pop() for r in results]


def median_times(cmds, runs):
    """Runs the commands in turn, runs times each; their medians and results."""
    times, results = run_rounds(cmds, runs)
    return [statistics.median(t) for t in times], results


def build_base(source, commit, work):
    """The base commit's wasm_run and wasm_slice_bench, built in a scratch tree."""
    sha = subprocess.run(["git", "-C", source, "rev-parse", "--verify", commit + "^{commit}"], capture_output=True,
                         text=True, check=True).stdout.strip()
    root = os.path.join(work, "base-" + sha[:12])
    tree, build = os.path.join(root, "src"), os.path.join(root, "build")
    run_bin = os.path.join(build, "bench", "wasm_run")
    slice_bin = os.path.join(build, "bench", "wasm_slice_bench")
    if not (os.path.exists(run_bin) and os.path.exists(slice_bin)):
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(tree)
        archive = subprocess.Popen(["git", "-C", source, "archive", sha], stdout=subprocess.PIPE)
        subprocess.run(["tar", "-x", "-C", tree], stdin=archive.stdout, check=True)
        if archive.wait() != 0:
            sys.exit("git archive %s failed" % sha)
        subprocess.run(["cmake", "-S", tree, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        "-DOVEX_BUILD_BENCH=ON"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["ninja", "-C", build, "-j6", "wasm_run", "wasm_slice_bench"], check=True,
                       stdout=subprocess.DEVNULL)
    return sha, run_bin, slice_bin


def slice_ns(binary):
    out = subprocess.run([binary, "--benchmark_format=json", "--benchmark_repetitions=5",
                          "--benchmark_report_aggregates_only=true"], capture_output=True, text=True, check=True)
    for b in json.loads(out.stdout)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            return b["real_time"]
    sys.exit("no median in the output of %s" % binary)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ours", required=True)
    ap.add_argument("--kernels", required=True)
    ap.add_argument("--slice", required=True)
    ap.add_argument("--interp", default="wasm-interp")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--source", help="the repository; with --base and --work, also time the base commit's engine")
    ap.add_argument("--base")
    ap.add_argument("--work")
    a = ap.parse_args()

    engines = [("ours", lambda k: [a.ours, os.path.join(a.kernels, k + ".wasm")], a.slice)]
    if a.source and a.base and a.work:
        sha, base_run, base_slice = build_base(a.source, a.base, a.work)
        print("base engine: commit %s" % sha)
        engines.append(("base", lambda k: [base_run, os.path.join(a.kernels, k + ".wasm")], base_slice))
    engines.append(("wasm-interp", lambda k: [a.interp, os.path.join(a.kernels, k + ".wasm"), "--run-all-exports"],
                    None))
    names = [e[0] for e in engines]

    empty, _ = median_times([e[1]("empty") for e in engines], a.runs)
    print("empty module: %s (subtracted below)" %
          ", ".join("%s %.2f ms" % (n, t * 1e3) for n, t in zip(names, empty)))
    head = "%-10s" % "kernel" + "".join("%15s" % (n + " ms") for n in names)
    head += "".join("%16s" % ("vs " + n) for n in names[1:]) + "  checksum"
    print(head)
    ratios = {n: [] for n in names[1:]}
    for k in KERNELS:
        rounds, results = run_rounds([e[1](k) for e in engines], a.runs)
        if len(set(results)) != 1:
            sys.exit("%s: checksums differ: %s" % (k, ", ".join("%s %s" % x for x in zip(names, results))))
        # Net times by round; the ratio is the median of the rounds' ratios, the
        # two engines of a round having run next to each other.
        net = [[max(t - b, 1e-6) for t in ts] for ts, b in zip(rounds, empty)]
        line = "%-10s" % k + "".join("%15.1f" % (statistics.median(ts) * 1e3) for ts in net)
        for i, n in enumerate(names[1:], 1):
            ratios[n].append(statistics.median(x / o for x, o in zip(net[i], net[0])))
            line += "%15.2fx" % ratios[n][-1]
        print(line + "  " + results[0])
    for n in names[1:]:
        print("median speed-up over %s: %.2fx" % (n, statistics.median(ratios[n])))

    # Slice figures: seven rounds, the engines taken in turn within each; the
    # median of each engine's, and the median of the rounds' ratios, which the
    # machine's drift between rounds moves less than the ratio of the medians.
    rounds = [[(n, slice_ns(s)) for n, _, s in engines if s] for _ in range(7)]
    slices = [(r[0], statistics.median(x[1] for x in col)) for r, col in zip(rounds[0], zip(*rounds))]
    for n, ns in slices:
        print("one 125-instruction slice (enter, run, leave), %s: %.1f ns (%.2f ns per instruction)"
              % (n, ns, ns / 125.0))
    if len(slices) == 2:
        pair = sorted(r[1][1] / r[0][1] for r in rounds)
        print("slice speed-up over base: %.2fx (rounds %.2fx to %.2fx)" % (statistics.median(pair), pair[0], pair[-1]))

if __name__ == "__main__":
    main()
