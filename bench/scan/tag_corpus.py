#!/usr/bin/env python3
"""Generates files of every format the scanner reads, each with the tags of every kind that
format carries, for comparing what two builds list (compare_listing.py). length_corpus.py makes
the files whose lengths are hard to read; this one the files whose tags are.

    tag_corpus.py DIR

Writes MP3 (CBR, VBR, with and without a Xing header, MPEG-2, Layer II) with ID3v2.3, ID3v2.4,
ID3v1 and APEv2 tags, with a cover picture and with chapters; ADTS AAC with an ID3v2 tag; M4A
AAC and ALAC with and without a cover; FLAC with comments and a picture; Ogg Vorbis, Opus and
FLAC, and a chain of Vorbis and Opus; WAV with an INFO list and with an ID3 chunk; AIFF with an
ID3 chunk. Every file has title, artist and album naming it. Needs ffmpeg.
"""
import os
import struct
import subprocess
import sys
import tempfile

TONE = "sine=f=440:d={d}:r={r}"


def run(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *args], check=True)


def meta(name):
    return ["-metadata", f"title=T {name}", "-metadata", f"artist=A {name}",
            "-metadata", f"album=B {name}", "-metadata", "genre=Test", "-metadata", "date=2001",
            "-metadata", "track=3"]


def make(out, name, codec, d=6, r=44100, cover=None, extra=(), fmt=None, ch=2):
    ins = ["-f", "lavfi", "-i", TONE.format(d=d, r=r)]
    maps = ["-map", "0:a"]
    if cover:
        ins += ["-i", cover]
        maps += ["-map", "1:v", "-c:v", "copy" if cover.endswith(".jpg") else "png",
                 "-disposition:v", "attached_pic"]
    run(*ins, *maps, *codec.split(), "-ac", str(ch), *meta(name), *extra,
        *(["-f", fmt] if fmt else []), out)


def apev2(title):
    items = b""
    for key, value in ((b"Title", title), (b"Artist", "A " + title[2:]), (b"Album", "B " + title[2:])):
        v = value.encode()
        items += struct.pack("<II", len(v), 0) + key + b"\0" + v
    footer = lambda flags: (b"APETAGEX" + struct.pack("<IIII", 2000, len(items) + 32, 3, flags)
                            + b"\0" * 8)
    return footer(0xA0000000) + items + footer(0x80000000)


