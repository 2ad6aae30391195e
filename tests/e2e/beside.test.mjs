// The desktop program beside the headless runner and beside its own background work: what the
// runner changes reaches the open window, folders removed one after the other while a scan runs
// all leave the library, and a copy made after the cache folder was deleted outlives a run of
// the runner, which leaves nothing of its own behind.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { copyFile, mkdir, readdir, rm, stat } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import { APP_ID, call, collect, evaluate, launch, makeDirs, runCli, startDisplay, waitFor } from "./lib/app.mjs";
import { writeToneMp3, writeToneWav } from "./lib/fixtures.mjs";

const run = promisify(execFile);

/** How long a change made by the runner may take to show in the open window. */
const FOLLOW_MS = 10_000;

/** The titles of every song in the library, sorted. */
async function titles(main) {
  const ids = await call(main, "list_song_ids", { sort: "title", desc: false });
  const songs = await call(main, "get_songs", { ids: ids.value });
  return songs.value.map((s) => s.title).sort();
}

describe("changes made by the headless runner", () => {
  let display, dirs, app, main;
  const nav = (name) => main.getByRole("navigation", { name: "Library" }).getByRole("button", { name, exact: true }).click();
  const shown = (text) => evaluate(main, (text) => document.body.innerText.includes(text), text);

  before(async () => {
    display = await startDisplay();
    dirs = await makeDirs();
    const music = path.join(dirs.root, "Music");
    await mkdir(music);
    await writeToneMp3(path.join(music, "01 First.mp3"), { seconds: 2, tags: { title: "First", artist: "Band", album: "Home Album" } });
    await runCli(dirs, "set_music_folder", { path: music }, { wait: "scan-finished" });
    app = await launch(display.display, dirs);
    main = await app.page("main");
    await main.getByRole("navigation", { name: "Library" }).waitFor();
  });

  after(async () => {
    await app?.stop();
    await display?.stop();
    await dirs?.cleanup();
  });

  test("a playlist made by the runner reaches the sidebar", async () => {
    assert.equal(await shown("Made Elsewhere"), false);
    await runCli(dirs, "new_playlist", { name: "Made Elsewhere", kind: "normal", rules: null });
    await waitFor("the playlist in the sidebar", () => shown("Made Elsewhere"), { timeout: FOLLOW_MS });
  });

  test("an album the runner scanned in reaches the open albums view", async () => {
    await nav("Albums");
    await main.getByText("Home Album").first().waitFor();
    // A folder of its own, which the desktop program does not watch: only the runner's scan
    // brings the album in.
    const other = path.join(dirs.root, "Other");
    await mkdir(other);
    await writeToneMp3(path.join(other, "01 Far.mp3"), { seconds: 2, tags: { title: "Far", artist: "Band", album: "Scanned Elsewhere" } });
    await runCli(dirs, "add_library_folders", { paths: [other] }, { wait: "scan-finished" });
    await waitFor("the album in the albums view", () => shown("Scanned Elsewhere"), { timeout: FOLLOW_MS });
  });
});

describe("two folders removed one after the other", () => {
  let display, dirs, app, main, folders;

  before(async () => {
    display = await startDisplay();
    dirs = await makeDirs();
    folders = ["A", "B", "C"].map((name) => path.join(dirs.root, name));
    for (const [i, folder] of folders.entries()) {
      await mkdir(folder);
      await writeToneMp3(path.join(folder, "song.mp3"), { seconds: 1, hz: 330 + 110 * i, tags: { title: `Song ${"ABC"[i]}` } });
    }
    // No watcher: the files added below come in only with the removals' scans.
    await runCli(dirs, "set_watch_enabled", { enabled: false });
    await runCli(dirs, "set_music_folder", { path: folders[0] }, { wait: "scan-finished" });
    await runCli(dirs, "add_library_folders", { paths: folders.slice(1) }, { wait: "scan-finished" });
    app = await launch(display.display, dirs);
    main = await app.page("main");
    await waitFor("the start-up scan's end", async () => (await call(main, "get_settings")).value?.scanning === false);
  });

  after(async () => {
    await app?.stop();
    await display?.stop();
    await dirs?.cleanup();
  });

  test("leave only the third folder's songs", async () => {
    // New files in the third folder keep the first removal's scan reading for a while.
    const bulk = path.join(folders[2], "bulk");
    await mkdir(bulk);
    const tone = path.join(dirs.root, "tone.wav");
    await writeToneWav(tone);
    for (let i = 0; i < 1500; i++) await copyFile(tone, path.join(bulk, `${String(i).padStart(4, "0")}.wav`));

    await collect(main, "scan-progress");
    assert.equal((await call(main, "remove_library_folder", { path: folders[0] })).ok, true);
    // The first scan has read its folder list (still holding the second folder) and imports.
    await waitFor("the first scan's reading", async () =>
      (await evaluate(main, () => window.__e2eEvents["scan-progress"])).some((p) => p.phase === "reading"),
    );
    assert.equal((await call(main, "remove_library_folder", { path: folders[1] })).ok, true);
    await waitFor("the scans' end", async () => (await call(main, "get_settings")).value?.scanning === false);

    const left = await titles(main);
    assert.deepEqual(left.filter((t) => t === "Song A" || t === "Song B"), []);
    assert.ok(left.includes("Song C"), left.slice(0, 5).join(", "));
  });
});

describe("the cache folder deleted under the running program", () => {
  let display, dirs, app, main, songId;

  before(async () => {
    display = await startDisplay();
    dirs = await makeDirs();
    const music = path.join(dirs.root, "Music");
    await mkdir(music);
    await run("sox", ["-n", "-r", "44100", "-c", "2", "-b", "16", path.join(music, "song.aiff"), "synth", "3", "sine", "440", "vol", "0.2"]);
    await runCli(dirs, "set_music_folder", { path: music }, { wait: "scan-finished" });
    app = await launch(display.display, dirs);
    main = await app.page("main");
    const ids = await call(main, "list_song_ids", { sort: "title", desc: false });
    songId = ids.value[0];
  });

  after(async () => {
    await app?.stop();
    await display?.stop();
    await dirs?.cleanup();
  });

  test("a copy made after it outlives a run of the runner, which leaves nothing behind", async () => {
    const first = await call(main, "playback_file", { songId });
    assert.equal(first.ok, true, JSON.stringify(first));
    await rm(path.join(dirs.cache, APP_ID), { recursive: true, force: true });

    const again = await call(main, "playback_file", { songId });
    assert.equal(again.ok, true, JSON.stringify(again));
    const copy = again.value;
    await runCli(dirs, "app_info", {});

    assert.ok((await stat(copy)).isFile(), `${copy} is gone`);
    // The runner's own empty folder of copies and its lock went with it: only the desktop
    // program's are left.
    const own = path.basename(path.dirname(copy));
    assert.deepEqual((await readdir(path.dirname(path.dirname(copy)))).sort(), [own, `${own}.lock`]);
  });
});
