// Files whose headers do not tell how long they play are stored at the length ffmpeg decodes:
// MP3s joined end to end (stereo, then mono), an MP3 with stray bytes between its frames, a FLAC
// and an M4A cut at half their bytes (unfinished downloads), two Ogg streams one after another.
// The files are generated with ffmpeg, imported by the program's command runner and listed back.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import { makeDirs, runCli } from "./lib/app.mjs";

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
  };

  before(async () => {
    dirs = await makeDirs();
    music = path.join(dirs.root, "music");
    const work = path.join(dirs.root, "work");
    await mkdir(music);
    await mkdir(work);
    const at = (name) => path.join(music, name);
    const tmp = (name) => path.join(work, name);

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

    await runCli(dirs, "set_music_folder", { path: music }, { wait: "scan-finished" });
    const { stdout } = await runCli(dirs, "list_songs", { sort: "title", desc: false, offset: 0, limit: 100 });
    const answer = JSON.parse(stdout.trim().split("\n").at(-1));
    assert.equal(answer.ok, true, stdout);
    songs = new Map(answer.value.map((s) => [path.basename(s.path), s]));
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
  ];
  for (const [key, title] of cases) {
    test(`${files[key]} is stored at the length it decodes to`, async () => {
      const song = songs.get(files[key]);
      assert.ok(song, `${files[key]} was not imported`);
      const decoded = await decodedSeconds(path.join(music, files[key]));
      assert.ok(
        Math.abs(song.duration - decoded) <= decoded * 0.05,
        `stored ${song.duration} s, decodes to ${decoded} s`,
      );
      assert.equal(song.title, title);
    });
  }
});
