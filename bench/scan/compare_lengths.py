#!/usr/bin/env python3
"""Compares the lengths and titles builds store for a folder of audio files with what ffmpeg
decodes and ffprobe reads.

    compare_lengths.py DIR CLI_A [CLI_B]

Each zunavo-cli given imports DIR into a fresh data folder; prints one tab-separated row per
file: name, decoded seconds, ffprobe's seconds, then per build the stored length and whether it
is right (within 5 % or 0.1 s of what decodes) and whether its title is ffprobe's title (or the
file name's when ffprobe reads none). A summary of the files whose result changed follows.
"""
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile


def decoded_seconds(path):
    r = subprocess.run(["ffmpeg", "-nostdin", "-v", "info", "-i", path, "-map", "0:a:0", "-f",
                        "null", "-"], capture_output=True, text=True)
    times = re.findall(r"time=(\d+):(\d+):(\d+\.\d+)", r.stderr)
    if not times:
        return 0.0
    h, m, s = times[-1]
    return int(h) * 3600 + int(m) * 60 + float(s)


def probed(path):
    r = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration:format_tags:stream_tags",
                        "-of", "json", path], capture_output=True, text=True)
    try:
        fmt = json.loads(r.stdout).get("format", {})
    except json.JSONDecodeError:
        return 0.0, None
    tags = {k.lower(): v for k, v in fmt.get("tags", {}).items()}
    if "title" not in tags:  # Ogg keeps its comments with its stream
        for stream in json.loads(r.stdout).get("streams", []):
            tags.update({k.lower(): v for k, v in stream.get("tags", {}).items()})
    try:
        duration = float(fmt.get("duration", 0))
    except ValueError:
        duration = 0.0
    return duration, tags.get("title")


def stored(cli, folder):
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, XDG_DATA_HOME=home + "/d", XDG_CACHE_HOME=home + "/c")
        subprocess.run([cli, "--wait", "scan-finished", "set_music_folder",
                        json.dumps({"path": folder})], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        out = subprocess.run([cli, "list_songs", json.dumps({"sort": "title", "desc": False,
                              "offset": 0, "limit": 100000})], env=env, check=True,
                             capture_output=True, text=True).stdout
        answer = json.loads(out.strip().splitlines()[-1])
        return {os.path.basename(s["path"]): s for s in answer["value"]}


def main(folder, clis):
    folder = os.path.abspath(folder)
    names = sorted(os.listdir(folder))
    builds = [stored(c, folder) for c in clis]
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        truth = dict(zip(names, pool.map(
            lambda n: (decoded_seconds(os.path.join(folder, n)), *probed(os.path.join(folder, n))),
            names)))
    changed = []
    print("file\tdecoded\tprobed\t" + "\t".join(f"len{i}\tlen_ok{i}\ttitle_ok{i}"
                                                for i in range(len(clis))))
    for n in names:
        dec, prob, title = truth[n]
        want_title = title.strip() if title and title.strip() else os.path.splitext(n)[0]
        row = [n, f"{dec:.3f}", f"{prob:.3f}"]
        results = []
        for b in builds:
            s = b.get(n)
            length = s["duration"] if s else -1
            ok = abs(length - dec) <= max(0.1, dec * 0.05)
            title_ok = bool(s) and s["title"] == want_title
            results.append((length, ok, title_ok))
            row += [f"{length:.3f}", "ok" if ok else "WRONG", "ok" if title_ok else "WRONG"]
        print("\t".join(row))
        if len(results) == 2 and (results[0][1:] != results[1][1:] or
                                  abs(results[0][0] - results[1][0]) > 0.05):
            changed.append(row)
    if len(clis) == 2:
        print(f"\n# changed ({len(changed)} of {len(names)})")
        for row in changed:
            print("\t".join(row))
        for i in range(2):
            wrong = sum(1 for n in names if not (abs(builds[i].get(n, {"duration": -1})["duration"]
                        - truth[n][0]) <= max(0.1, truth[n][0] * 0.05)))
            print(f"# build {i}: {wrong} lengths wrong")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
