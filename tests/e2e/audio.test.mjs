// Playback in the real program, with generated tone files: two songs that play one after the
// other, loudness levelling, broken files, counted plays and the mini player. What the page plays
// is read back from the sound graph's analyser through a script processor in the main window, in
// blocks told apart by their tone, so the checks wait for the player rather than for the clock.
// (How changes between songs are timed, crossfaded or gapless, is checked against a fake clock
// in the player's own tests.)
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { call, evaluate, launch, makeDirs, runCli, startDisplay, waitFor } from "./lib/app.mjs";
import { writeSoxTone } from "./lib/fixtures.mjs";
import { bundleSound, eqPresetRows, musicLevels, upmixCases, upmixLevels } from "../../ui/tests/audio/lib.mjs";

/** A mono 44.1 kHz WAV sine made by sox. */
const tone = (file, { seconds, hz, amplitude }) => writeSoxTone(file, { seconds, hz, amplitude, rate: 44100 });

const player = (page, fn, arg) => evaluate(page, fn, arg);

async function playerState(page) {
  return player(page, () => {
    const s = window.__zunavoAudio.player.getState();
    return { index: s.index, isPlaying: s.isPlaying, title: s.current?.title ?? null, position: s.position };
  });
}

/** Starts recording what the graph plays (mono mix), in blocks of 1024 samples. */
async function startTap(page) {
  await player(page, () => {
    const audio = window.__zunavoAudio;
    const ctx = audio.audioContext();
    const analyser = audio.getAnalyser();
    if (!analyser) throw new Error("the sound graph does not exist");
    window.__tap?.sp.disconnect();
    const sp = ctx.createScriptProcessor(1024, 1, 1);
    const tap = { sp, rate: ctx.sampleRate, blocks: [] };
    sp.onaudioprocess = (e) => tap.blocks.push(new Float32Array(e.inputBuffer.getChannelData(0)));
    analyser.connect(sp);
    sp.connect(ctx.destination);
    window.__tap = tap;
  });
}

/**
 * Stops recording and measures each block that sounds, in order: its RMS level and which of
 * `tones` is the strongest in it.
 */
async function stopTap(page, tones) {
  return player(
    page,
    (tones) => {
      const tap = window.__tap;
      tap.sp.disconnect();
      const measured = [];
      for (const x of tap.blocks) {
        const n = x.length;
        let sq = 0;
        for (let i = 0; i < n; i++) sq += x[i] * x[i];
        const rms = Math.sqrt(sq / n);
        // A block the output skipped under load is silence, not a level.
        if (rms < 1e-4) continue;
        const power = tones.map((f) => {
          const w = (2 * Math.PI * f) / tap.rate;
          let re = 0;
          let im = 0;
          for (let i = 0; i < n; i++) {
            re += x[i] * Math.cos(w * i);
            im += x[i] * Math.sin(w * i);
          }
          return (2 * (re * re + im * im)) / (n * n);
        });
        measured.push({ rms, tone: tones[power.indexOf(Math.max(...power))] });
      }
      return measured;
    },
    tones,
  );
}

/** The blocks of each run of one tone: [tone, blocks] in the order heard. */
function runs(blocks) {
  const out = [];
  for (const b of blocks) {
    if (out.length === 0 || out.at(-1)[0] !== b.tone) out.push([b.tone, []]);
    out.at(-1)[1].push(b);
  }
  return out;
}

/** Waits until the player is at `position` seconds or later into the song titled `title`. */
function playedTo(page, title, position) {
  return page.waitForFunction(
    ([title, position]) => {
      const s = window.__zunavoAudio.player.getState();
      return s.current?.title === title && s.position >= position;
    },
    [title, position],
  );
}

const db = (v) => 20 * Math.log10(v);

