// Where the user was survives the edges of the program's life: a kill soon after a pause or a
// new choice of songs (the web view writes its storage to the disk only now and then, so the
// program keeps a copy of its own in the data folder), a hang-up (a closed terminal, a logout),
// and a launch while the program is still leaving.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { call, evaluate, launch, makeDirs, runCli, startDisplay, waitFor } from "./lib/app.mjs";
import { writeSoxTone, writeToneMp3 } from "./lib/fixtures.mjs";
import { openNewMixtapeLabel, playlistsInLibraryFileAlone, songsByTitle, typeLabel } from "./lib/library.mjs";
import { playerState, restoredSong } from "./lib/player.mjs";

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
    return { app, main, byTitle: await songsByTitle(main) };
  }
  async function kill(app) {
    await app.detach();
    app.proc.kill("SIGKILL");
    await app.exited;
  }
  /** Plays `ids` from `index`, pauses and seeks to `to` (paused, so the song stays there). */
  async function pauseAt(main, ids, index, to) {
    await evaluate(main, ([ids, index]) => window.__zunavoAudio.player.getState().playIds(ids, index), [ids, index]);
    await waitFor("the song to play", async () => {
      const s = await playerState(main);
      return s.isPlaying && s.index === index && s.position > 0.3;
    });
    await evaluate(main, () => window.__zunavoAudio.player.getState().toggle());
    await waitFor("the pause", async () => !(await playerState(main)).isPlaying);
    await evaluate(main, (to) => window.__zunavoAudio.player.getState().seek(to), to);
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

  before(async () => {
    display = await startDisplay();
    const root = await mkdtemp(path.join(os.tmpdir(), "zunavo-kept-"));
    music = path.join(root, "music");
    await mkdir(music, { recursive: true });
    for (const [title, hz] of [["first", 330], ["second", 550], ["third", 770]])
      await writeSoxTone(path.join(music, `${title}.wav`), { seconds: 90, hz });
    // MP3s: the page asks the core for each one's playable file before it plays it.
    for (const [title, hz] of [["mp3 one", 300], ["mp3 two", 400], ["mp3 three", 500], ["mp3 four", 600]])
      await writeToneMp3(path.join(music, `${title}.mp3`), { seconds: 130, hz, tags: { title } });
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
    await evaluate(main, () => window.__zunavoAudio.sound.getState().setBass(35));
    await pauseAt(main, [byTitle.first.id, byTitle.second.id], 1, 41);
    // The kill comes once the program's copy holds the pause: within about a second of it.
    await waitFor("the pause kept in the data folder", async () => {
      const kept = await keptOnDisk(dirs);
      return kept["zunavo.player"]?.index === 1 && kept["zunavo.player"]?.position === 41 && kept["zunavo.eq"]?.bass === 35;
    });
    await kill(app);
    const next = await start(dirs);
    const back = await restoredSong(next.main, "second");
    assert.deepEqual(back.queue, [byTitle.first.id, byTitle.second.id]);
    assert.equal(back.index, 1);
    await standsAt(next.main, 41);
    assert.equal(await evaluate(next.main, () => window.__zunavoAudio.sound.getState().bass), 35);
    await kill(next.app);
  });

  test("a kill while a new choice of songs plays brings that choice back", async () => {
    const dirs = await newProfile();
    const first = await start(dirs);
    const { byTitle } = first;
    await pauseAt(first.main, [byTitle.first.id], 0, 20);
    await first.app.stop();
    const { app, main } = await start(dirs);
    await restoredSong(main, "first");
    // A new choice, playing: the program's copy holds it within about a second.
    const choice = [byTitle.third.id, byTitle.second.id];
    await evaluate(main, (ids) => window.__zunavoAudio.player.getState().playIds(ids, 0), choice);
    await waitFor("the new choice kept in the data folder", async () => {
      const kept = (await keptOnDisk(dirs))["zunavo.player"];
      return kept && JSON.stringify(kept.queue) === JSON.stringify(choice) && kept.index === 0;
    });
    assert.equal((await playerState(main)).isPlaying, true);
    await kill(app);
    const next = await start(dirs);
    const back = await restoredSong(next.main, "third");
    assert.deepEqual(back.queue, choice);
    await kill(next.app);
  });

  test("around Next at 1:40 of a song, every kept place names the song its time belongs to", async () => {
    const dirs = await newProfile();
    const { app, main, byTitle } = await start(dirs);
    const queue = ["mp3 one", "mp3 two", "mp3 three", "mp3 four"].map((title) => byTitle[title].id);
    // Every save the page writes to local storage, in order (the program's copy gets the same text).
    await evaluate(main, () => {
      window.__playerSaves = [];
      const setItem = Storage.prototype.setItem;
      Storage.prototype.setItem = function (key, value) {
        if (key === "zunavo.player") window.__playerSaves.push(JSON.parse(value));
        return setItem.call(this, key, value);
      };
    });
    await evaluate(main, (ids) => window.__zunavoAudio.player.getState().playIds(ids, 0), queue);
    // What was kept from each press of Next until the next song played past two seconds (or, after
    // the last, until the program's copy named it): the page's saves and the program's copy on the
    // disk, looked at every 20 ms.
    const kept = [];
    const sampleDisk = async (into) => {
      const record = (await keptOnDisk(dirs))["zunavo.player"];
      if (record) into.push(record);
      return record;
    };
    for (let from = 0; from < 3; from++) {
      await waitFor(`song ${from} playing`, async () => {
        const s = await playerState(main);
        return s.isPlaying && s.index === from && s.position > 0.3;
      });
      await evaluate(main, () => window.__zunavoAudio.player.getState().seek(100));
      await waitFor(`song ${from} kept at 1:40`, async () => {
        const record = (await keptOnDisk(dirs))["zunavo.player"];
        return record?.index === from && record.position >= 100;
      });
      const before = await evaluate(main, () => window.__playerSaves.length);
      const seen = [];
      await main.getByRole("button", { name: "Next", exact: true }).click();
      if (from < 2) {
        await waitFor(`song ${from + 1} past 2 s`, async () => {
          await sampleDisk(seen);
          const s = await playerState(main);
          return s.isPlaying && s.index === from + 1 && s.position > 2;
        }, { interval: 20 });
      } else {
        // A kill as soon as the program's copy names the last song.
        await waitFor("the last song kept", async () => (await sampleDisk(seen))?.index === 3, { interval: 20 });
      }
      seen.push(...(await evaluate(main, (n) => window.__playerSaves.slice(n), before)));
      kept.push(...seen.filter((record) => record.index === from + 1).map(({ index, position }) => ({ index, position })));
    }
    await kill(app);
    const next = await start(dirs);
    const back = await restoredSong(next.main, "mp3 four");
    assert.ok(kept.length > 0);
    assert.deepEqual(kept.filter((record) => record.position > 5), [], "a kept place named the next song at the time of the song before it");
    assert.ok(back.position <= 5, `restored at ${back.position} s`);
    await kill(next.app);
  });

  test("a newer kept copy with damaged fields costs only those, and a cut write's leftover goes", async () => {
    const dirs = await newProfile();
    const first = await start(dirs);
    const { byTitle } = first;
    await evaluate(first.main, () => window.__zunavoAudio.player.getState().setVolume(0.6));
    await pauseAt(first.main, [byTitle.first.id, byTitle.second.id], 1, 41);
    await first.app.stop();
    // The program's copy, saved later than local storage, with a queue that is no list and a
    // negative volume; and a temporary file of a write a crash cut short beside it.
    const file = path.join(dirs.appData, "page-state.json");
    const kept = JSON.parse(await readFile(file, "utf8"));
    const player = JSON.parse(kept["zunavo.player"]);
    const later = { saveNo: (player.saveNo ?? 0) + 100, savedAt: Date.now() + 3_600_000 };
    kept["zunavo.player"] = JSON.stringify({ ...player, ...later, queue: "1,2", volume: -0.5, repeat: "all" });
    await writeFile(file, JSON.stringify(kept));
    const leftover = path.join(dirs.appData, ".page-state.json.4242.0.tmp");
    await writeFile(leftover, "{");
    const next = await start(dirs);
    const back = await restoredSong(next.main, "second");
    assert.deepEqual([back.queue, back.index], [[byTitle.first.id, byTitle.second.id], 1]);
    await standsAt(next.main, 41);
    const settings = await evaluate(next.main, () => {
      const s = window.__zunavoAudio.player.getState();
      return { volume: s.volume, repeat: s.repeat };
    });
    assert.deepEqual(settings, { volume: 0.6, repeat: "all" });
    assert.equal(existsSync(leftover), false);
    await next.app.stop();
  });

  test("a mixtape label typed just before a quit is kept", async () => {
    const dirs = await newProfile();
    const { app, main } = await start(dirs);
    const id = await openNewMixtapeLabel(main, "Drive");
    // Typed, and the quit sent in the same moment, well inside the label's 400 ms save wait.
    await typeLabel(main, "Night Drive");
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
    const back = await restoredSong(next.main, "third");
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
      const byTitle = await songsByTitle(main);
      await pauseAt(main, [byTitle.third.id, byTitle.first.id], 1, 38);
      await app.detach();
      await own.stop();
      own = null;
      assert.deepEqual(await app.exitWithin(), { code: 1, signal: null }, app.stderr);
    } finally {
      await own?.stop();
    }
    const next = await start(dirs);
    const back = await restoredSong(next.main, "first");
    assert.equal(back.index, 1);
    await standsAt(next.main, 38);
    await next.app.stop();
  });

  test("a launch while the program leaves shows that Zunavo is starting while it waits", async (t) => {
    const dirs = await newProfile();
    const { app, main } = await start(dirs);
    /** The ids of the windows titled Zunavo that are on the screen. */
    const shownWindows = () => app.xdotool("search", "--onlyvisible", "--name", "^Zunavo$").then((out) => out.split("\n").filter(Boolean), () => []);
    // The page is busy when the quit comes, so the exit takes a while after its windows went.
    await evaluate(main, () => {
      setTimeout(() => {
        const end = Date.now() + 8000;
        while (Date.now() < end);
      }, 0);
    });
    await app.detach();
    app.proc.kill("SIGTERM");
    await waitFor("the leaving program's windows gone", async () => (await shownWindows()).length === 0);
    const launched = Date.now();
    const second = start(dirs).catch((err) => err);
    let shownWhileLeaving;
    try {
      // A window of the new launch shows while the first program is still leaving.
      await waitFor("a window of the new launch", async () => (await shownWindows()).length > 0);
      shownWhileLeaving = app.running;
      t.diagnostic(`a window showed ${Date.now() - launched} ms after the launch, the leaving program ${shownWhileLeaving ? "still running" : "ended"}`);
    } finally {
      await second;
    }
    assert.equal(shownWhileLeaving, true, "nothing showed until the program that was leaving had ended");
    const secondLaunch = await second;
    if (secondLaunch instanceof Error) throw secondLaunch;
    const { main: next } = secondLaunch;
    assert.deepEqual(await app.exitWithin(), { code: 0, signal: null }, app.stderr);
    await next.getByRole("navigation", { name: "Library" }).waitFor();
    // The note is gone once the window is there.
    await waitFor("only the main window", async () => (await shownWindows()).length === 1);
  });

  test("a launch while the program leaves with a busy page starts at its place, and what is done in it is kept", async () => {
    const dirs = await newProfile();
    const { app, main, byTitle } = await start(dirs);
    await pauseAt(main, [byTitle.first.id, byTitle.third.id], 1, 27);
    // The page is busy with its own work when the quit comes, so the exit takes a while.
    await evaluate(main, () => {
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
    const back = await restoredSong(second.main, "third");
    assert.equal(back.index, 1);
    await standsAt(second.main, 27);
    // What is done in the second program is what the next start comes back to.
    await pauseAt(second.main, [byTitle.second.id, byTitle.first.id], 0, 52);
    assert.deepEqual(await second.app.stop(), { code: 0, signal: null });
    const third = await start(dirs);
    const last = await restoredSong(third.main, "second");
    assert.deepEqual(last.queue, [byTitle.second.id, byTitle.first.id]);
    await standsAt(third.main, 52);
    await third.app.stop();
  });
});
