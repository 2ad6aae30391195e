#!/usr/bin/env python3
"""Runs two builds' scan_bench side by side on one generated library, alternating, and prints
each one's median first import, its processor time and rescan, and the ratios of the second
build's to the first's. On a machine shared with other work the wall-clock times vary widely from
run to run; the processor time varies less.

    compare_builds.py BASE_SCAN_BENCH NEW_SCAN_BENCH [--files N] [--rounds N] [--dir DIR] [--warm]
"""
import argparse
import re
import statistics
import subprocess
import tempfile


KINDS = ("first import", "processor time", "rescan")


def run(bench, files, folder, warm):
    out = subprocess.run([bench, "--files", str(files), "--dir", folder, "--no-mpd"] +
                         (["--warm"] if warm else []),
                         check=True, capture_output=True, text=True).stdout
    m = re.search(r"first import ([\d.]+) s .*rescan without changes ([\d.]+) s", out)
    cpu = re.search(r"processor time: ([\d.]+) s", out)
    if not m or not cpu:
        raise SystemExit(f"no timing in:\n{out}")
    return float(m.group(1)), float(cpu.group(1)), float(m.group(2))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("base")
    p.add_argument("new")
    p.add_argument("--files", type=int, default=10000)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--dir")
    p.add_argument("--warm", action="store_true")
    a = p.parse_args()
    folder = a.dir or tempfile.mkdtemp(prefix="scan-compare-")
    run(a.base, a.files, folder, a.warm)  # generates the library: not counted
    times = {"base": [], "new": []}
    for r in range(a.rounds):
        order = [("base", a.base), ("new", a.new)] if r % 2 == 0 else [("new", a.new), ("base", a.base)]
        for name, bench in order:
            times[name].append(run(bench, a.files, folder, a.warm))
            print(f"round {r + 1} {name}: " + ", ".join(
                f"{k} {v:.3f} s" for k, v in zip(KINDS, times[name][-1])), flush=True)
    med = {k: [statistics.median(t[i] for t in v) for i in range(len(KINDS))]
           for k, v in times.items()}
    for k in ("base", "new"):
        print(f"{k}: median " + ", ".join(f"{n} {v:.3f} s" for n, v in zip(KINDS, med[k])))
    print("ratio new/base: " + ", ".join(
        f"{n} {med['new'][i] / med['base'][i]:.2f}" for i, n in enumerate(KINDS)))


if __name__ == "__main__":
    main()
