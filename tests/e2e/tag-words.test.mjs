// Words a song keeps outside its ID3 chunk, and years, in the real program: a WAV whose title,
// artist and album live in its INFO list keeps them in the library and in the tag editor when
// only its genre is written, as the page writes it; a year past four digits is refused and the
// song and its file keep theirs; an AIFF whose only words are in its NAME chunk is stored with
// that title.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import { call, launch, makeDirs, runCli, startDisplay } from "./lib/app.mjs";
import { PNG_1X1 } from "./lib/fixtures.mjs";

const run = promisify(execFile);

const tone = ["-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-map_metadata", "-1"];

/** A WAV whose words are only in its RIFF INFO list (ffmpeg writes no ID3 chunk to WAV). */
async function infoWav(file, { title, artist, album, date }) {
  const words = { title, artist, album, date };
  const meta = Object.entries(words).filter(([, v]) => v).flatMap(([k, v]) => ["-metadata", `${k}=${v}`]);
  await run("ffmpeg", [...tone, "-c:a", "pcm_s16le", ...meta, file]);
}

/** An AIFF with no ID3 chunk, whose only words are a NAME chunk put before its other chunks. */
async function nameAiff(file, name) {
  await run("ffmpeg", [...tone, "-c:a", "pcm_s16be", "-write_id3v2", "0", file]);
  const bytes = await readFile(file);
  let text = Buffer.from(name, "utf8");
  const chunk = Buffer.alloc(8 + text.length + (text.length % 2));
  chunk.write("NAME", 0, "latin1");
  chunk.writeUInt32BE(text.length, 4);
  text.copy(chunk, 8);
  const out = Buffer.concat([bytes.subarray(0, 12), chunk, bytes.subarray(12)]);
  out.writeUInt32BE(out.length - 8, 4);
  await writeFile(file, out);
}

/** An ID3v2.3 tag holding only a front cover. */
function coverOnlyId3() {
  const body = Buffer.concat([Buffer.from("\0image/png\0\x03\0", "latin1"), PNG_1X1]);
  const frame = Buffer.alloc(10);
  frame.write("APIC", 0, "latin1");
  frame.writeUInt32BE(body.length, 4);
  const size = frame.length + body.length;
  const header = Buffer.from([0x49, 0x44, 0x33, 3, 0, 0, (size >> 21) & 0x7f, (size >> 14) & 0x7f, (size >> 7) & 0x7f, size & 0x7f]);
  return Buffer.concat([header, frame, body]);
}

/** The WAV file with an "ID3 " chunk appended and its RIFF size grown to hold it. */
async function addId3Chunk(file, tag) {
  const bytes = await readFile(file);
  const head = Buffer.alloc(8);
  head.write("ID3 ", 0, "latin1");
  head.writeUInt32LE(tag.length, 4);
  const out = Buffer.concat([bytes, head, tag, Buffer.alloc(tag.length % 2)]);
  out.writeUInt32LE(out.length - 8, 4);
  await writeFile(file, out);
}

describe("words outside the ID3 chunk, and years", () => {
  let display, dirs, app, main, music;

  const songs = async () => {
    const r = await call(main, "list_songs", { sort: "title", desc: false, offset: 0, limit: 100 });
    assert.ok(r.ok, JSON.stringify(r));
    return r.value;
  };
  const songAt = async (file) => (await songs()).find((s) => s.path === path.join(music, file));
  const tagsOf = async (id) => {
    const r = await call(main, "read_tags", { songId: id });
    assert.ok(r.ok, JSON.stringify(r));
    return r.value;
  };

  before(async () => {
    display = await startDisplay();
    dirs = await makeDirs();
    music = path.join(dirs.root, "Music", "Album");
    await mkdir(music, { recursive: true });
    await infoWav(path.join(music, "info.wav"), { title: "Info Title", artist: "Info Artist", album: "Info Album" });
    await infoWav(path.join(music, "dated.wav"), { title: "Dated", artist: "Someone", album: "Years", date: "1990" });
    await nameAiff(path.join(music, "named.aiff"), "Chunk Title");
    await infoWav(path.join(music, "cover.wav"), { title: "Covered", artist: "Painter", album: "Info Album" });
    await addId3Chunk(path.join(music, "cover.wav"), coverOnlyId3());
    await runCli(dirs, "set_watch_enabled", { enabled: false });
    await runCli(dirs, "set_music_folder", { path: path.join(dirs.root, "Music") }, { wait: "scan-finished" });
    app = await launch(display.display, dirs);
    main = await app.page("main");
  });

  after(async () => {
    await app?.stop();
    await display?.stop();
    await dirs?.cleanup();
  });

  test("a WAV given only a genre keeps its INFO title, artist and album", async () => {
    const before = await songAt("info.wav");
    assert.equal(before.title, "Info Title");
    const written = await call(main, "write_tags", { songIds: [before.id], patch: { genre: "Folk" } });
    assert.deepEqual(written, { ok: true, value: { written: 1, failed: [] } });

    const song = await songAt("info.wav");
    assert.deepEqual(
      [song.title, song.artist, song.album, song.genre],
      ["Info Title", "Info Artist", "Info Album", "Folk"],
    );
    const tags = await tagsOf(song.id);
    assert.deepEqual(
      [tags.title, tags.artist, tags.album, tags.genre],
      ["Info Title", "Info Artist", "Info Album", "Folk"],
    );
  });

  test("a WAV whose ID3 chunk holds only a cover shows its INFO words in the list and the editor", async () => {
    const song = await songAt("cover.wav");
    assert.deepEqual([song.title, song.artist, song.album], ["Covered", "Painter", "Info Album"]);
    assert.ok(song.artworkPath, "the cover of the ID3 chunk is the song's");
    const tags = await tagsOf(song.id);
    assert.deepEqual(
      [tags.title, tags.artist, tags.album, tags.hasArtwork],
      ["Covered", "Painter", "Info Album", true],
    );
  });

  test("a year past four digits is refused and the song and its file keep theirs", async () => {
    const before = await songAt("dated.wav");
    assert.equal(before.year, 1990);
    const bytes = await readFile(path.join(music, "dated.wav"));
    const refused = await call(main, "write_tags", { songIds: [before.id], patch: { year: "20011" } });
    assert.deepEqual(refused, { ok: false, error: '"20011" isn\'t a number' });
    assert.equal((await songAt("dated.wav")).year, 1990);
    assert.equal((await tagsOf(before.id)).year, 1990);
    assert.ok(bytes.equals(await readFile(path.join(music, "dated.wav"))), "the file is unchanged");
  });

  test("an AIFF whose only words are its NAME chunk is stored with that title", async () => {
    const song = await songAt("named.aiff");
    assert.ok(song, "the AIFF is in the library");
    assert.equal(song.title, "Chunk Title");
    assert.equal((await tagsOf(song.id)).title, "Chunk Title");
  });
});