describe("playback in the program", () => {
  let display, dirs, app, main, byTitle;

  before(async () => {
    display = await startDisplay();
    dirs = await makeDirs();
    const music = path.join(dirs.root, "music");
    for (const album of ["one", "two", "levels", "count", "broken", "long"]) await mkdir(path.join(music, album), { recursive: true });
    await tone(path.join(music, "one", "low.wav"), { seconds: 6, hz: 440, amplitude: 0.25 });
    await tone(path.join(music, "two", "high.wav"), { seconds: 6, hz: 880, amplitude: 0.25 });
    await tone(path.join(music, "levels", "loud.wav"), { seconds: 4, hz: 1000, amplitude: 0.3 });
    await tone(path.join(music, "levels", "quiet.wav"), { seconds: 4, hz: 500, amplitude: 0.03 });
    await tone(path.join(music, "count", "counted.wav"), { seconds: 8, hz: 660, amplitude: 0.2 });
    // Long enough that nothing ends by itself while a test steers the player by hand.
    await tone(path.join(music, "long", "drone1.wav"), { seconds: 60, hz: 330, amplitude: 0.2 });
    await tone(path.join(music, "long", "drone2.wav"), { seconds: 60, hz: 550, amplitude: 0.2 });
    for (let k = 1; k <= 5; k++) {
      const junk = Buffer.alloc(4096, 0);
      junk.write(`not audio ${k}`);
      await writeFile(path.join(music, "broken", `broken${k}.wav`), junk);
    }
    // The library is scanned and measured by the headless runner on the same data folder.
    await runCli(dirs, "set_music_folder", { path: music }, { wait: ["scan-finished", "loudness-finished"] });
    app = await launch(display.display, dirs);
    main = await app.page("main");
    const ids = await call(main, "list_song_ids", { sort: "title", desc: false });
    const songs = await call(main, "get_songs", { ids: ids.value });
    byTitle = Object.fromEntries(songs.value.map((s) => [s.title, s]));
    await player(main, () => {
      const p = window.__zunavoAudio.player.getState();
      p.setVolume(1);
      p.setCrossfadeAlbums(true);
    });
  });

  after(async () => {
    await app?.stop();
    await display?.stop();
    await dirs?.cleanup();
  });

  test("the sound graph's offline renders hold in the program's own web view", async () => {
    // Evaluated rather than added as an inline <script>, which the page's policy refuses.
    await evaluate(main, await bundleSound());
    const rows = await evaluate(main, eqPresetRows);
    for (const row of rows) {
      assert.ok(row.diff <= 0.1, `${row.preset} at ${row.f} Hz: rendered ${row.rendered.toFixed(3)} dB, drawn ${row.drawn.toFixed(3)} dB`);
    }
    for (const [name, channels, map, want] of upmixCases) {
      const got = await evaluate(main, upmixLevels, [channels, map, musicLevels, [0.6, 0.2]]);
      want.forEach((w, c) => assert.ok(Math.abs(got[c] - w) < 1e-3, `${name}, channel ${c}: ${got[c]} instead of ${w}`));
    }
  });

  test("two songs play through the sound graph, one after the other", async () => {
    // A crossfade needs the sound graph, which the tap listens to.
    await player(main, () => window.__zunavoAudio.player.getState().setCrossfade(2));
    await startTap(main);
    await player(main, (ids) => window.__zunavoAudio.player.getState().playIds(ids), [byTitle.low.id, byTitle.high.id]);
    // The second song is current from the fade's start; 3 s in, the 2 s fade has long ended.
    await playedTo(main, "high", 3);
    const heard = runs(await stopTap(main, [440, 880]));
    // The first song's tone, then the second's, each for a good while (a block lasts ~23 ms;
    // where the two meet, a few blocks may go either way, and on a busy machine a block the
    // outgoing deck missed can split its run in two: the long runs in order, same tones joined).
    const long = heard
      .filter(([, blocks]) => blocks.length >= 20)
      .map(([tone]) => tone)
      .filter((tone, i, tones) => tone !== tones[i - 1]);
    assert.deepEqual(long, [440, 880], heard.map(([tone, blocks]) => `${tone}×${blocks.length}`).join(" "));
    assert.equal(heard[0][0], 440);
    assert.equal(heard.at(-1)[0], 880);
  });

  test("levelling trims two songs of known loudness towards -16 LUFS", async () => {
    const { loud, quiet } = byTitle;
    assert.ok(loud.loudness !== null && quiet.loudness !== null, "both songs were measured");
    const gain = (s) => {
      const dbGain = Math.min(12, Math.max(-12, -16 - s.loudness));
      let g = Math.pow(10, dbGain / 20);
      if (s.peak > 0 && g > Math.max(1, 0.98 / s.peak)) g = Math.max(1, 0.98 / s.peak);
      return g;
    };
    await player(main, () => {
      const p = window.__zunavoAudio.player.getState();
      p.setCrossfade(0);
      p.setLevelling("track");
    });
    await startTap(main);
    await player(main, (ids) => window.__zunavoAudio.player.getState().playIds(ids), [loud.id, quiet.id]);
    await playedTo(main, "quiet", 3);
    const heard = runs(await stopTap(main, [1000, 500]));
    await player(main, () => window.__zunavoAudio.player.getState().setLevelling("off"));
    // Each song's longest run of its own tone, without its first second (the trim settling)
    // and its last half second (the change to the next song).
    const middle = (hz) => {
      const [, blocks] = heard.filter(([tone]) => tone === hz).sort((a, b) => b[1].length - a[1].length)[0];
      const bs = blocks.slice(43, -22);
      assert.ok(bs.length > 10, `${bs.length} blocks of ${hz} Hz`);
      return bs.reduce((s, b) => s + b.rms, 0) / bs.length;
    };
    const heardLoud = db(middle(1000));
    const heardQuiet = db(middle(500));
    const wantLoud = db((0.3 / Math.SQRT2) * gain(loud));
    const wantQuiet = db((0.03 / Math.SQRT2) * gain(quiet));
    assert.ok(Math.abs(heardLoud - wantLoud) < 0.5, `loud song at ${heardLoud.toFixed(2)} dB, expected ${wantLoud.toFixed(2)}`);
    assert.ok(Math.abs(heardQuiet - wantQuiet) < 0.5, `quiet song at ${heardQuiet.toFixed(2)} dB, expected ${wantQuiet.toFixed(2)}`);
    assert.ok(heardLoud - heardQuiet < 10, "the 20 dB difference is levelled");
  });

  test("five broken files in a row: five notices, four skips, and the player stops on the fifth, shown stopped", async () => {
    await player(main, () => {
      window.__seenToasts = new Set();
      const look = () =>
        document.body.innerText
          .split("\n")
          .filter((line) => line.startsWith("Can't play"))
          .forEach((line) => window.__seenToasts.add(line));
      window.__toastWatch = new MutationObserver(look);
      window.__toastWatch.observe(document.body, { childList: true, subtree: true, characterData: true });
    });
    const broken = [1, 2, 3, 4, 5].map((k) => byTitle[`broken${k}`].id);
    await player(main, (ids) => window.__zunavoAudio.player.getState().playIds(ids), [...broken, byTitle.low.id]);
    await main.waitForFunction(() => window.__seenToasts.size >= 5);
    // A skip would come 0.8 s after the fifth notice; the notice's own end (after 6 s, on the
    // same page clock) comes later, so once it has gone, no skip followed.
    await main.waitForFunction(() => ![...document.querySelectorAll("[role=alert]")].some((e) => e.textContent.includes('"broken5"')));
    const seen = await player(main, () => {
      window.__toastWatch.disconnect();
      return [...window.__seenToasts];
    });
    assert.deepEqual(
      seen.sort(),
      [1, 2, 3, 4, 5].map((k) => `Can't play "broken${k}" — the file may be missing or unsupported.`),
    );
    const s = await playerState(main);
    assert.equal(s.index, 4);
    assert.equal(s.title, "broken5");
    // Nothing is heard, so nothing is shown as playing: the bar offers Play, not Pause.
    assert.equal(s.isPlaying, false);
    const bar = main.getByRole("contentinfo");
    await bar.getByRole("button", { name: "Play", exact: true }).waitFor();
    assert.equal(await bar.getByRole("button", { name: "Pause", exact: true }).count(), 0);
  });

  test("a play is counted once, at half of an 8-second song", async () => {
    const id = byTitle.counted.id;
    const count = async () => (await call(main, "get_songs", { ids: [id] })).value[0].playCount;
    assert.equal(await count(), 0);
    // Each count the page asks for, with the position the song was at.
    await evaluate(main, async () => {
      const bridge = await window.__zunavoShell.ready();
      const invoke = bridge.invoke.bind(bridge);
      window.__counts = [];
      bridge.invoke = (callId, command, args) => {
        if (command === "played") window.__counts.push(window.__zunavoAudio.player.getState().position);
        return invoke(callId, command, args);
      };
    });
    await player(main, (id) => window.__zunavoAudio.player.getState().playIds([id]), id);
    await waitFor("the play to be counted", async () => (await count()) === 1);
    const [at] = await evaluate(main, () => window.__counts);
    assert.ok(at >= 4 && at < 8, `counted at ${at} s`);
    // Played past the half again after a seek back: still counted once.
    await player(main, () => window.__zunavoAudio.player.getState().seek(0));
    await main.waitForFunction(() => window.__zunavoAudio.player.getState().position < 1);
    await playedTo(main, "counted", 5);
    assert.equal(await count(), 1);
    assert.equal((await evaluate(main, () => window.__counts)).length, 1);
  });

  test("the mini player mirrors the player at most twice a second and steers it", async () => {
    const opened = await call(main, "toggle_mini_player");
    assert.equal(opened.ok, true);
    const mini = await app.page("mini");
    // When the main window sends each snapshot (the mini player's arrival times jitter).
    await evaluate(main, async () => {
      const bridge = await window.__zunavoShell.ready();
      const emit = bridge.emit.bind(bridge);
      window.__sent = [];
      bridge.emit = (name, json) => {
        if (name === "player-state") window.__sent.push({ at: Date.now(), ...JSON.parse(json) });
        return emit(name, json);
      };
    });
    await evaluate(mini, async () => {
      window.__states = [];
      await window.__zunavoShell.listen("player-state", (e) => window.__states.push(e.payload));
    });
    await player(main, (ids) => window.__zunavoAudio.player.getState().playIds(ids), [byTitle.drone1.id, byTitle.drone2.id]);
    const playingFirst = (s) => s.title === "drone1" && s.isPlaying;
    await mini.waitForFunction(() => window.__states.filter((s) => s.title === "drone1" && s.isPlaying).length >= 4);
    const sent = (await evaluate(main, () => window.__sent)).filter(playingFirst);
    assert.ok(sent.length >= 4, `${sent.length} snapshots sent`);
    // The same song's snapshots go at most twice a second, however often its position moves.
    for (let i = 1; i < sent.length; i++) {
      // (Stamped a moment after the throttle reads the clock, so a millisecond or two may go.)
      assert.ok(sent[i].at - sent[i - 1].at >= 495, `snapshots ${sent[i].at - sent[i - 1].at} ms apart`);
    }
    const shown = await evaluate(mini, () => document.body.innerText);
    assert.match(shown, /drone1/);
    await app.screenshot(mini, "mini-player-playing");
    await mini.getByRole("button", { name: "Next" }).click();
    await main.waitForFunction(() => window.__zunavoAudio.player.getState().current?.title === "drone2");
    await mini.getByRole("button", { name: "Pause" }).click();
    await main.waitForFunction(() => !window.__zunavoAudio.player.getState().isPlaying);
    await mini.locator('[aria-label="Play"]').waitFor();
  });
});
