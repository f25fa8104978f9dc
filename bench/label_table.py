#!/usr/bin/env python3
"""The table "Canonical label against bare nauty and Traces calls" of
bench/README.md, from the JSON that the labelling benchmarks write:

    bash bench/run.sh --benchmark_filter='^labelling/' --benchmark_repetitions=5 \\
        --benchmark_out=labels.json --benchmark_out_format=json
    python3 bench/label_table.py labels.json

Times are the fastest repetition; "get_label / faster" is the median over
the repetitions of get_label against the faster bare engine of the same
repetition. The engine column repeats the library's rule for the families
(bench/README.md), which the benchmark cannot observe.
"""

import json
import math
import statistics
import sys


def engine(family, nodes, edges):
    if edges < nodes:
        return "Traces" if nodes >= 64 else "nauty"
    if edges == nodes:
        # Only the ring of two-site molecules is nothing but cycles.
        return "Traces" if family == "ring" and nodes >= 200 else "nauty"
    return "Traces" if nodes >= 2000 else "nauty"


def microseconds(ns):
    if ns is None or math.isnan(ns):
        return "—"
    us = ns / 1000
    return f"{us:,.0f}" if us >= 1000 else f"{us:.1f}"


def main(path):
    runs = {}
    for b in json.load(open(path))["benchmarks"]:
        if b.get("run_type") != "iteration" or not b["name"].startswith("labelling/"):
            continue
        runs.setdefault(b["run_name"], []).append(b)
    print("| family | nodes | edges | get_label µs | engine | nauty µs | Traces µs "
          "| get_label / faster | pinned to nauty µs | pinned to Traces µs |")
    print("|---|---:|---:|---:|---|---:|---:|---:|---:|---:|")
    for name, reps in runs.items():
        _, family, _ = name.split("/")

        def fastest(key):
            values = [r[key] for r in reps if not math.isnan(r[key])]
            return min(values) if values else None

        ratios = []
        for r in reps:
            bare = [r[k] for k in ("nauty_ns", "traces_ns") if not math.isnan(r[k])]
            ratios.append(r["label_ns"] / min(bare))
        nodes, edges = int(reps[0]["nodes"]), int(reps[0]["edges"])
        print(f"| {family} | {nodes} | {edges} | {microseconds(fastest('label_ns'))} "
              f"| {engine(family, nodes, edges)} | {microseconds(fastest('nauty_ns'))} "
              f"| {microseconds(fastest('traces_ns'))} | {statistics.median(ratios):.2f} "
              f"| {microseconds(fastest('label_nauty_ns'))} "
              f"| {microseconds(fastest('label_traces_ns'))} |")


if __name__ == "__main__":
    main(sys.argv[1])
