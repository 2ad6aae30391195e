#!/usr/bin/env python3
"""Compares what two builds list for the same folders of audio files, field by field, and times
their scans side by side.

    compare_listing.py BASE_CLI NEW_CLI DIR [--rounds N]

Each zunavo-cli imports DIR (and the folders in it) into a fresh data folder, the two builds taking turns for N
rounds (3 by default); each round's wall-clock and processor time (the program's own, from the
kernel) is printed, then the medians. Then, per file, the fields that differ (title, artist,
album, album artist, genre, year, track, disc, composer, length to the millisecond, whether a
cover is stored), and a count of the files that changed.
"""
import argparse
import json
import os
import resource
import statistics
import subprocess
import tempfile
import time

FIELDS = ("title", "artist", "album", "albumArtist", "genre", "year", "trackNumber", "discNumber",
          "composer", "duration", "cover")


def scan(cli, folder):
    """Imports the folder with a fresh data folder; the listing by path, wall and CPU seconds."""
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, XDG_DATA_HOME=home + "/d", XDG_CACHE_HOME=home + "/c")
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.monotonic()
        subprocess.run([cli, "--timeout", "3600", "--wait", "scan-finished", "set_music_folder",
                        json.dumps({"path": folder})], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        wall = time.monotonic() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        out = subprocess.run([cli, "list_songs", json.dumps({"sort": "title", "desc": False,
                              "offset": 0, "limit": 1000000})], env=env, check=True,
                             capture_output=True, text=True).stdout
        songs = json.loads(out.strip().splitlines()[-1])["value"]
        listing = {}
        for s in songs:
            row = {k: s.get(k) for k in FIELDS if k not in ("duration", "cover")}
            row["duration"] = round(s["duration"], 3)
            row["cover"] = s.get("artworkPath") is not None
            listing[s["path"]] = row
        return listing, wall, cpu


def main():
    p = argparse.ArgumentParser()
    p.add_argument("base")
    p.add_argument("new")
    p.add_argument("dir")
    p.add_argument("--rounds", type=int, default=3)
    a = p.parse_args()
    folder = os.path.abspath(a.dir)
    times = {"base": [], "new": []}
    listings = {}
    for r in range(a.rounds):
        order = [("base", a.base), ("new", a.new)]
        if r % 2:
            order.reverse()
        for name, cli in order:
            listing, wall, cpu = scan(cli, folder)
            listings[name] = listing
            times[name].append((wall, cpu))
            print(f"round {r + 1} {name}: wall {wall:.2f} s, cpu {cpu:.2f} s", flush=True)
    for name in ("base", "new"):
        print(f"{name}: median wall {statistics.median(t[0] for t in times[name]):.2f} s, "
              f"median cpu {statistics.median(t[1] for t in times[name]):.2f} s")
    base, new = listings["base"], listings["new"]
    changed = 0
    for path in sorted(set(base) | set(new)):
        b, n = base.get(path), new.get(path)
        if b == n:
            continue
        changed += 1
        if b is None or n is None:
            print(f"{path}: listed by {'new' if b is None else 'base'} only")
            continue
        diffs = [f"{k}: {b[k]!r} -> {n[k]!r}" for k in FIELDS if b[k] != n[k]]
        print(f"{path}: " + "; ".join(diffs))
    print(f"# {changed} of {len(set(base) | set(new))} files listed differently")


if __name__ == "__main__":
    main()
