// Where the user left off survives leaving a page, quitting and a crash: a mixtape label typed
// just before leaving its page, the paused song and position after a quit (SIGTERM, as a session
// end does) or a kill, and a song counted before the quit that is not counted again after it.
// Also: the player bar of a cut VBR MP3 agrees with the length stored for it.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir, readdir, readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import { call, evaluate, launch, makeDirs, runCli, startDisplay, waitFor } from "./lib/app.mjs";
import { writeSoxTone } from "./lib/fixtures.mjs";
import { openNewMixtapeLabel, songsByTitle, typeLabel } from "./lib/library.mjs";
import { playerState, restoredSong } from "./lib/player.mjs";

const run = promisify(execFile);

/** Every file under `dir` (none when it does not exist). */
async function filesUnder(dir) {
  let entries;
  try {
    entries = await readdir(dir, { withFileTypes: true });
  } catch {
    return [];
  }
  const out = [];
  for (const e of entries) {
    const full = path.join(dir, e.name);
    if (e.isDirectory()) out.push(...(await filesUnder(full)));
    else out.push(full);
  }
  return out;
}

/** Whether the web view's storage on disk holds `text` (in either of the encodings it writes). */
async function storedOnDisk(dirs, text) {
  const forms = [Buffer.from(text, "latin1"), Buffer.from(text, "utf16le")];
  for (const file of await filesUnder(path.join(dirs.appData, "webview"))) {
    let bytes;
    try {
      bytes = await readFile(file);
    } catch {
      continue;
    }
    if (forms.some((f) => bytes.includes(f))) return true;
  }
  return false;
}

