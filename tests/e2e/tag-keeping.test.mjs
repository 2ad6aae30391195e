// What the library lists, the tag editor shows and keeps, in the real program's window: an MP3
// whose ID3v2.3 tag has an extended header (unsynchronised or not) shows its words in the editor,
// and a genre-only edit keeps its title, artist and album, also when made in the editor's dialog;
// a clean ADTS .aac from ffmpeg is read, written, listed with its new title and undone.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import { call, launch, makeDirs, runCli, startDisplay, waitFor } from "./lib/app.mjs";

const run = promisify(execFile);
const tone = ["-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-map_metadata", "-1"];

function syncsafe(n) {
  return [(n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f];
}

/** An ID3v2.3 tag of Latin-1 text frames with the standard 6-byte extended header. */
function extendedHeaderTag(words, { unsync = false } = {}) {
  const frames = Object.entries(words).map(([id, text]) => {
    const body = Buffer.concat([Buffer.from([0]), Buffer.from(text, "latin1")]);
    const head = Buffer.alloc(10);
    head.write(id, 0, "latin1");
    head.writeUInt32BE(body.length, 4);
    return Buffer.concat([head, body]);
  });
  const padding = 64;
  const extended = Buffer.alloc(10);
  extended.writeUInt32BE(6, 0); // the size leaves out its own four bytes
  extended.writeUInt32BE(padding, 6);
  let body = Buffer.concat([extended, ...frames, Buffer.alloc(padding)]);
  if (unsync) {
    const out = [];
    for (const b of body) {
      out.push(b);
      if (b === 0xff) out.push(0);
    }
    body = Buffer.from(out);
  }
  const flags = 0x40 | (unsync ? 0x80 : 0);
  return Buffer.concat([Buffer.from([0x49, 0x44, 0x33, 3, 0, flags, ...syncsafe(body.length)]), body]);
}

async function extendedHeaderMp3(file, words, options) {
  await run("ffmpeg", [...tone, "-c:a", "libmp3lame", "-b:a", "32k", "-id3v2_version", "0", "-write_xing", "0", file]);
  await writeFile(file, Buffer.concat([extendedHeaderTag(words, options), await readFile(file)]));
}

describe("the tag editor keeps what it did not touch", () => {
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
  const words = { TIT2: "Title A", TPE1: "Artist B", TALB: "Album \u00ff", TCON: "Rock" };

  before(async () => {
    display = await startDisplay();
    dirs = await makeDirs();
    music = path.join(dirs.root, "Music", "Album");
    await mkdir(music, { recursive: true });
    await extendedHeaderMp3(path.join(music, "extended.mp3"), words);
    await extendedHeaderMp3(path.join(music, "unsynchronised.mp3"), words, { unsync: true });
    await extendedHeaderMp3(path.join(music, "dialog.mp3"), { ...words, TIT2: "Dialog Song" });
    await run("ffmpeg", [...tone, "-c:a", "aac", "-metadata", "title=Clean AAC", "-metadata", "artist=Adts Artist",
      "-f", "adts", "-write_id3v2", "1", path.join(music, "clean.aac")]);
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

  for (const file of ["extended.mp3", "unsynchronised.mp3"]) {
    test(`${file}: the editor shows the listed words, and a genre-only edit keeps them`, async () => {
      const listed = await songAt(file);
      assert.deepEqual([listed.title, listed.artist, listed.album, listed.genre], ["Title A", "Artist B", "Album \u00ff", "Rock"]);
      const shown = await tagsOf(listed.id);
      assert.deepEqual([shown.title, shown.artist, shown.album, shown.genre], ["Title A", "Artist B", "Album \u00ff", "Rock"]);
      const written = await call(main, "write_tags", { songIds: [listed.id], patch: { genre: "Jazz" } });
      assert.deepEqual(written, { ok: true, value: { written: 1, failed: [] } });
      const song = await songAt(file);
      assert.deepEqual([song.title, song.artist, song.album, song.genre], ["Title A", "Artist B", "Album \u00ff", "Jazz"]);
      const tags = await tagsOf(song.id);
      assert.deepEqual([tags.title, tags.artist, tags.album, tags.genre], ["Title A", "Artist B", "Album \u00ff", "Jazz"]);
    });
  }

  test("the editor's dialog shows the words of an extended-header tag and a genre edit keeps them", async () => {
    await main.getByRole("navigation", { name: "Library" }).getByRole("button", { name: "Songs", exact: true }).click();
    const row = main.locator("main [role=row]", { hasText: "Dialog Song" }).first();
    await waitFor("the row of Dialog Song", async () => (await row.count()) > 0);
    await row.click({ button: "right" });
    await main.getByRole("menuitem", { name: "Edit Info…" }).click();
    const dialog = main.getByRole("dialog", { name: "Edit Info" });
    await main.waitForFunction(() => document.querySelector("[role=dialog] input[aria-label=Title]")?.value === "Dialog Song");
    assert.equal(await dialog.getByLabel("Artist (singers)").inputValue(), "Artist B");
    assert.equal(await dialog.getByLabel("Genre").inputValue(), "Rock");
    await dialog.getByLabel("Genre").fill("Blues");
    await dialog.getByRole("button", { name: "Save 1 change" }).click();
    await main.getByText("Saved: 1 song updated.", { exact: false }).first().waitFor();
    await app.screenshot(main, "tag-keeping-dialog");
    const song = await songAt("dialog.mp3");
    assert.deepEqual([song.title, song.artist, song.album, song.genre], ["Dialog Song", "Artist B", "Album \u00ff", "Blues"]);
    const tags = await tagsOf(song.id);
    assert.deepEqual([tags.title, tags.artist, tags.album, tags.genre], ["Dialog Song", "Artist B", "Album \u00ff", "Blues"]);
  });

  test("a clean .aac is read, written, listed with its new title and undone", async () => {
    const listed = await songAt("clean.aac");
    assert.deepEqual([listed.title, listed.artist], ["Clean AAC", "Adts Artist"]);
    const shown = await tagsOf(listed.id);
    assert.deepEqual([shown.title, shown.artist], ["Clean AAC", "Adts Artist"]);
    const written = await call(main, "write_tags", { songIds: [listed.id], patch: { title: "New AAC Title" } });
    assert.deepEqual(written, { ok: true, value: { written: 1, failed: [] } });
    assert.deepEqual([(await songAt("clean.aac")).title, (await tagsOf(listed.id)).title], ["New AAC Title", "New AAC Title"]);
    assert.deepEqual(await call(main, "undo_tag_edit", {}), { ok: true, value: 1 });
    assert.equal((await songAt("clean.aac")).title, "Clean AAC");
    assert.equal((await tagsOf(listed.id)).title, "Clean AAC");
    assert.equal((await tagsOf(listed.id)).artist, "Adts Artist");
  });
});
