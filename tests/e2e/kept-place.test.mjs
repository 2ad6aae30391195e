// Where the user was survives the edges of the program's life: a kill soon after a pause or a
// new choice of songs (the web view writes its storage to the disk only now and then, so the
// program keeps a copy of its own in the data folder), a hang-up (a closed terminal, a logout),
// and a launch while the program is still leaving.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { copyFile, mkdir, mkdtemp, readFile, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { call, evaluate, launch, makeDirs, runCli, startDisplay, waitFor } from "./lib/app.mjs";

const run = promisify(execFile);

async function tone(file, { seconds, hz }) {
  await run("sox", ["-n", "-r", "22050", "-c", "1", "-b", "16", file, "synth", String(seconds), "sine", String(hz), "vol", "0.2"]);
}

const playerState = (page) =>
  evaluate(page, () => {
    const s = window.__zunavoAudio.player.getState();
    return { title: s.current?.title ?? null, index: s.index, isPlaying: s.isPlaying, position: s.position, queue: s.queue };
  });
const player = (page, fn, arg) => evaluate(page, fn, arg);

/** The page's saved state that the program keeps in the data folder: name to parsed value. */
async function keptOnDisk(dirs) {
  let text;
  try {
    text = await readFile(path.join(dirs.appData, "page-state.json"), "utf8");
  } catch {
    return {};
  }
  const kept = JSON.parse(text);
  return Object.fromEntries(Object.entries(kept).map(([name, value]) => [name, JSON.parse(value)]));
}

/** The names of the playlists in a copy of library.db alone, without its log. */
async function playlistsInLibraryFileAlone(dirs) {
  const folder = await mkdtemp(path.join(os.tmpdir(), "zunavo-copy-"));
  try {
    const copy = path.join(folder, "library.db");
    await copyFile(path.join(dirs.appData, "library.db"), copy);
    const { stdout } = await run("sqlite3", [copy, "SELECT name FROM playlists ORDER BY id"]);
    return stdout.trim().split("\n");
  } finally {
    await rm(folder, { recursive: true, force: true });
  }
}

