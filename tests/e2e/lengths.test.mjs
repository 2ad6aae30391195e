// Files whose headers do not tell how long they play are stored at the length ffmpeg decodes:
// MP3s joined end to end (stereo, then mono), an MP3 with stray bytes between its frames, a FLAC
// and an M4A cut at half their bytes (unfinished downloads), two Ogg streams one after another,
// and one Ogg stream twice. Files made to cost a careless reader are scanned in bounded processor
// time, and files that hold less audio than their headers say are listed at what they hold.
// The files are generated with ffmpeg, imported by the program's command runner and listed back.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir, mkdtemp, readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import { CLI, makeDirs } from "./lib/app.mjs";
import { makeMusicDirs, scannedSongs } from "./lib/library.mjs";

const run = promisify(execFile);

/** Encodes `seconds` of a tone with the given ffmpeg output options; returns the file's bytes. */
async function encode(file, options, { seconds = 8, title } = {}) {
  const metadata = title ? ["-metadata", `title=${title}`] : [];
  await run("ffmpeg", [
    "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
    `aevalsrc=0.4*sin(2*PI*440*t)+0.1*random(0):d=${seconds}:s=44100`,
    ...options, ...metadata, file,
  ]);
  return readFile(file);
}

/** The seconds of audio ffmpeg decodes from `file`. */
async function decodedSeconds(file) {
  const { stderr } = await run("ffmpeg", ["-nostdin", "-i", file, "-map", "0:a:0", "-f", "null", "-"]);
  const times = [...stderr.matchAll(/time=(\d+):(\d+):(\d+(?:\.\d+)?)/g)];
  assert.ok(times.length > 0, `ffmpeg decoded nothing of ${file}`);
  const [, h, m, s] = times.at(-1);
  return Number(h) * 3600 + Number(m) * 60 + Number(s);
}

/** Checks that `song`, made from `file`, is listed as `title` at the length `file` decodes to. */
async function assertDecodedLength(song, file, title) {
  assert.ok(song, `${path.basename(file)} was not imported`);
  const decoded = await decodedSeconds(file);
  assert.ok(Math.abs(song.duration - decoded) <= decoded * 0.05, `listed at ${song.duration} s, decodes to ${decoded} s`);
  assert.equal(song.title, title);
}

/** The length in bytes of the MPEG-1 Layer III frame whose header starts at `at`, or 0. */
function mp3FrameLength(bytes, at) {
  if (bytes[at] !== 0xff || (bytes[at + 1] & 0xfe) !== 0xfa) return 0;
  const kbps = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320][bytes[at + 2] >> 4];
  const rate = [44100, 48000, 32000][(bytes[at + 2] >> 2) & 3];
  if (!kbps || !rate) return 0;
  return Math.floor((144 * kbps * 1000) / rate) + ((bytes[at + 2] >> 1) & 1);
}

/** The MP3 `bytes` with a zero byte after every third frame of the last 40 % of its frames. */
function withStrayBytes(bytes) {
  let at = 0;
  while (at < bytes.length && mp3FrameLength(bytes, at) === 0) at++;
  const frames = [];
  for (let n; at < bytes.length && (n = mp3FrameLength(bytes, at)) > 0; at += n) frames.push([at, n]);
  assert.ok(frames.length > 100, "the MP3's frames were not found");
  const parts = [bytes.subarray(0, frames[0][0])];
  frames.forEach(([start, n], i) => {
    parts.push(bytes.subarray(start, start + n));
    if (i >= frames.length * 0.6 && i % 3 === 0) parts.push(Buffer.from([0]));
  });
  parts.push(bytes.subarray(at));
  return Buffer.concat(parts);
}

