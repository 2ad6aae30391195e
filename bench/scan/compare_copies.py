#!/usr/bin/env python3
"""Plays every Ogg file of a folder through each build given and compares what they answer.

    compare_copies.py DIR CLI [CLI...]

Each zunavo-cli imports DIR into a fresh data folder, then answers playback_file for every .ogg
and .oga song, each in a process of its own. Prints one tab-separated row per file and build: the
bytes the play read, its peak resident memory, its CPU time and a hash of the copy it made (or
"own" for the file itself, or the error). Rows whose hash differs between builds are marked.
"""
import hashlib
import json
import os
import subprocess
import sys
import tempfile


def run_counted(argv, env):
    """Runs argv; its output, bytes read (rchar), peak RSS in bytes and CPU seconds."""
    p = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = p.stdout.read()
    os.waitid(os.P_PID, p.pid, os.WEXITED | os.WNOWAIT)
    rchar = 0
    with open(f"/proc/{p.pid}/io") as io:
        for line in io:
            if line.startswith("rchar:"):
                rchar = int(line.split()[1])
    _, _, usage = os.wait4(p.pid, 0)
    p.returncode = 0
    return out.decode(), rchar, usage.ru_maxrss * 1024, usage.ru_utime + usage.ru_stime


def answers(cli, folder):
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, XDG_DATA_HOME=home + "/d", XDG_CACHE_HOME=home + "/c")
        subprocess.run([cli, "--timeout", "3600", "--wait", "scan-finished", "set_music_folder",
                        json.dumps({"path": folder})], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        out = subprocess.run([cli, "list_songs", json.dumps({"sort": "title", "desc": False,
                              "offset": 0, "limit": 1000000})], env=env, check=True,
                             capture_output=True, text=True).stdout
        songs = json.loads(out.strip().splitlines()[-1])["value"]
        rows = {}
        for s in songs:
            path = s["path"]
            if not path.lower().endswith((".ogg", ".oga")):
                continue
            out, rchar, peak, cpu = run_counted(
                [cli, "playback_file", json.dumps({"songId": s["id"]})], env)
            answer = json.loads(out.strip().splitlines()[-1])
            value = answer.get("value") if answer.get("ok") else None
            # One file, or the parts of a chain whose links are of different codecs.
            paths = [p["path"] for p in value["parts"]] if isinstance(value, dict) else [value]
            digests = []
            for copy in paths:
                if copy == path:
                    digests.append("own")
                elif isinstance(copy, str) and os.path.exists(copy):
                    with open(copy, "rb") as f:
                        digests.append(hashlib.sha256(f.read()).hexdigest()[:16])
                else:
                    digests.append("error: " + out.strip().splitlines()[-1][:60])
            digest = "+".join(digests)
            rows[os.path.relpath(path, folder)] = (rchar, peak, cpu, digest)
        return rows


def main():
    folder = os.path.abspath(sys.argv[1])
    builds = [answers(cli, folder) for cli in sys.argv[2:]]
    print("file\tbuild\tread\tpeak\tcpu\tcopy")
    for name in sorted(builds[0]):
        digests = {b.get(name, (0, 0, 0, "missing"))[3] for b in builds}
        mark = "" if len(digests) == 1 else "\tDIFFERS"
        for i, b in enumerate(builds):
            rchar, peak, cpu, digest = b.get(name, (0, 0, 0, "missing"))
            print(f"{name}\t{i}\t{rchar}\t{peak}\t{cpu:.2f}\t{digest}{mark}")


if __name__ == "__main__":
    main()
