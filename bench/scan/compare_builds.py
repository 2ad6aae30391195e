#!/usr/bin/env python3
"""Runs two builds' scan_bench side by side on one generated library, alternating, and prints
each one's median first import and rescan and the ratio of the second to the first.

    compare_builds.py BASE_SCAN_BENCH NEW_SCAN_BENCH [--files N] [--rounds N] [--dir DIR]
"""
import argparse
import re
import statistics
import subprocess
import tempfile


def run(bench, files, folder):
    out = subprocess.run([bench, "--files", str(files), "--dir", folder, "--no-mpd"],
                         check=True, capture_output=True, text=True).stdout
    m = re.search(r"first import ([\d.]+) s .*rescan without changes ([\d.]+) s", out)
    if not m:
        raise SystemExit(f"no timing in:\n{out}")
    return float(m.group(1)), float(m.group(2))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("base")
    p.add_argument("new")
    p.add_argument("--files", type=int, default=10000)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--dir")
    a = p.parse_args()
    folder = a.dir or tempfile.mkdtemp(prefix="scan-compare-")
    run(a.base, a.files, folder)  # generates the library and warms nothing up: not counted
    times = {"base": [], "new": []}
    for r in range(a.rounds):
        order = [("base", a.base), ("new", a.new)] if r % 2 == 0 else [("new", a.new), ("base", a.base)]
        for name, bench in order:
            times[name].append(run(bench, a.files, folder))
            print(f"round {r + 1} {name}: first import {times[name][-1][0]:.3f} s, "
                  f"rescan {times[name][-1][1]:.3f} s", flush=True)
    med = {k: (statistics.median(t[0] for t in v), statistics.median(t[1] for t in v))
           for k, v in times.items()}
    for k in ("base", "new"):
        print(f"{k}: median first import {med[k][0]:.3f} s, rescan {med[k][1]:.3f} s")
    print(f"ratio new/base: first import {med['new'][0] / med['base'][0]:.2f}, "
          f"rescan {med['new'][1] / med['base'][1]:.2f}")


if __name__ == "__main__":
    main()