describe("lengths of files whose headers do not tell them", () => {
  let dirs, music, songs;
  const files = {
    joined: "joined stereo then mono.mp3",
    stray: "stray bytes.mp3",
    flac: "cut.flac",
    m4a: "cut.m4a",
    ogg: "chained.ogg",
    self: "joined with itself.ogg",
  };

  before(async () => {
    dirs = await makeMusicDirs();
    music = dirs.music;
    const at = (name) => path.join(music, name);
    const tmp = (name) => path.join(dirs.work, name);

    const noXing = ["-c:a", "libmp3lame", "-b:a", "64k", "-write_xing", "0"];
    const stereo = await encode(tmp("stereo.mp3"), ["-ac", "2", ...noXing], { seconds: 10, title: "Joined" });
    const mono = await encode(tmp("mono.mp3"), ["-ac", "1", ...noXing], { seconds: 10 });
    await writeFile(at(files.joined), Buffer.concat([stereo, mono]));

    const vbr = await encode(tmp("vbr.mp3"), ["-c:a", "libmp3lame", "-q:a", "2", "-write_xing", "0"], {
      seconds: 9,
      title: "Stray",
    });
    await writeFile(at(files.stray), withStrayBytes(vbr));

    const flac = await encode(tmp("whole.flac"), ["-c:a", "flac"], { title: "Cut FLAC" });
    await writeFile(at(files.flac), flac.subarray(0, flac.length >> 1));
    const m4a = await encode(tmp("whole.m4a"), ["-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart"], {
      title: "Cut M4A",
    });
    await writeFile(at(files.m4a), m4a.subarray(0, m4a.length >> 1));

    const first = await encode(tmp("first.ogg"), ["-c:a", "libvorbis"], { seconds: 10, title: "Chained" });
    const second = await encode(tmp("second.ogg"), ["-c:a", "libvorbis"], { seconds: 8 });
    await writeFile(at(files.ogg), Buffer.concat([first, second]));
    // One stream twice, with one serial number (cat a.ogg a.ogg).
    const once = await encode(tmp("once.ogg"), ["-c:a", "libvorbis"], { seconds: 10, title: "Twice" });
    await writeFile(at(files.self), Buffer.concat([once, once]));

    songs = await scannedSongs(dirs, music);
  });

  after(async () => {
    await dirs?.cleanup();
  });

  const cases = [
    ["joined", "Joined"],
    ["stray", "Stray"],
    ["flac", "Cut FLAC"],
    ["m4a", "Cut M4A"],
    ["ogg", "Chained"],
    ["self", "Twice"],
  ];
  for (const [key, title] of cases) {
    test(`${files[key]} is stored at the length it decodes to`, async () => {
      await assertDecodedLength(songs.get(files[key]), path.join(music, files[key]), title);
    });
  }
});

/** One Ogg page of `serial` holding `packet` (under 255 bytes; none for an empty page). */
function oggPage(serial, flags, packet) {
  const head = Buffer.alloc(27 + (packet.length ? 1 : 0));
  head.write("OggS", 0, "latin1");
  head[5] = flags;
  head.writeUInt32LE(serial, 14);
  head[26] = packet.length ? 1 : 0;
  if (packet.length) head[27] = packet.length;
  const page = Buffer.concat([head, packet]);
  let crc = 0;
  for (const byte of page) {
    crc = (crc ^ (byte << 24)) >>> 0;
    for (let bit = 0; bit < 8; bit++) crc = (crc & 0x80000000 ? (crc << 1) ^ 0x04c11db7 : crc << 1) >>> 0;
  }
  page.writeUInt32LE(crc, 22);
  return page;
}

/** The header pages of the Ogg Vorbis file `bytes`: its first pages, up to its first of audio. */
function oggHeaderPages(bytes) {
  let at = 0;
  while (at + 27 <= bytes.length && bytes.readBigInt64LE(at + 6) === 0n) {
    const segments = bytes[at + 26];
    let length = 27 + segments;
    for (let i = 0; i < segments; i++) length += bytes[at + 27 + i];
    at += length;
  }
  return bytes.subarray(0, at);
}

/**
 * An 8 MB Ogg file: the header pages of a Vorbis stream (which the tag reader reads), pages that
 * each begin another stream, then empty pages of another.
 */
