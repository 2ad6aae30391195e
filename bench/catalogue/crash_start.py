#!/usr/bin/env python3
"""Times a zunavo-cli command after a clean exit and after a crash, on a generated library.

    crash_start.py [--cli build/zunavo-cli] [--bench build/bench/catalogue_bench]
                   [--songs 100000] [--runs 5] [--keep DIR]

The library is made once by catalogue_bench (--keep DIR reuses it). Each crash leaves the log of a
write behind: a zunavo-cli run marks a song a favourite (or not), answers, and is killed with SIGKILL while it waits
for an event that never comes, before its exit folds the log into the library file. The next
`zunavo-cli app_info` reads that log back. Printed: the median and range of each case, and the
crash case as a multiple of the clean one. "crash, log without its mark" removes the mark the
programs keep of their log first, as for a log they did not write: the whole library is checked.
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

APP_ID = "com.orvik.zunavo"


def cli_env(root):
    env = dict(os.environ)
    env["XDG_DATA_HOME"] = os.path.join(root, "xdg-data")
    env["XDG_CACHE_HOME"] = os.path.join(root, "xdg-cache")
    return env


def library(root):
    return os.path.join(root, "xdg-data", APP_ID, "library.db")


def make_library(args, root):
    if os.path.exists(library(root)):
        return
    made = os.path.join(root, "generated")
    subprocess.run([args.bench, "--keep", made, "--songs", str(args.songs), "--runs", "1",
                    "--only", "no case"], check=True, stdout=subprocess.DEVNULL)
    os.makedirs(os.path.dirname(library(root)), exist_ok=True)
    shutil.copyfile(os.path.join(made, "data", "library.db"), library(root))
    shutil.rmtree(made)
    # The first run of the program on the copy (indexes, marks) is not timed.
    subprocess.run([args.cli, "app_info"], env=cli_env(root), check=True, stdout=subprocess.DEVNULL)


def timed_app_info(args, root):
    started = time.monotonic()
    subprocess.run([args.cli, "app_info"], env=cli_env(root), check=True, stdout=subprocess.DEVNULL)
    return time.monotonic() - started


def crash_after_a_write(args, root):
    proc = subprocess.Popen(
        [args.cli, "--wait", "scan-finished", "--timeout", "600", "favorite_toggle",
         '{"songId": 1}'],
        env=cli_env(root), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    answer = proc.stdout.readline()  # the command's answer: the change is committed
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    if '"ok":true' not in answer.replace(" ", ""):
        sys.exit(f"the write before the crash failed: {answer!r}")
    log = library(root) + "-wal"
    if not os.path.exists(log) or os.path.getsize(log) == 0:
        sys.exit("the crash left no log behind")


def summary(name, times):
    median = statistics.median(times)
    print(f"{name:32s} median {median:6.3f} s  range {min(times):.3f}-{max(times):.3f} s  "
          f"({len(times)} runs)")
    return median


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", default="build/zunavo-cli")
    parser.add_argument("--bench", default="build/bench/catalogue_bench")
    parser.add_argument("--songs", type=int, default=100_000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--keep")
    args = parser.parse_args()
    args.cli = os.path.abspath(args.cli)
    args.bench = os.path.abspath(args.bench)
    root = args.keep or tempfile.mkdtemp(prefix="zunavo-crash-start-")
    try:
        make_library(args, root)
        clean, crash, unmarked = [], [], []
        for run in range(args.runs):
            clean.append(timed_app_info(args, root))
            crash_after_a_write(args, root)
            crash.append(timed_app_info(args, root))
            crash_after_a_write(args, root)
            os.remove(library(root) + ".log-mark")
            unmarked.append(timed_app_info(args, root))
        base = summary("clean exit", clean)
        after = summary("crash", crash)
        whole = summary("crash, log without its mark", unmarked)
        print(f"crash / clean: {after / base:.2f}   without the mark / clean: {whole / base:.2f}")
    finally:
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
