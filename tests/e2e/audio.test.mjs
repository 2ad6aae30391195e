// Playback in the real program: crossfades, gapless changes, loudness levelling, broken files,
// counted plays and the mini player, with generated tone files. What the page plays is read
// back from the sound graph's analyser through a script processor in the main window.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import { call, collect, evaluate, launch, makeDirs, sleep, startDisplay, waitForCollected } from "./lib/app.mjs";
import { bundleSound, eqPresetRows, musicLevels, upmixCases, upmixLevels } from "../../ui/tests/audio/lib.mjs";

const run = promisify(execFile);

/** A mono 44.1 kHz WAV sine made by sox. */
async function tone(file, { seconds, hz, amplitude }) {
  await run("sox", ["-n", "-r", "44100", "-c", "1", "-b", "16", file, "synth", String(seconds), "sine", String(hz), "vol", String(amplitude)]);
}

const player = (page, fn, arg) => evaluate(page, fn, arg);

async function playerState(page) {
  return player(page, () => {
    const s = window.__zunavoAudio.player.getState();
    return { index: s.index, isPlaying: s.isPlaying, title: s.current?.title ?? null, position: s.position };
  });
}

/** Starts recording what the graph plays (mono mix) at the context's rate. */
async function startTap(page) {
  await player(page, () => {
    const audio = window.__zunavoAudio;
    const ctx = audio.audioContext();
    const analyser = audio.getAnalyser();
    if (!analyser) throw new Error("the sound graph does not exist");
    window.__tap?.sp.disconnect();
    const sp = ctx.createScriptProcessor(1024, 1, 1);
    const tap = { sp, rate: ctx.sampleRate, chunks: [] };
    sp.onaudioprocess = (e) => tap.chunks.push(new Float32Array(e.inputBuffer.getChannelData(0)));
    analyser.connect(sp);
    sp.connect(ctx.destination);
    window.__tap = tap;
  });
}

/**
 * Stops recording and measures 50 ms windows: RMS level and the power of two tones, plus the
 * longest run of silent samples between the first and the last sound.
 */
async function stopTap(page, tones = [440, 880]) {
  return player(
    page,
    (tones) => {
      const tap = window.__tap;
      tap.sp.disconnect();
      const total = tap.chunks.reduce((n, c) => n + c.length, 0);
      const x = new Float32Array(total);
      let at = 0;
      for (const c of tap.chunks) {
        x.set(c, at);
        at += c.length;
      }
      const rate = tap.rate;
      const size = Math.round(rate * 0.05);
      const windows = [];
      for (let start = 0; start + size <= x.length; start += size) {
        let sq = 0;
        for (let i = start; i < start + size; i++) sq += x[i] * x[i];
        const power = tones.map((f) => {
          const w = (2 * Math.PI * f) / rate;
          let re = 0;
          let im = 0;
          for (let i = 0; i < size; i++) {
            re += x[start + i] * Math.cos(w * i);
            im += x[start + i] * Math.sin(w * i);
          }
          return (2 * (re * re + im * im)) / (size * size);
        });
        windows.push({ t: start / rate, rms: Math.sqrt(sq / size), power });
      }
      let first = x.findIndex((v) => Math.abs(v) > 1e-3);
      let last = x.length - 1;
      while (last > 0 && Math.abs(x[last]) <= 1e-3) last--;
      let longest = 0;
      let runLength = 0;
      for (let i = Math.max(0, first); i <= last; i++) {
        runLength = Math.abs(x[i]) < 1e-4 ? runLength + 1 : 0;
        longest = Math.max(longest, runLength);
      }
      return { windows, first: first / rate, last: last / rate, longestSilenceMs: (longest / rate) * 1000 };
    },
    tones,
  );
}

const db = (v) => 20 * Math.log10(v);