function oggOfBeginningPages(vorbis) {
  const ident = Buffer.alloc(30);
  ident.write("\x01vorbis", 0, "latin1");
  ident[11] = 2;
  ident.writeUInt32LE(44100, 12);
  const pages = [oggHeaderPages(vorbis)];
  let size = pages[0].length;
  for (let serial = 1000; size < 4 << 20; serial++) {
    const page = oggPage(serial, 2, ident);
    pages.push(page);
    size += page.length;
  }
  const empty = oggPage(7, 0, Buffer.alloc(0));
  for (; size < 8 << 20; size += empty.length) pages.push(empty);
  return Buffer.concat(pages);
}

/** An MP4 box of `type` around `parts`. */
function mp4Box(type, ...parts) {
  const body = Buffer.concat(parts);
  const head = Buffer.alloc(8);
  head.writeUInt32BE(8 + body.length, 0);
  head.write(type, 4, "latin1");
  return Buffer.concat([head, body]);
}

const u32s = (...values) => {
  const b = Buffer.alloc(4 * values.length);
  values.forEach((v, i) => b.writeUInt32BE(v >>> 0, 4 * i));
  return b;
};

/** A 78 KB M4A cut short, whose sample table claims 2^32-1 one-byte samples in one chunk. */
function m4aOfEndlessSamples() {
  const many = 0xffffffff;
  const moov = (chunkAt) =>
    mp4Box("moov", mp4Box("trak", mp4Box("mdia",
      mp4Box("mdhd", u32s(0, 0, 0, 44100, many, 0)),
      mp4Box("hdlr", u32s(0, 0), Buffer.from("soun"), Buffer.alloc(12), Buffer.from("snd\0", "latin1")),
      mp4Box("minf", mp4Box("stbl",
        mp4Box("stsd", u32s(0, 0)),
        mp4Box("stts", u32s(0, 1, many, 1)),
        mp4Box("stsc", u32s(0, 1, 1, many, 1)),
        mp4Box("stsz", u32s(0, 1, many)),
        mp4Box("stco", u32s(0, 1, chunkAt)),
      )),
    )));
  const ftyp = mp4Box("ftyp", Buffer.from("M4A "), u32s(0), Buffer.from("M4A mp42isom"));
  const dataAt = ftyp.length + moov(0).length + 8;
  const head = Buffer.concat([ftyp, moov(dataAt), u32s(0xffffff00), Buffer.from("mdat")]);
  return Buffer.concat([head, Buffer.alloc(78 * 1024 - head.length, 0x55)]);
}

/** The FLAC `bytes` followed by 1 MiB of copies of its first frame header. */
function flacWithCopiedHeaders(bytes) {
  let at = 4;
  for (let last = false; !last; ) {
    last = (bytes[at] & 0x80) !== 0;
    at += 4 + bytes.readUIntBE(at + 1, 3);
  }
  const crc8 = (b) => {
    let crc = 0;
    for (const byte of b) {
      crc ^= byte;
      for (let bit = 0; bit < 8; bit++) crc = (crc & 0x80 ? (crc << 1) ^ 7 : crc << 1) & 0xff;
    }
    return crc;
  };
  let n = 5;
  while (crc8(bytes.subarray(at, at + n)) !== bytes[at + n]) n++;
  const header = bytes.subarray(at, at + n + 1);
  return Buffer.concat([bytes, ...Array(Math.ceil((1 << 20) / header.length)).fill(header)]);
}

/** The processor seconds the CLI takes to scan a music folder holding `file` alone. */
async function scanCpuSeconds(file) {
  const root = await mkdtemp(path.join(path.dirname(file), "scan-"));
  const music = path.join(root, "music");
  await mkdir(music);
  await writeFile(path.join(music, path.basename(file)), await readFile(file));
  const env = { ...process.env, XDG_DATA_HOME: path.join(root, "data"), XDG_CACHE_HOME: path.join(root, "cache") };
  const { stderr } = await run("/usr/bin/time", [
    "-f", "cpu %U %S", CLI, "--wait", "scan-finished", "--timeout", "120",
    "set_music_folder", JSON.stringify({ path: music }),
  ], { env });
  const [, user, system] = stderr.match(/cpu ([\d.]+) ([\d.]+)/);
  return Number(user) + Number(system);
}