describe("where the user was, at the edges of the program's life", () => {
  let display, music;
  const started = [];
  const open = [];

  /** A data folder of its own (a new profile) with the three songs set up. */
  async function newProfile() {
    const dirs = await makeDirs();
    open.push(dirs);
    await runCli(dirs, "set_music_folder", { path: music }, { wait: "scan-finished" });
    return dirs;
  }
  async function start(dirs) {
    const app = await launch(display.display, dirs);
    started.push(app);
    const main = await app.page("main");
    const ids = (await call(main, "list_song_ids", { sort: "title", desc: false })).value;
    const songs = (await call(main, "get_songs", { ids })).value;
    return { app, main, byTitle: Object.fromEntries(songs.map((s) => [s.title, s])) };
  }
  async function kill(app) {
    await app.detach();
    app.proc.kill("SIGKILL");
    await app.exited;
  }
  /** Plays `ids` from `index`, pauses and seeks to `to` (paused, so the song stays there). */
  async function pauseAt(main, ids, index, to) {
    await player(main, ([ids, index]) => window.__zunavoAudio.player.getState().playIds(ids, index), [ids, index]);
    await waitFor("the song to play", async () => {
      const s = await playerState(main);
      return s.isPlaying && s.index === index && s.position > 0.3;
    });
    await player(main, () => window.__zunavoAudio.player.getState().toggle());
    await waitFor("the pause", async () => !(await playerState(main)).isPlaying);
    await player(main, (to) => window.__zunavoAudio.player.getState().seek(to), to);
    await waitFor(`the song at ${to} s`, async () => (await playerState(main)).position === to);
  }
  /** Waits until the current song stands at `position`, and says where it stood if it never does. */
  async function standsAt(main, position) {
    let last = null;
    try {
      await waitFor(`the restored position ${position}`, async () => {
        last = await playerState(main);
        return last.position === position;
      });
    } catch (err) {
      err.message += `; the player: ${JSON.stringify(last)}`;
      throw err;
    }
  }
  /** Waits until the song `title` is current and paused, and gives the player's state. */
  const restored = (main, title) =>
    waitFor(`"${title}" restored`, async () => {
      const s = await playerState(main);
      return s.title === title && !s.isPlaying ? s : null;
    });

  before(async () => {
    display = await startDisplay();
    const root = await mkdtemp(path.join(os.tmpdir(), "zunavo-kept-"));
    music = path.join(root, "music");
    await mkdir(music, { recursive: true });
    for (const [title, hz] of [["first", 330], ["second", 550], ["third", 770]])
      await tone(path.join(music, `${title}.wav`), { seconds: 90, hz });
  });

  after(async () => {
    for (const app of started) await app.stop();
    await display?.stop();
    for (const dirs of open) await dirs.cleanup();
    if (music) await rm(path.dirname(music), { recursive: true, force: true });
  });

  test("a kill soon after a pause in a new profile comes back at the paused place, with the sound settings", async () => {
    const dirs = await newProfile();
    const { app, main, byTitle } = await start(dirs);
    await player(main, () => window.__zunavoAudio.sound.getState().setBass(35));
    await pauseAt(main, [byTitle.first.id, byTitle.second.id], 1, 41);
    // The kill comes once the program's copy holds the pause: within about a second of it.
    await waitFor("the pause kept in the data folder", async () => {
      const kept = await keptOnDisk(dirs);
      return kept["zunavo.player"]?.index === 1 && kept["zunavo.player"]?.position === 41 && kept["zunavo.eq"]?.bass === 35;
    });
    await kill(app);
    const next = await start(dirs);
    const back = await restored(next.main, "second");
    assert.deepEqual(back.queue, [byTitle.first.id, byTitle.second.id]);
    assert.equal(back.index, 1);
    await standsAt(next.main, 41);
    assert.equal(await player(next.main, () => window.__zunavoAudio.sound.getState().bass), 35);
    await kill(next.app);
  });

  test("a kill while a new choice of songs plays brings that choice back", async () => {
    const dirs = await newProfile();
    const first = await start(dirs);
    const { byTitle } = first;
    await pauseAt(first.main, [byTitle.first.id], 0, 20);
    await first.app.stop();
    const { app, main } = await start(dirs);
    await restored(main, "first");
    // A new choice, playing: the program's copy holds it within about a second.
    const choice = [byTitle.third.id, byTitle.second.id];
    await player(main, (ids) => window.__zunavoAudio.player.getState().playIds(ids, 0), choice);
    await waitFor("the new choice kept in the data folder", async () => {
      const kept = (await keptOnDisk(dirs))["zunavo.player"];
      return kept && JSON.stringify(kept.queue) === JSON.stringify(choice) && kept.index === 0;
    });
    assert.equal((await playerState(main)).isPlaying, true);
    await kill(app);
    const next = await start(dirs);
    const back = await restored(next.main, "third");
    assert.deepEqual(back.queue, choice);
    await kill(next.app);
  });

  test("a mixtape label typed just before a quit is kept", async () => {
    const dirs = await newProfile();
    const { app, main } = await start(dirs);
    const sidebar = main.getByRole("navigation", { name: "Library" });
    await main.getByRole("button", { name: "New playlist" }).click();
    await main.getByRole("menuitem", { name: "New Mixtape…" }).click();
    await main.getByRole("dialog", { name: "New Mixtape" }).getByPlaceholder("Name").fill("Drive");
    await main.getByRole("dialog").getByRole("button", { name: "Create" }).click();
    await sidebar.getByRole("button", { name: /^Drive/ }).click();
    await main.waitForFunction(() => document.querySelector("main h1")?.textContent === "Drive");
    const id = (await call(main, "playlists")).value.find((p) => p.name === "Drive").id;
    await main.getByRole("button", { name: "Label", exact: true }).click();
    await main.getByRole("region", { name: "Label editor" }).waitFor();
    // Typed, and the quit sent in the same moment, well inside the label's 400 ms save wait.
    await player(main, () => {
      const input = document.querySelector('section[aria-label="Label editor"] input');
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      setValue.call(input, "Night Drive");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    app.proc.kill("SIGTERM");
    await app.detach();
    assert.deepEqual(await app.exitWithin(), { code: 0, signal: null }, app.stderr);
    const { stdout } = await runCli(dirs, "playlists", {});
    const meta = JSON.parse(stdout).value.find((p) => p.id === id)?.meta;
    assert.equal(meta ? JSON.parse(meta).label : null, "Night Drive");
  });

  test("a hang-up ends the program as a quit does: the log folded and the place kept", async () => {
    const dirs = await newProfile();
    const { app, main, byTitle } = await start(dirs);
    assert.equal((await call(main, "new_playlist", { name: "Before the hang-up", kind: "normal" })).ok, true);
    await pauseAt(main, [byTitle.second.id, byTitle.third.id], 1, 33);
    await app.detach();
    app.proc.kill("SIGHUP");
    assert.deepEqual(await app.exitWithin(), { code: 0, signal: null }, app.stderr);
    assert.ok((await playlistsInLibraryFileAlone(dirs)).includes("Before the hang-up"));
    const next = await start(dirs);
    const back = await restored(next.main, "third");
    assert.deepEqual([back.queue, back.index], [[byTitle.second.id, byTitle.third.id], 1]);
    await standsAt(next.main, 33);
    await next.app.stop();
  });

  test("the display going away keeps the place of a pause made just before", async () => {
    const dirs = await newProfile();
    let own = await startDisplay();
    try {
      const app = await launch(own.display, dirs);
      started.push(app);
      const main = await app.page("main");
      const ids = (await call(main, "list_song_ids", { sort: "title", desc: false })).value;
      const byTitle = Object.fromEntries((await call(main, "get_songs", { ids })).value.map((s) => [s.title, s]));
      await pauseAt(main, [byTitle.third.id, byTitle.first.id], 1, 38);
      await app.detach();
      await own.stop();
      own = null;
      assert.deepEqual(await app.exitWithin(), { code: 1, signal: null }, app.stderr);
    } finally {
      await own?.stop();
    }
    const next = await start(dirs);
    const back = await restored(next.main, "first");
    assert.equal(back.index, 1);
    await standsAt(next.main, 38);
    await next.app.stop();
  });

  test("a launch while the program leaves with a busy page starts at its place, and what is done in it is kept", async () => {
    const dirs = await newProfile();
    const { app, main, byTitle } = await start(dirs);
    await pauseAt(main, [byTitle.first.id, byTitle.third.id], 1, 27);
    // The page is busy with its own work when the quit comes, so the exit takes a while.
    await player(main, () => {
      setTimeout(() => {
        const end = Date.now() + 3000;
        while (Date.now() < end);
      }, 0);
    });
    await app.detach();
    app.proc.kill("SIGTERM");
    // Launched at once, while the first program is still leaving.
    const second = await start(dirs).catch((err) => {
      err.message += `\nthe first program's output:\n${app.stderr}`;
      throw err;
    });
    assert.deepEqual(await app.exitWithin(), { code: 0, signal: null }, app.stderr);
    const back = await restored(second.main, "third");
    assert.equal(back.index, 1);
    await standsAt(second.main, 27);
    // What is done in the second program is what the next start comes back to.
    await pauseAt(second.main, [byTitle.second.id, byTitle.first.id], 0, 52);
    assert.deepEqual(await second.app.stop(), { code: 0, signal: null });
    const third = await start(dirs);
    const last = await restored(third.main, "second");
    assert.deepEqual(last.queue, [byTitle.second.id, byTitle.first.id]);
    await standsAt(third.main, 52);
    await third.app.stop();
  });
});