describe("where the user left off", () => {
  let display, dirs, app, main, byTitle;

  const playCount = async (id) => (await call(main, "get_songs", { ids: [id] })).value[0].playCount;

  /** Ends the program by `signal` and starts it again on the same data. */
  async function restart(signal) {
    if (signal === "SIGTERM") {
      await app.stop();
    } else {
      await app.detach();
      app.proc.kill(signal);
      await app.exited;
    }
    app = await launch(display.display, dirs);
    main = await app.page("main");
  }

  before(async () => {
    display = await startDisplay();
    dirs = await makeDirs();
    const music = path.join(dirs.root, "music");
    await mkdir(path.join(music, "long"), { recursive: true });
    await mkdir(path.join(music, "short"), { recursive: true });
    await writeSoxTone(path.join(music, "long", "first.wav"), { seconds: 90, hz: 330 });
    await writeSoxTone(path.join(music, "long", "second.wav"), { seconds: 90, hz: 550 });
    await writeSoxTone(path.join(music, "short", "counted.wav"), { seconds: 8, hz: 660 });
    // A VBR MP3 cut at 60 % of its bytes (an unfinished download): its header still claims the
    // whole 30 s, its data holds about 18 s.
    const whole = path.join(dirs.root, "whole.mp3");
    await run("ffmpeg", [
      "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=30",
      "-c:a", "libmp3lame", "-q:a", "4", "-metadata", "title=cut", whole,
    ]);
    const bytes = await readFile(whole);
    await writeFile(path.join(music, "short", "cut.mp3"), bytes.subarray(0, Math.floor(bytes.length * 0.6)));
    await runCli(dirs, "set_music_folder", { path: music }, { wait: "scan-finished" });
    app = await launch(display.display, dirs);
    main = await app.page("main");
    byTitle = await songsByTitle(main);
  });

  after(async () => {
    await app?.stop();
    await display?.stop();
    await dirs?.cleanup();
  });

  test("a mixtape label typed and the page left at once is stored", async () => {
    const id = await openNewMixtapeLabel(main, "Drive");
    // Typed and left in one go, well inside the save's wait.
    await typeLabel(main, "Night Drive", { leaveFor: "Albums" });
    await main.getByRole("region", { name: "Label editor" }).waitFor({ state: "detached" });
    const label = async () => {
      const all = await call(main, "playlists");
      const meta = all.value.find((p) => p.id === id)?.meta;
      return meta ? JSON.parse(meta).label : null;
    };
    await waitFor("the label to be stored", async () => (await label()) === "Night Drive");
  });

  // Each case seeks to a time of its own, so that the state the kill waits for on disk is new.
  for (const [signal, to] of [["SIGTERM", 62], ["SIGKILL", 47]]) {
    test(`the second song of a queue, sought to ${to} s and paused, comes back there after ${signal}`, async () => {
      const { first, second } = byTitle;
      await evaluate(main, (ids) => window.__zunavoAudio.player.getState().playIds(ids, 1), [first.id, second.id]);
      await waitFor("the second song to play", async () => {
        const s = await playerState(main);
        return s.title === "second" && s.isPlaying && s.position > 0.5;
      });
      await evaluate(main, (to) => window.__zunavoAudio.player.getState().seek(to), to);
      await evaluate(main, () => window.__zunavoAudio.player.getState().toggle());
      await waitFor("the pause", async () => !(await playerState(main)).isPlaying);
      // A kill leaves no time to write anything: it comes once the saved state is on disk.
      if (signal === "SIGKILL") await waitFor("the saved state on disk", () => storedOnDisk(dirs, `"index":1,"position":${to}}`));
      await restart(signal);
      const back = await restoredSong(main, "second");
      assert.deepEqual(back.queue, [first.id, second.id]);
      assert.equal(back.index, 1);
      // Played on from where the deck stands: once the time has moved off the restored value,
      // it is near the time sought, not near the song's start.
      await evaluate(main, () => window.__zunavoAudio.player.getState().toggle());
      const playing = await waitFor("the restored song to play on", async () => {
        const s = await playerState(main);
        return s.isPlaying && Math.abs(s.position - back.position) > 0.2 ? s : null;
      });
      assert.ok(Math.abs(playing.position - to) <= 2, `played on from ${playing.position} s`);
      await evaluate(main, () => window.__zunavoAudio.player.getState().toggle());
      await waitFor("the pause", async () => !(await playerState(main)).isPlaying);
    });
  }

  // A page busy with its own work when the quit comes (a long list drawn, a slow script) still
  // writes where the song stands before it is closed.
  for (const busyMs of [0, 1000]) {
    test(`a song quit while playing comes back where it was at the quit${busyMs ? ", the page busy" : ""}`, async () => {
      const { first } = byTitle;
      await evaluate(main, (id) => window.__zunavoAudio.player.getState().playIds([id]), first.id);
      // Quit while the last save made while playing is more than 2 s behind the song.
      const saved = () => evaluate(main, () => JSON.parse(localStorage.getItem("zunavo.player") ?? "{}"));
      const at = await waitFor("the last save to fall behind", async () => {
        const [s, stored] = [await playerState(main), await saved()];
        return s.title === "first" && s.isPlaying && stored.index === 0 && s.position - stored.position > 2 ? s.position : null;
      });
      if (busyMs) {
        await evaluate(main, (ms) => {
          setTimeout(() => {
            const end = Date.now() + ms;
            while (Date.now() < end);
          }, 0);
        }, busyMs);
      }
      await restart("SIGTERM");
      const back = await restoredSong(main, "first");
      assert.ok(back.position >= Math.floor(at) && back.position <= at + 5, `quit at ${at} s, restored at ${back.position} s`);
    });
  }

  test("a cut VBR MP3 shows and seeks within its stored length in the player bar", async () => {
    const { cut } = byTitle;
    assert.ok(cut.duration > 15 && cut.duration < 21, `stored at ${cut.duration} s`);
    await evaluate(main, (id) => window.__zunavoAudio.player.getState().playIds([id]), cut.id);
    await waitFor("the cut song to play", async () => {
      const s = await playerState(main);
      return s.title === "cut" && s.isPlaying && s.position > 0.5;
    });
    const seek = main.getByRole("slider", { name: "Seek" });
    const barLength = Number(await seek.getAttribute("aria-valuemax"));
    assert.ok(Math.abs(barLength - cut.duration) < 0.5, `the bar is ${barLength} s long`);
    // A click at 80 % of the bar lands inside the sound the file holds, and it plays on from there.
    const box = await seek.boundingBox();
    await main.mouse.click(box.x + box.width * 0.8, box.y + box.height / 2);
    const target = 0.8 * cut.duration;
    const after = await waitFor("the song to play on from the click, or to end", async () => {
      const s = await playerState(main);
      return !s.isPlaying || s.position > target + 0.5 ? s : null;
    });
    assert.ok(after.isPlaying && Math.abs(after.position - target) < 2, `after the click: ${JSON.stringify(after)}`);
    await evaluate(main, () => window.__zunavoAudio.player.getState().toggle());
    await waitFor("the pause", async () => !(await playerState(main)).isPlaying);
  });

  test("the mini player ends on the position of a seek made just after a pause", async () => {
    const opened = await call(main, "toggle_mini_player");
    assert.equal(opened.ok, true);
    const mini = await app.page("mini");
    await evaluate(main, (id) => window.__zunavoAudio.player.getState().playIds([id]), byTitle.first.id);
    await mini.getByRole("button", { name: "Pause", exact: true }).waitFor();
    // The pause goes to the mini player at once; the seek right after it falls inside the
    // snapshots' 500 ms interval.
    await evaluate(main, () => {
      const player = window.__zunavoAudio.player;
      return new Promise((resolve) => {
        const stop = player.subscribe((s) => {
          if (s.isPlaying) return;
          stop();
          player.getState().seek(32);
          resolve();
        });
        player.getState().toggle();
      });
    });
    await mini.getByRole("button", { name: "Play", exact: true }).waitFor();
    const seek = mini.getByRole("slider", { name: "Seek" });
    await waitFor("the mini player at 32 s", async () => Math.abs(Number(await seek.getAttribute("aria-valuenow")) - 32) < 0.5);
    assert.equal(await mini.getByText("0:32").count(), 1);
    await call(main, "toggle_mini_player");
    await app.waitForNoPage("mini");
  });

  test("a song counted, quit past its count point and started again keeps its one play", async () => {
    const { counted } = byTitle;
    const before = await playCount(counted.id);
    await evaluate(main, (id) => window.__zunavoAudio.player.getState().playIds([id]), counted.id);
    // An 8 s song counts after 4 s heard.
    await waitFor("the play to be counted", async () => (await playCount(counted.id)) === before + 1);
    await waitFor("the song past its count point", async () => (await playerState(main)).position >= 5);
    await evaluate(main, () => window.__zunavoAudio.player.getState().toggle());
    await waitFor("the pause", async () => !(await playerState(main)).isPlaying);
    // A change of setting saves the state too: the position past the mark is stored, whatever a
    // pause itself saves.
    await evaluate(main, () => {
      const p = window.__zunavoAudio.player.getState();
      p.setVolume(p.volume);
    });
    await waitFor("the position saved", () =>
      evaluate(main, () => JSON.parse(localStorage.getItem("zunavo.player") ?? "{}").position >= 5),
    );
    await restart("SIGTERM");
    const back = await restoredSong(main, "counted");
    assert.ok(back.position >= 5, `restored at ${back.position} s`);
    // Played to its end from there: at most 3 s heard, short of the 4 s a play needs.
    await evaluate(main, () => window.__zunavoAudio.player.getState().toggle());
    await waitFor("the restored song to play", async () => (await playerState(main)).isPlaying);
    await waitFor("the end of the queue", async () => {
      const s = await playerState(main);
      return !s.isPlaying && s.position === 0;
    });
    assert.equal(await playCount(counted.id), before + 1);
  });
});