describe("files made to cost a careless reader", () => {
  let dirs, work;

  before(async () => {
    dirs = await makeDirs();
    work = path.join(dirs.root, "work");
    await mkdir(work);
  });

  after(async () => {
    await dirs?.cleanup();
  });

  const crafted = [
    ["an 8 MB Ogg of stream-beginning pages, then empty pages", "pages.ogg", async () =>
      oggOfBeginningPages(await encode(path.join(work, "source.ogg"), ["-c:a", "libvorbis"], { seconds: 1 }))],
    ["an M4A cut short whose table claims 2^32-1 samples", "endless.m4a", async () => m4aOfEndlessSamples()],
    ["a FLAC followed by 1 MiB of copies of its first frame header", "headers.flac", async () =>
      flacWithCopiedHeaders(await encode(path.join(work, "source.flac"), ["-c:a", "flac"]))],
  ];
  for (const [what, name, make] of crafted) {
    test(`${what} is scanned in under 3 s of processor time`, async () => {
      const file = path.join(work, name);
      await writeFile(file, await make());
      const cpu = await scanCpuSeconds(file);
      assert.ok(cpu < 3, `the scan took ${cpu} s of processor time`);
    });
  }
});

/** The offsets of the MPEG-1 Layer III frames of `bytes`, from its first. */
function mp3Frames(bytes) {
  let at = 0;
  if (bytes.toString("latin1", 0, 3) === "ID3") {
    at = 10 + ((bytes[6] << 21) | (bytes[7] << 14) | (bytes[8] << 7) | bytes[9]);
  }
  while (at < bytes.length && mp3FrameLength(bytes, at) === 0) at++;
  const frames = [];
  for (let n; at < bytes.length && (n = mp3FrameLength(bytes, at)) > 0; at += n) frames.push(at);
  return frames;
}

describe("lengths of files that hold less than their headers say", () => {
  let dirs, music, songs;
  const files = {
    zeroMp3: "zero-filled.mp3",
    zeroM4a: "zero-filled.m4a",
    junk: "ID3 in junk.mp3",
  };

  before(async () => {
    dirs = await makeMusicDirs();
    music = dirs.music;
    const at = (name) => path.join(music, name);
    const tmp = (name) => path.join(dirs.work, name);
    // The second half made zeros: a download whose space was reserved, written half way.
    const zeroFilled = (bytes) => Buffer.concat([bytes.subarray(0, bytes.length >> 1), Buffer.alloc(bytes.length - (bytes.length >> 1))]);

    const xing = await encode(tmp("xing.mp3"), ["-c:a", "libmp3lame", "-q:a", "2"], { title: "Zero MP3" });
    await writeFile(at(files.zeroMp3), zeroFilled(xing));
    const m4a = await encode(tmp("fast.m4a"), ["-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart"], {
      title: "Zero M4A",
    });
    await writeFile(at(files.zeroM4a), zeroFilled(m4a));
    // Junk holding "ID3" and bytes no tag header has (version 0xFF, a size past the end).
    const vbr = await encode(tmp("vbr.mp3"), ["-c:a", "libmp3lame", "-q:a", "2", "-write_xing", "0"], {
      seconds: 10,
      title: "ID3 Junk",
    });
    const frames = mp3Frames(vbr);
    const half = frames[frames.length >> 1];
    const junk = Buffer.concat([Buffer.alloc(20), Buffer.from("ID3\xff\xff\x00\x7f\x7f\x7f\x7f", "latin1"), Buffer.alloc(20)]);
    await writeFile(at(files.junk), Buffer.concat([vbr.subarray(0, half), junk, vbr.subarray(half)]));

    songs = await scannedSongs(dirs, music);
  });

  after(async () => {
    await dirs?.cleanup();
  });

  for (const [key, title] of [["zeroMp3", "Zero MP3"], ["zeroM4a", "Zero M4A"], ["junk", "ID3 Junk"]]) {
    test(`${files[key]} is listed at the length it decodes to`, async () => {
      await assertDecodedLength(songs.get(files[key]), path.join(music, files[key]), title);
    });
  }
});
