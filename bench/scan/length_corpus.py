#!/usr/bin/env python3
"""Generates a broad corpus of audio files whose lengths are hard to read, for comparing the
lengths and titles a build stores with what ffmpeg decodes and ffprobe reads.

    length_corpus.py DIR

Writes DIR/*.{mp3,m4a,aac,wav,ogg,aif,aiff,flac}: every format under every extension; CBR,
VBR and ABR MP3 at several rates, MPEG-2 and 2.5, mono and stereo, with and without a Xing
header; big ID3v2, APEv2 and ID3v1 tags; junk before, between and after frames; files of 1 to
5 frames; joined, chained and multiplexed streams; files cut at 10, 50 and 90 % of their bytes.
Each file whose format takes a tag has the title "T <name>". Needs ffmpeg.
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

EXTS = [".mp3", ".m4a", ".aac", ".wav", ".ogg", ".aif", ".aiff", ".flac"]
TONE = "aevalsrc=0.4*sin(2*PI*440*t)+0.1*random(0):d={d}:s=44100"
# Quiet, then loud: a variable bit rate swings far.
SWING = "aevalsrc=if(lt(t\\,{h})\\,0.01*sin(2*PI*440*t)\\,random(0)-0.5):d={d}:s=44100"


def ffmpeg(out, codec, src=None, d=8, title=None, extra_in=()):
    src = src or TONE.format(d=d)
    meta = ["-metadata", f"title={title}"] if title else []
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *extra_in, "-f", "lavfi", "-i",
                    src, *codec.split(), *meta, out], check=True)


def mpeg_frame_length(h):
    """The length of the MPEG audio frame whose header is h (4 bytes), or None."""
    if h[0] != 0xFF or (h[1] & 0xE0) != 0xE0:
        return None
    ver = (h[1] >> 3) & 3
    layer_bits = (h[1] >> 1) & 3
    bri = (h[2] >> 4) & 15
    sri = (h[2] >> 2) & 3
    pad = (h[2] >> 1) & 1
    if ver == 1 or layer_bits == 0 or bri in (0, 15) or sri == 3:
        return None
    layer = 4 - layer_bits
    rates = {
        (True, 1): [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
        (True, 2): [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
        (True, 3): [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
        (False, 1): [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
        (False, 2): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
        (False, 3): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
    }
    mpeg1 = ver == 3
    kbps = rates[(mpeg1, layer)][bri]
    rate = [44100, 48000, 32000][sri] // {3: 1, 2: 2, 0: 4}[ver]
    if layer == 1:
        return (12 * kbps * 1000 // rate + pad) * 4
    samples = 576 if (layer == 3 and not mpeg1) else 1152
    return samples // 8 * kbps * 1000 // rate + pad


def id3v2_size(b):
    if b[:3] != b"ID3":
        return 0
    s = b[6:10]
    return 10 + ((s[0] << 21) | (s[1] << 14) | (s[2] << 7) | s[3]) + (10 if b[5] & 0x10 else 0)


def mpeg_frames(b):
    """(start, end) of the audio part and the frame offsets in it."""
    at = id3v2_size(b)
    while at + 4 <= len(b) and mpeg_frame_length(b[at:at + 4]) is None:
        at += 1
    offsets = []
    while at + 4 <= len(b):
        n = mpeg_frame_length(b[at:at + 4])
        if n is None or at + n > len(b):
            break
        offsets.append(at)
        at += n
    return offsets, at


def adts_frames(b):
    at = id3v2_size(b)
    offsets = []
    while at + 7 <= len(b) and b[at] == 0xFF and (b[at + 1] & 0xF6) == 0xF0:
        n = ((b[at + 3] & 3) << 11) | (b[at + 4] << 3) | (b[at + 5] >> 5)
        if n < 7 or at + n > len(b):
            break
        offsets.append(at)
        at += n
    return offsets, at


def apev2_tag(title):
    """An APEv2 tag with a header and a footer, holding a title and a big binary item."""
    items = b""
    for key, value, flags in ((b"Title", title.encode(), 0), (b"Cover Art (Front)",
                              b"cover.jpg\0" + os.urandom(60000), 2)):
        items += struct.pack("<II", len(value), flags) + key + b"\0" + value
    size = len(items) + 32

    def hf(is_header):
        # Bit 31: the tag has a header; bit 29: this is it.
        flags = 0x80000000 | (0x20000000 if is_header else 0)
        return b"APETAGEX" + struct.pack("<IIII", 2000, size, 2, flags) + b"\0" * 8
    return hf(True) + items + hf(False)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main(out):
    os.makedirs(out, exist_ok=True)
    tmp = tempfile.mkdtemp()
    rnd = random.Random(64)

    def t(name):
        return os.path.join(tmp, name)

    def o(name):
        return os.path.join(out, name)

    # Every format under every extension.
    bases = {
        "mp3": ("-c:a libmp3lame -q:a 4 -f mp3", ".mp3"),
        "aac_m4a": ("-c:a aac -b:a 96k -f ipod", ".m4a"),
        "alac": ("-c:a alac -f ipod", ".m4a"),
        "adts": ("-c:a aac -b:a 96k -f adts", ".aac"),
        "pcm_wav": ("-c:a pcm_s16le -f wav", ".wav"),
        "mulaw_wav": ("-ac 1 -ar 8000 -c:a pcm_mulaw -f wav", ".wav"),
        "adpcm_wav": ("-c:a adpcm_ima_wav -f wav", ".wav"),
        "vorbis": ("-c:a libvorbis -f ogg", ".ogg"),
        "opus": ("-c:a libopus -ar 48000 -f ogg", ".ogg"),
        "flac": ("-c:a flac -f flac", ".flac"),
        "aiff": ("-c:a pcm_s16be -write_id3v2 1 -f aiff", ".aiff"),
    }
    for name, (codec, ext) in bases.items():
        ffmpeg(t(name + ext), codec, d=7, title=f"T {name}")
        for e in EXTS:
            shutil.copy(t(name + ext), o(f"fmt_{name}{e}"))

    # MP3 kinds.
    mp3s = {
        "cbr32_mono": "-ac 1 -c:a libmp3lame -b:a 32k",
        "cbr128": "-c:a libmp3lame -b:a 128k",
        "cbr320": "-c:a libmp3lame -b:a 320k",
        "vbr0": "-c:a libmp3lame -q:a 0",
        "vbr5_mono": "-ac 1 -c:a libmp3lame -q:a 5",
        "vbr9": "-c:a libmp3lame -q:a 9",
        "abr96": "-c:a libmp3lame -b:a 96k -abr 1",
        "mpeg2_22k": "-ar 22050 -c:a libmp3lame -b:a 64k",
        "mpeg2_24k_mono_vbr": "-ac 1 -ar 24000 -c:a libmp3lame -q:a 6",
        "mpeg25_11k": "-ar 11025 -c:a libmp3lame -b:a 32k",
        "mpeg25_8k_mono": "-ac 1 -ar 8000 -c:a libmp3lame -b:a 8k",
        "layer2": "-c:a mp2 -b:a 192k -f mp2",
    }
    for name, codec in mp3s.items():
        for xing in ((True, False) if "mp2" not in codec else (True,)):
            suffix = "" if xing else "_noxing"
            flags = codec + ("" if xing or "mp2" in codec else " -write_xing 0")
            ffmpeg(o(f"mp3_{name}{suffix}.mp3"), flags, SWING.format(h=4, d=9), title=f"T {name}")

    # Tags: a big ID3v2 (a cover), APEv2 and ID3v1 after the audio.
    cover = t("cover.png")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "nullsrc=s=600x600,geq=random(1)*255:128:128", "-frames:v", "1", cover],
                   check=True)
    for xing in ("", " -write_xing 0"):
        tag = "xing" if not xing else "noxing"
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                        SWING.format(h=3, d=8), "-i", cover, "-map", "0", "-map", "1",
                        "-c:a", "libmp3lame", "-q:a", "3", *xing.split(), "-c:v", "copy",
                        "-id3v2_version", "3", "-metadata", "title=T big id3",
                        o(f"tag_big_id3v2_{tag}.mp3")], check=True)
        ffmpeg(t("plain.mp3"), "-c:a libmp3lame -q:a 3" + xing, SWING.format(h=3, d=8),
               title="T ape")
        b = open(t("plain.mp3"), "rb").read()
        write(o(f"tag_apev2_{tag}.mp3"), b + apev2_tag("T ape"))
        ffmpeg(o(f"tag_id3v1_{tag}.mp3"), "-c:a libmp3lame -q:a 3 -write_id3v1 1" + xing,
               SWING.format(h=3, d=8), title="T id3v1")
        write(o(f"tag_apev2_id3v1_{tag}.mp3"),
              b + apev2_tag("T ape") + b"TAG" + b"T v1".ljust(30, b"\0") + b"\0" * 94 + b"\xff")

    # Junk before, between and after frames.
    for kind, codec in (("cbr", "-c:a libmp3lame -b:a 128k -write_xing 0"),
                        ("vbr", "-c:a libmp3lame -q:a 2 -write_xing 0"),
                        ("vbr_xing", "-c:a libmp3lame -q:a 2"),
                        ("mono", "-ac 1 -c:a libmp3lame -b:a 64k -write_xing 0")):
        for d in (9, 30):
            ffmpeg(t("j.mp3"), codec, SWING.format(h=d / 2, d=d), title=f"T junk {kind}")
            b = open(t("j.mp3"), "rb").read()
            offs, end = mpeg_frames(b)
            head = id3v2_size(b)
            write(o(f"junk_before_{kind}_{d}.mp3"),
                  b[:head] + bytes(rnd.randrange(256) for _ in range(3000)) + b[head:])
            write(o(f"junk_after_{kind}_{d}.mp3"), b + bytes(rnd.randrange(256) for _ in range(5000)))
            # A stray zero byte after every third frame of the last 40 %.
            out_b = bytearray(b[:offs[0]])
            for i, at in enumerate(offs):
                nxt = offs[i + 1] if i + 1 < len(offs) else end
                out_b += b[at:nxt]
                if i >= len(offs) * 0.6 and i % 3 == 0:
                    out_b += b"\0"
            out_b += b[end:]
            write(o(f"junk_stray_{kind}_{d}.mp3"), bytes(out_b))
            # A few hundred random bytes between two frames in the middle.
            mid = offs[len(offs) // 2]
            write(o(f"junk_mid_{kind}_{d}.mp3"),
                  b[:mid] + bytes(rnd.randrange(256) for _ in range(700)) + b[mid:])
            # 20 KB of zeros in the middle.
            write(o(f"junk_gap_{kind}_{d}.mp3"), b[:mid] + b"\0" * 20000 + b[mid:])

    # One to five frames.
    ffmpeg(t("f.mp3"), "-c:a libmp3lame -b:a 128k -write_xing 0", d=1)
    ffmpeg(t("f.aac"), "-c:a aac -f adts", d=1)
    for src, walker, ext in ((t("f.mp3"), mpeg_frames, ".mp3"), (t("f.aac"), adts_frames, ".aac")):
        b = open(src, "rb").read()
        offs, end = walker(b)
        for n in range(1, 6):
            stop = offs[n] if n < len(offs) else end
            write(o(f"frames_{n}{ext}"), b[offs[0]:stop])

    # Joined: two files end to end, the second's tag and header in the middle.
    for xing in ("", " -write_xing 0"):
        tag = "xing" if not xing else "noxing"
        ffmpeg(t("st.mp3"), "-ac 2 -c:a libmp3lame -b:a 64k" + xing, d=10, title="T joined")
        ffmpeg(t("mo.mp3"), "-ac 1 -c:a libmp3lame -b:a 64k" + xing, d=10, title="T second")
        ffmpeg(t("st2.mp3"), "-ac 2 -c:a libmp3lame -q:a 4" + xing, d=6, title="T second")
        st, mo, st2 = (open(t(n), "rb").read() for n in ("st.mp3", "mo.mp3", "st2.mp3"))
        write(o(f"joined_stereo_mono_{tag}.mp3"), st + mo)
        write(o(f"joined_mono_stereo_{tag}.mp3"), mo + st)
        write(o(f"joined_same_mode_{tag}.mp3"), st + st2)
        write(o(f"joined_stereo_mono_bare_{tag}.mp3"), st + mo[id3v2_size(mo):])
    ffmpeg(t("st.aac"), "-ac 2 -c:a aac -f adts", d=8)
    ffmpeg(t("mo.aac"), "-ac 1 -c:a aac -f adts", d=8)
    write(o("joined_stereo_mono.aac"), open(t("st.aac"), "rb").read() + open(t("mo.aac"), "rb").read())

    # Chained and multiplexed Ogg.
    for codec, name in (("-c:a libvorbis", "vorbis"), ("-c:a libopus -ar 48000", "opus")):
        ffmpeg(t("c1.ogg"), codec + " -f ogg", d=10, title="T chained")
        ffmpeg(t("c2.ogg"), codec + " -f ogg", d=8, title="T second")
        c1, c2 = open(t("c1.ogg"), "rb").read(), open(t("c2.ogg"), "rb").read()
        write(o(f"chained_{name}.ogg"), c1 + c2)
        write(o(f"chained3_{name}.ogg"), c1 + c2 + c1)
        write(o(f"chained_cut_{name}.ogg"), (c1 + c2)[:len(c1) + len(c2) // 2])
        if name == "vorbis":
            vorbis_second = c2
    ffmpeg(t("c3.ogg"), "-ar 22050 -ac 1 -c:a libvorbis -f ogg", d=5, title="T other rate")
    write(o("chained_rates_vorbis.ogg"), open(t("c3.ogg"), "rb").read() + vorbis_second)
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", TONE.format(d=6),
                    "-filter_complex", "asplit=2[a][b]", "-map", "[a]", "-map", "[b]",
                    "-c:a", "libvorbis", "-metadata", "title=T multiplexed",
                    o("multiplexed_vorbis.ogg")], check=True)

    # Cut at 10, 50 and 90 % of their bytes.
    cuts = {
        "mp3_cbr.mp3": "-c:a libmp3lame -b:a 128k",
        "mp3_vbr.mp3": "-c:a libmp3lame -q:a 2",
        "mp3_noxing.mp3": "-c:a libmp3lame -q:a 2 -write_xing 0",
        "flac.flac": "-c:a flac",
        "flac_mono8k.flac": "-ac 1 -ar 8000 -c:a flac",
        "flac_hires.flac": "-ar 96000 -c:a flac -sample_fmt s32",
        "faststart.m4a": "-c:a aac -b:a 128k -movflags +faststart",
        "alac_faststart.m4a": "-c:a alac -movflags +faststart",
        "tail_moov.m4a": "-c:a aac -b:a 128k",
        "vorbis.ogg": "-c:a libvorbis",
        "opus.ogg": "-c:a libopus -ar 48000",
        "pcm.wav": "-c:a pcm_s16le",
        "mulaw.wav": "-ac 1 -ar 8000 -c:a pcm_mulaw",
        "adpcm.wav": "-c:a adpcm_ima_wav",
        "pcm.aiff": "-c:a pcm_s16be -write_id3v2 1",
        "adts.aac": "-c:a aac -f adts",
    }
    for name, codec in cuts.items():
        stem, ext = os.path.splitext(name)
        ffmpeg(t(name), codec, SWING.format(h=4, d=8), title=f"T cut {stem}")
        b = open(t(name), "rb").read()
        write(o(f"whole_{name}"), b)
        for pct in (10, 50, 90):
            write(o(f"cut{pct}_{name}"), b[:len(b) * pct // 100])
    shutil.rmtree(tmp)


if __name__ == "__main__":
    main(sys.argv[1])