def main(out):
    os.makedirs(out, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix="tag-corpus-")
    cover = os.path.join(tmp, "cover.jpg")
    run("-f", "lavfi", "-i", "testsrc=s=300x300:d=1", "-frames:v", "1", cover)
    o = lambda n: os.path.join(out, n)

    mp3s = {
        "cbr": "-c:a libmp3lame -b:a 128k",
        "vbr": "-c:a libmp3lame -q:a 4",
        "cbr_noxing": "-c:a libmp3lame -b:a 128k -write_xing 0",
        "vbr_noxing": "-c:a libmp3lame -q:a 4 -write_xing 0",
        "mpeg2": "-c:a libmp3lame -b:a 64k -ar 22050",
        "mono": "-c:a libmp3lame -b:a 64k -ac 1",
    }
    # Layer II: the mp3 muxer takes Layer III only; a raw stream, listed by its file name.
    run("-f", "lavfi", "-i", TONE.format(d=6, r=44100), "-c:a", "mp2", "-b:a", "192k", "-f", "mp2",
        o("mp3_layer2_raw.mp3"))
    for name, codec in mp3s.items():
        for v in (3, 4):
            n = f"mp3_{name}_v2{v}"
            make(o(n + ".mp3"), n, codec, extra=["-id3v2_version", str(v)],
                 ch=1 if name == "mono" else 2)
        n = f"mp3_{name}_v1"
        make(o(n + ".mp3"), n, codec, extra=["-id3v2_version", "0", "-write_id3v1", "1"],
             ch=1 if name == "mono" else 2)
        n = f"mp3_{name}_cover"
        make(o(n + ".mp3"), n, codec, cover=cover, extra=["-id3v2_version", "3"],
             ch=1 if name == "mono" else 2)
    # Both ID3v1 and ID3v2.4; APEv2 at the end after an untagged stream.
    make(o("mp3_v24_and_v1.mp3"), "mp3_v24_and_v1", mp3s["cbr"],
         extra=["-id3v2_version", "4", "-write_id3v1", "1"])
    bare = os.path.join(tmp, "bare.mp3")
    run("-f", "lavfi", "-i", TONE.format(d=6, r=44100), "-c:a", "libmp3lame", "-b:a", "128k",
        "-id3v2_version", "0", bare)
    with open(bare, "rb") as f, open(o("mp3_apev2.mp3"), "wb") as g:
        g.write(f.read() + apev2("T mp3_apev2"))
    # Chapters: an ffmetadata file with three of them.
    chapters = os.path.join(tmp, "chapters.txt")
    with open(chapters, "w") as f:
        f.write(";FFMETADATA1\ntitle=T mp3_chapters\nartist=A mp3_chapters\nalbum=B mp3_chapters\n")
        for i in range(3):
            f.write(f"[CHAPTER]\nTIMEBASE=1/1000\nSTART={i * 4000}\nEND={(i + 1) * 4000}\n"
                    f"title=Part {i}\n")
    run("-f", "lavfi", "-i", TONE.format(d=12, r=44100), "-i", chapters, "-map_metadata", "1",
        "-map_chapters", "1", "-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "3",
        o("mp3_chapters.mp3"))
    run("-f", "lavfi", "-i", TONE.format(d=12, r=44100), "-i", chapters, "-map_metadata", "1",
        "-map_chapters", "1", "-c:a", "aac", "-b:a", "128k", o("m4a_chapters.m4a"))

    make(o("adts_id3.aac"), "adts_id3", "-c:a aac -b:a 128k", fmt="adts")
    bare_aac = os.path.join(tmp, "bare.aac")
    run("-f", "lavfi", "-i", TONE.format(d=6, r=44100), "-c:a", "aac", "-f", "adts", bare_aac)
    with open(bare_aac, "rb") as f, open(o("adts_apev2.aac"), "wb") as g:
        g.write(f.read() + apev2("T adts_apev2"))

    for name, codec in (("aac", "-c:a aac -b:a 128k"), ("alac", "-c:a alac")):
        make(o(f"m4a_{name}.m4a"), f"m4a_{name}", codec)
        make(o(f"m4a_{name}_cover.m4a"), f"m4a_{name}_cover", codec, cover=cover)
        make(o(f"m4a_{name}_48k.m4a"), f"m4a_{name}_48k", codec, r=48000)
    make(o("flac.flac"), "flac", "-c:a flac")
    make(o("flac_cover.flac"), "flac_cover", "-c:a flac", cover=cover)
    make(o("flac_96k_mono.flac"), "flac_96k_mono", "-c:a flac", r=96000, ch=1)
    make(o("flac_id3.flac"), "flac_id3", "-c:a flac")  # no ID3 written by ffmpeg; plain FLAC
    make(o("ogg_vorbis.ogg"), "ogg_vorbis", "-c:a libvorbis -q:a 3")
    make(o("ogg_opus.ogg"), "ogg_opus", "-c:a libopus -b:a 64k", r=48000)
    make(o("ogg_flac.ogg"), "ogg_flac", "-c:a flac", fmt="ogg")
    make(o("ogg_vorbis_mono_22k.ogg"), "ogg_vorbis_mono_22k", "-c:a libvorbis", r=22050, ch=1)
    a, b = os.path.join(tmp, "a.ogg"), os.path.join(tmp, "b.ogg")
    make(a, "ogg_chain", "-c:a libvorbis")
    make(b, "ogg_chain", "-c:a libopus", r=48000)
    with open(o("ogg_chain.ogg"), "wb") as g:
        g.write(open(a, "rb").read() + open(b, "rb").read())
    make(o("wav_info.wav"), "wav_info", "-c:a pcm_s16le")
    make(o("wav_id3.wav"), "wav_id3", "-c:a pcm_s16le", extra=["-write_id3v2", "1"])
    make(o("wav_24bit_mono.wav"), "wav_24bit_mono", "-c:a pcm_s24le", ch=1)
    make(o("aiff_id3.aiff"), "aiff_id3", "-c:a pcm_s16be", extra=["-write_id3v2", "1"])
    make(o("aif_plain.aif"), "aif_plain", "-c:a pcm_s16be", fmt="aiff")


if __name__ == "__main__":
    main(sys.argv[1])
