#!/usr/bin/env python3
"""Counts the host instructions each benchmark kernel executes as a whole process
in this engine and in the engine of a base commit, under valgrind's cachegrind,
which the machine's load does not move (the timed runs of run_bench.py it does).
Prints the counts less an empty module's run, the ratio base / ours per kernel and
the host instructions ours spends per WebAssembly instruction (the count wasm_run
prints).

  count_instructions.py --ours wasm_run --kernels DIR --source DIR --base COMMIT --work DIR
"""
import argparse
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_bench import KERNELS, build_base  # noqa: E402


def count(binary, module):
    """Instructions the process executes (cachegrind's I refs)."""
    out = subprocess.run(["valgrind", "--tool=cachegrind", "--cache-sim=no", "--cachegrind-out-file=/dev/null",
                          binary, module], capture_output=True, text=True)
    m = re.search(r"I\s+refs:\s+([\d,]+)", out.stderr)
    if out.returncode != 0 or not m:
        sys.exit("failed: %s %s\n%s%s" % (binary, module, out.stdout, out.stderr))
    return int(m.group(1).replace(",", ""))


def wasm_count(binary, module):
    """The WebAssembly instructions the run executes, as wasm_run prints them."""
    out = subprocess.run([binary, module], capture_output=True, text=True)
    m = re.search(r"executed (\d+) instructions", out.stdout)
    if out.returncode != 0 or not m:
        sys.exit("failed: %s %s\n%s%s" % (binary, module, out.stdout, out.stderr))
    return int(m.group(1))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ours", required=True)
    ap.add_argument("--kernels", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--base", required=True)
    ap.add_argument("--work", required=True)
    a = ap.parse_args()
    sha, base_run, _ = build_base(a.source, a.base, a.work)
    print("base engine: commit %s" % sha)
    engines = [("ours", a.ours), ("base", base_run)]
    empty = [count(b, os.path.join(a.kernels, "empty.wasm")) for _, b in engines]
    print("%-10s%16s%16s%10s%14s%10s" % ("kernel", "ours", "base", "base/ours", "wasm instrs", "ours/wasm"))
    for k in KERNELS:
        module = os.path.join(a.kernels, k + ".wasm")
        n = [count(b, module) - e for (_, b), e in zip(engines, empty)]
        w = wasm_count(a.ours, module)
        print("%-10s%16d%16d%9.3fx%14d%10.2f" % (k, n[0], n[1], n[1] / n[0], w, n[0] / w))


if __name__ == "__main__":
    main()
