// Files made to cost a careless reader dearly, scanned by the program's command runner: an M4A
// whose moov box holds udta boxes nested 70,000 deep (a stack overflow in the tag library used
// to end the scan, and the program at every start), and an AIFF whose ID3 chunk claims 2 bytes
// more than the file holds (its artist, album, year, track and genre used to be lost). The scan
// must end normally and list both with what they hold.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import { makeMusicDirs, scannedSongs } from "./lib/library.mjs";

const run = promisify(execFile);

async function encode(file, options, metadata = {}) {
  const tags = Object.entries(metadata).flatMap(([k, v]) => ["-metadata", `${k}=${v}`]);
  await run("ffmpeg", [
    "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=4", ...tags, ...options, file,
  ]);
  return readFile(file);
}

const u32 = (n) => {
  const b = Buffer.alloc(4);
  b.writeUInt32BE(n);
  return b;
};

/** The M4A `bytes`, whose moov box ends the file, with `depth` nested udta boxes added to it. */
function nestBoxes(bytes, depth) {
  let at = 0;
  let moov = -1;
  while (at + 8 <= bytes.length) {
    const size = bytes.readUInt32BE(at);
    if (bytes.toString("latin1", at + 4, at + 8) === "moov") moov = at;
    if (size < 8) break;
    at += size;
  }
  assert.ok(moov >= 0 && moov + bytes.readUInt32BE(moov) === bytes.length, "moov does not end the file");
  const nest = Buffer.alloc(depth * 8);
  for (let i = 0; i < depth; i++) {
    nest.writeUInt32BE((depth - i) * 8, i * 8);
    nest.write("udta", i * 8 + 4, "latin1");
  }
  const out = Buffer.concat([bytes, nest]);
  out.writeUInt32BE(bytes.length - moov + nest.length, moov);
  return out;
}

/** An ID3v2.3 text frame. */
function textFrame(id, text) {
  const body = Buffer.concat([Buffer.from([3]), Buffer.from(text, "utf8")]);
  return Buffer.concat([Buffer.from(id, "latin1"), u32(body.length), Buffer.alloc(2), body]);
}

/** The AIFF `bytes` with a NAME chunk, then an ID3 chunk that claims `overrun` bytes too many. */
function withOverrunningId3(bytes, title, overrun) {
  const frames = Buffer.concat([
    textFrame("TPE1", "Seed Artist"), textFrame("TALB", "Seed Album"), textFrame("TYER", "1999"),
    textFrame("TRCK", "4"), textFrame("TCON", "Jazz"),
  ]);
  const size = frames.length;
  const syncsafe = Buffer.from([(size >> 21) & 127, (size >> 14) & 127, (size >> 7) & 127, size & 127]);
  let tag = Buffer.concat([Buffer.from("ID3\x03\x00\x00", "latin1"), syncsafe, frames]);
  if (tag.length % 2) tag = Buffer.concat([tag, Buffer.alloc(1)]);
  let name = Buffer.from(title, "latin1");
  const nameSize = name.length;
  if (name.length % 2) name = Buffer.concat([name, Buffer.alloc(1)]);
  const out = Buffer.concat([
    bytes,
    Buffer.from("NAME", "latin1"), u32(nameSize), name,
    Buffer.from("ID3 ", "latin1"), u32(tag.length + overrun), tag,
  ]);
  out.writeUInt32BE(out.length - 8, 4);
  return out;
}

describe("hostile files in a scan", () => {
  let dirs, music, songs;

  before(async () => {
    dirs = await makeMusicDirs();
    music = dirs.music;
    const work = dirs.work;
    const m4a = await encode(path.join(work, "seed.m4a"), ["-c:a", "aac", "-b:a", "64k"], {
      title: "Nested",
      artist: "Nest Artist",
    });
    await writeFile(path.join(music, "nested.m4a"), nestBoxes(m4a, 70000));
    const aiff = await encode(path.join(work, "seed.aiff"), ["-c:a", "pcm_s16be"]);
    await writeFile(path.join(music, "overrun.aiff"), withOverrunningId3(aiff, "Seed Title", 2));
    // An ordinary file beside them is listed too: the scan went on past them.
    await encode(path.join(music, "plain.mp3"), ["-c:a", "libmp3lame"], { title: "Plain" });

    songs = await scannedSongs(dirs, music);
  });

  after(async () => {
    await dirs?.cleanup();
  });

  test("the M4A with boxes nested 70,000 deep is listed with its tags and length", () => {
    const song = songs.get("nested.m4a");
    assert.ok(song, "nested.m4a was not listed");
    assert.equal(song.title, "Nested");
    assert.equal(song.artist, "Nest Artist");
    assert.ok(Math.abs(song.duration - 4) < 0.2, `stored ${song.duration} s`);
    assert.ok(songs.get("plain.mp3"), "the scan did not go on past it");
  });

  test("the AIFF whose ID3 chunk runs past the end keeps its words", () => {
    const song = songs.get("overrun.aiff");
    assert.ok(song, "overrun.aiff was not listed");
    assert.equal(song.title, "Seed Title");
    assert.equal(song.artist, "Seed Artist");
    assert.equal(song.album, "Seed Album");
    assert.equal(song.year, 1999);
    assert.equal(song.trackNumber, 4);
    assert.equal(song.genre, "Jazz");
  });
});
