#!/usr/bin/python3
"""Runs one benchmark binary of two builds in turn and prints their ratios.

    bench/compare_trees.py BEFORE_BUILD AFTER_BUILD analyze_bench 'BM_OpAnalyze/' \
        [--rounds 8] [--core 3]

Each round runs the selected benchmarks once in each build, the order of the
two builds swapped every round (before-after, after-before, ...), so a
machine that slows down or speeds up during the run weighs on both alike.
For each benchmark it prints both builds' median and fastest CPU time over
the rounds and the ratios before/after of each (above 1: the after build is
faster). The fastest time is the one least touched by other work on the
machine; the median shows how far the rounds agree.
"""

import argparse
import json
import statistics
import subprocess
import sys


def run_once(build, binary, pattern, core):
    command = [f"{build}/bench/{binary}", f"--benchmark_filter={pattern}",
               "--benchmark_format=json"]
    if core is not None:
        command = ["taskset", "-c", str(core)] + command
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") == "iteration":
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
            times[b["name"]] = b["cpu_time"] * scale
    return times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("binary")
    parser.add_argument("pattern")
    parser.add_argument("--rounds", type=int, default=8)
    parser.add_argument("--core", type=int, default=None)
    args = parser.parse_args()

    samples = {"before": {}, "after": {}}
    builds = {"before": args.before, "after": args.after}
    for r in range(args.rounds):
        order = ("before", "after") if r % 2 == 0 else ("after", "before")
        for tree in order:
            for name, ms in run_once(builds[tree], args.binary, args.pattern, args.core).items():
                samples[tree].setdefault(name, []).append(ms)
        print(f"round {r + 1} of {args.rounds} done", file=sys.stderr)

    print(f"{'benchmark':40} {'before med':>11} {'after med':>10} {'ratio':>6}"
          f" {'before min':>11} {'after min':>10} {'ratio':>6}")
    for name, before in samples["before"].items():
        after = samples["after"].get(name)
        if not after:
            continue
        bm, am = statistics.median(before), statistics.median(after)
        bn, an = min(before), min(after)
        print(f"{name:40} {bm:9.2f}ms {am:8.2f}ms x{bm / am:5.2f}"
              f" {bn:9.2f}ms {an:8.2f}ms x{bn / an:5.2f}")


if __name__ == "__main__":
    main()
