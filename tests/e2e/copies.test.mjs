// Playable copies with more than one process on a library: the desktop program plays an Ogg
// Vorbis song from its WAV copy while the headless runner starts and ends beside it, and the
// song still plays after a seek. A copy deleted under the player ends in the player's error
// notice, not in silence shown as playing.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir, readdir, rm } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import { evaluate, launch, makeDirs, runCli, startDisplay } from "./lib/app.mjs";
import { writeSoxTone } from "./lib/fixtures.mjs";
import { songsByTitle } from "./lib/library.mjs";
import { notices, watchNotices } from "./lib/player.mjs";

const run = promisify(execFile);

/** Every file below `folder`, recursively. */
async function filesBelow(folder) {
  const entries = await readdir(folder, { recursive: true, withFileTypes: true }).catch(() => []);
  return entries.filter((e) => e.isFile()).map((e) => path.join(e.parentPath ?? e.path, e.name));
}

describe("playable copies beside another process", () => {
  let display, dirs, app, main, byTitle, playback;

  before(async () => {
    display = await startDisplay();
    dirs = await makeDirs();
    const music = path.join(dirs.root, "music");
    await mkdir(music);
    // Ten minutes: a seek far into the song reads a part of the copy the web view has not
    // read yet, so it must go back to the file.
    for (const [name, hz] of [["drone_a", 330], ["drone_b", 550]]) {
      await run("sox", ["-n", "-r", "44100", "-c", "2", path.join(music, `${name}.ogg`), "synth", "600", "sine", String(hz), "vol", "0.2"]);
    }
    await writeSoxTone(path.join(music, "after.wav"), { seconds: 60, hz: 440, rate: 44100 });
    await runCli(dirs, "set_music_folder", { path: music }, { wait: "scan-finished" });
    app = await launch(display.display, dirs);
    main = await app.page("main");
    byTitle = await songsByTitle(main);
    playback = path.join(dirs.cache, "com.orvik.zunavo", "playback");
    await evaluate(main, () => {
      // The media errors of the decks (elements outside the document, found as they play).
      window.__mediaErrors = 0;
      const decks = new WeakSet();
      const play = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = function () {
        if (!decks.has(this)) {
          decks.add(this);
          this.addEventListener("error", () => (window.__mediaErrors += 1));
        }
        return play.call(this);
      };
    });
    // Each notice, with the number of media errors seen when it came.
    await watchNotices(main);
  });

  after(async () => {
    await app?.stop();
    await display?.stop();
    await dirs?.cleanup();
  });

  /** Plays `title` (then the WAV song) until it has played a little from its copy. */
  async function playFromCopy(title) {
    await evaluate(main, (ids) => window.__zunavoAudio.player.getState().playIds(ids), [byTitle[title].id, byTitle.after.id]);
    await main.waitForFunction((title) => {
      const s = window.__zunavoAudio.player.getState();
      return s.current?.title === title && s.isPlaying && s.position > 0.5;
    }, title);
  }

  const seek = (to) => evaluate(main, (to) => window.__zunavoAudio.player.getState().seek(to), to);

  test("a run of the headless program keeps the copy the desktop plays from", async () => {
    await playFromCopy("drone_a");
    const copies = (await filesBelow(playback)).filter((f) => f.endsWith(".wav"));
    assert.equal(copies.length, 1, JSON.stringify(copies));

    const info = await runCli(dirs, "app_info", {});
    assert.match(info.stdout, /Zunavo/);

    await seek(500);
    // Plays on from the seek: the position passes two seconds beyond it.
    await main.waitForFunction(() => {
      const s = window.__zunavoAudio.player.getState();
      return s.current?.title === "drone_a" && s.isPlaying && s.position > 502;
    });
    assert.ok((await filesBelow(playback)).includes(copies[0]), "the copy the desktop plays from was deleted");
    assert.deepEqual(await notices(main), []);
  });

  test("a copy deleted by hand ends in the error notice, and the player goes on", async () => {
    await playFromCopy("drone_b");
    const copies = (await filesBelow(playback)).filter((f) => f.endsWith(".wav"));
    assert.ok(copies.length > 0);
    for (const f of copies) await rm(f);

    await seek(500);
    // The error path skips to the next song, which plays.
    await main.waitForFunction(() => {
      const s = window.__zunavoAudio.player.getState();
      return s.current?.title === "after" && s.isPlaying && s.position > 0.5;
    });
    const shown = (await notices(main)).filter(([text]) => text.includes(`"drone_b"`));
    // The notice came as the song stalled, not with the web view's own error for the file,
    // which comes only after half a minute of retries, the song shown as playing all along.
    assert.deepEqual(shown, [[`Can't play "drone_b" — the file may be missing or unsupported.`, 0]]);
  });
});