describe("playback in the program", () => {
  let display, dirs, app, main, byTitle;

  before(async () => {
    display = await startDisplay();
    dirs = await makeDirs();
    const music = path.join(dirs.root, "music");
    for (const album of ["one", "two", "levels", "count", "broken"]) await mkdir(path.join(music, album), { recursive: true });
    await tone(path.join(music, "one", "low.wav"), { seconds: 6, hz: 440, amplitude: 0.25 });
    await tone(path.join(music, "two", "high.wav"), { seconds: 6, hz: 880, amplitude: 0.25 });
    await tone(path.join(music, "levels", "loud.wav"), { seconds: 4, hz: 1000, amplitude: 0.3 });
    await tone(path.join(music, "levels", "quiet.wav"), { seconds: 4, hz: 1000, amplitude: 0.03 });
    await tone(path.join(music, "count", "counted.wav"), { seconds: 8, hz: 660, amplitude: 0.2 });
    for (let k = 1; k <= 5; k++) {
      const junk = Buffer.alloc(4096, 0);
      junk.write(`not audio ${k}`);
      await writeFile(path.join(music, "broken", `broken${k}.wav`), junk);
    }
    app = await launch(display.display, dirs);
    main = await app.page("main");
    await collect(main, "scan-finished");
    await collect(main, "loudness-finished");
    const set = await call(main, "set_music_folder", { path: music });
    assert.equal(set.ok, true, JSON.stringify(set));
    await waitForCollected(main, "scan-finished", 1, 30000);
    await waitForCollected(main, "loudness-finished", 1, 60000);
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

  test("a 2-second crossfade plays both tones with steady power", async () => {
    await player(main, () => window.__zunavoAudio.player.getState().setCrossfade(2));
    await startTap(main);
    await player(main, (ids) => window.__zunavoAudio.player.getState().playIds(ids), [byTitle.low.id, byTitle.high.id]);
    await sleep(10800);
    const r = await stopTap(main);
    const sounding = r.windows.filter((w) => w.t > r.first + 0.2 && w.t < r.last - 0.3);
    const levels = sounding.map((w) => db(w.rms));
    const spread = Math.max(...levels) - Math.min(...levels);
    assert.ok(spread < 1.5, `level varies by ${spread.toFixed(2)} dB during the change`);
    // In an equal-power fade each tone stays within 20 dB of the total for 87 % of the fade.
    const both = sounding.filter((w) => w.power.every((p) => p > 0.01 * w.rms * w.rms));
    const overlap = both.length * 0.05;
    assert.ok(overlap > 1.5 && overlap < 2.1, `both tones sound together for ${overlap.toFixed(2)} s`);
    const heard = r.last - r.first;
    assert.ok(heard > 9.5 && heard < 10.6, `the two 6 s songs take ${heard.toFixed(2)} s with a 2 s fade`);
  });

  test("a gapless change leaves no silent gap longer than 60 ms", async () => {
    await player(main, () => {
      const p = window.__zunavoAudio.player.getState();
      p.setCrossfade(0);
      p.setLevelling("track");
    });
    await startTap(main);
    await player(main, (ids) => window.__zunavoAudio.player.getState().playIds(ids), [byTitle.low.id, byTitle.high.id]);
    await sleep(12800);
    const r = await stopTap(main);
    const heard = r.last - r.first;
    assert.ok(heard > 11.5 && heard < 12.3, `two 6 s songs take ${heard.toFixed(2)} s`);
    assert.ok(r.longestSilenceMs <= 60, `silent for ${r.longestSilenceMs.toFixed(1)} ms`);
    await player(main, () => window.__zunavoAudio.player.getState().setLevelling("off"));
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
    await player(main, () => window.__zunavoAudio.player.getState().setLevelling("track"));
    await startTap(main);
    await player(main, (ids) => window.__zunavoAudio.player.getState().playIds(ids), [loud.id, quiet.id]);
    await sleep(8600);
    const r = await stopTap(main, [1000]);
    await player(main, () => window.__zunavoAudio.player.getState().setLevelling("off"));
    const middle = (from, to) => {
      const ws = r.windows.filter((w) => w.t > r.first + from && w.t < r.first + to);
      return ws.reduce((s, w) => s + w.rms, 0) / ws.length;
    };
    const heardLoud = db(middle(1, 3));
    const heardQuiet = db(middle(5, 7));
    const wantLoud = db((0.3 / Math.SQRT2) * gain(loud));
    const wantQuiet = db((0.03 / Math.SQRT2) * gain(quiet));
    assert.ok(Math.abs(heardLoud - wantLoud) < 0.5, `loud song at ${heardLoud.toFixed(2)} dB, expected ${wantLoud.toFixed(2)}`);
    assert.ok(Math.abs(heardQuiet - wantQuiet) < 0.5, `quiet song at ${heardQuiet.toFixed(2)} dB, expected ${wantQuiet.toFixed(2)}`);
    assert.ok(heardLoud - heardQuiet < 10, "the 20 dB difference is levelled");
  });

  test("five broken files in a row: five notices, four skips, and the player stops on the fifth", async () => {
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
    await sleep(6000);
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
  });

  test("a play is counted once, at half of an 8-second song", async () => {
    const id = byTitle.counted.id;
    const count = async () => (await call(main, "get_songs", { ids: [id] })).value[0].playCount;
    assert.equal(await count(), 0);
    await player(main, (id) => window.__zunavoAudio.player.getState().playIds([id]), id);
    await sleep(3300);
    assert.equal(await count(), 0);
    await sleep(1500);
    assert.equal(await count(), 1);
    await player(main, () => window.__zunavoAudio.player.getState().seek(0));
    await sleep(5000);
    assert.equal(await count(), 1);
  });

  test("the mini player mirrors the player at most twice a second and steers it", async () => {
    const opened = await call(main, "toggle_mini_player");
    assert.equal(opened.ok, true);
    const mini = await app.page("mini");
    await player(main, (ids) => window.__zunavoAudio.player.getState().playIds(ids), [byTitle.low.id, byTitle.high.id]);
    await evaluate(mini, async () => {
      window.__states = [];
      await window.__zunavoShell.listen("player-state", (e) => window.__states.push({ at: performance.now(), ...e.payload }));
    });
    await sleep(3000);
    const states = await evaluate(mini, () => window.__states);
    const sameSong = states.filter((s) => s.title === "low" && s.isPlaying);
    assert.ok(sameSong.length >= 4 && sameSong.length <= 7, `${sameSong.length} snapshots in 3 s`);
    // Sent at least 500 ms apart; the time of arrival in the other window jitters a little.
    for (let i = 1; i < sameSong.length; i++) {
      assert.ok(sameSong[i].at - sameSong[i - 1].at >= 350, `snapshots ${(sameSong[i].at - sameSong[i - 1].at).toFixed(0)} ms apart`);
    }
    const shown = await evaluate(mini, () => document.body.innerText);
    assert.match(shown, /low/);
    await app.screenshot(mini, "mini-player-playing");
    await mini.getByRole("button", { name: "Next" }).click();
    await sleep(800);
    assert.equal((await playerState(main)).title, "high");
    await mini.getByRole("button", { name: "Pause" }).click();
    await sleep(500);
    assert.equal((await playerState(main)).isPlaying, false);
    await evaluate(mini, () => document.querySelector('[aria-label="Play"]') !== null).then((v) => assert.equal(v, true));
  });
});
