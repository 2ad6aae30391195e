#!/usr/bin/env python3
"""Loudness benchmark: ours against ffmpeg's ebur128 filter on the same generated files.

Usage: run.py LOUDNESS_BENCH_BINARY [WORK_FOLDER]
Generates a corpus (4-minute MP3, AAC, FLAC and Vorbis files, two 5.1 files, a 96 kHz file and
files with ReplayGain tags), measures each file with both, and prints per file the time ratio
(ours / ffmpeg) and the difference in LUFS. Files with ReplayGain tags are read from their tags
by ours, so their LUFS difference is not a measurement difference and is shown apart.
"""
import os
import re
import subprocess
import sys
import tempfile
import time

FF = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"]


def music(seconds, rate=44100, layout="stereo"):
    # Pink noise with a slow level swell and a tone: loud and quiet passages for the gate.
    return ["-f", "lavfi", "-i",
            f"anoisesrc=color=pink:sample_rate={rate}:duration={seconds}:amplitude=0.3,"
            f"volume='0.4+0.6*abs(sin(t/7))':eval=frame,"
            f"aformat=channel_layouts={layout}"]


CORPUS = [
    ("song.mp3", music(240), ["-c:a", "libmp3lame", "-b:a", "192k"]),
    ("song.m4a", music(240), ["-c:a", "aac", "-b:a", "192k"]),
    ("song.flac", music(240), ["-c:a", "flac"]),
    ("song.ogg", music(240), ["-c:a", "libvorbis", "-q:a", "5"]),
    ("surround_a.flac", music(240, layout="5.1"), ["-c:a", "flac"]),
    ("surround_b.m4a", music(240, 48000, "5.1"), ["-c:a", "aac", "-b:a", "384k"]),
    ("hires.flac", music(240, 96000), ["-c:a", "flac"]),
    ("tagged.flac", music(240), ["-c:a", "flac", "-metadata", "REPLAYGAIN_TRACK_GAIN=-6.20 dB",
                                 "-metadata", "REPLAYGAIN_TRACK_PEAK=0.95"]),
    ("tagged.mp3", music(240), ["-c:a", "libmp3lame", "-metadata",
                                "REPLAYGAIN_TRACK_GAIN=-5.10 dB"]),
]


def ffmpeg_measure(path):
    start = time.monotonic()
    out = subprocess.run(FF[:-1] + ["-loglevel", "info", "-i", path, "-af",
                                    "ebur128=peak=sample:metadata=1,ametadata=mode=print:"
                                    "key=lavfi.r128.I:file=-",
                                    "-f", "null", "-"],
                         capture_output=True, text=True, check=True)
    secs = time.monotonic() - start
    values = re.findall(r"lavfi\.r128\.I=(-?[0-9.]+)", out.stdout)
    return float(values[-1]), secs


def main():
    binary = sys.argv[1]
    work = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="loudness-bench-")
    os.makedirs(work, exist_ok=True)
    files = []
    for name, source, codec in CORPUS:
        path = os.path.join(work, name)
        if not os.path.exists(path):
            subprocess.run(FF + source + codec + [path], check=True)
        files.append(path)
    ours = {}
    for path in files:  # one process per file, so that each timing includes start-up
        line = subprocess.run([binary, path], capture_output=True, text=True, check=True).stdout
        p, lufs, peak, secs = line.rstrip("\n").split("\t")
        ours[p] = (float(lufs), float(secs))
    print(f"{'file':18} {'ours LUFS':>10} {'ffmpeg LUFS':>12} {'diff LU':>8} "
          f"{'ours s':>7} {'ffmpeg s':>9} {'ratio':>6}")
    worst_diff = worst_ratio = 0.0
    for path in files:
        name = os.path.basename(path)
        f_lufs, f_secs = ffmpeg_measure(path)
        o_lufs, o_secs = ours[path]
        diff = o_lufs - f_lufs
        ratio = o_secs / f_secs
        tagged = name.startswith("tagged")
        note = "  (ReplayGain tag)" if tagged else ""
        print(f"{name:18} {o_lufs:10.3f} {f_lufs:12.3f} {diff:8.3f} {o_secs:7.3f} "
              f"{f_secs:9.3f} {ratio:6.2f}{note}")
        if not tagged:
            worst_diff = max(worst_diff, abs(diff))
        worst_ratio = max(worst_ratio, ratio)
    print(f"largest |diff| (measured files): {worst_diff:.3f} LU; largest time ratio: "
          f"{worst_ratio:.2f}")


if __name__ == "__main__":
    main()
