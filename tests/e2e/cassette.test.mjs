// What the cassette and the sound graph cost and give in the real program: the playing song's
// album page turns its reels and winds its tape without any animation of the web engine's own
// (which would redraw the window at the display's rate), a drag of the space's Size slider from
// one end to the other leaves the window answering, and the equaliser at Flat passes the music
// at its own level while boosted peaks stay under full scale, in this web engine's compressor.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { evaluate, launch, makeDirs, runCli, startDisplay, waitFor } from "./lib/app.mjs";
import { writeSoxTone, writeToneMp3 } from "./lib/fixtures.mjs";
import { bundleSound } from "../../ui/tests/audio/lib.mjs";
import { graphLevels } from "../../ui/tests/sound/levels.mjs";

/** A mono 44.1 kHz WAV of a 1 kHz sine at `amplitude` (1 is full scale), titled by its file name. */
const sine = (file, amplitude) => writeSoxTone(file, { seconds: 60, hz: 1000, rate: 44100, amplitude });

/** Plays the song titled `title` from the start. */
const playTitled = (page, title) =>
  evaluate(page, async (title) => {
    const songs = await window.__zunavoShell.invoke("list_songs", { sort: "title", desc: false, offset: 0, limit: 100 });
    await window.__zunavoAudio.player.getState().playIds(songs.filter((s) => s.title.startsWith(title)).map((s) => s.id));
  }, title);

/** The rms (dBFS) and the peak (linear) of what the sound graph's analyser holds now. */
const analyserNow = (page) =>
  evaluate(page, () => {
    const analyser = window.__zunavoAudio.getAnalyser();
    const x = new Float32Array(analyser.fftSize);
    analyser.getFloatTimeDomainData(x);
    let sum = 0;
    let peak = 0;
    for (const v of x) {
      sum += v * v;
      peak = Math.max(peak, Math.abs(v));
    }
    return { rmsDb: 10 * Math.log10(sum / x.length), peak };
  });

/** The analyser's rms once three readings in a row agree within 0.02 dB (the settings' ramps have settled). */
async function steadyRmsDb(page) {
  const readings = [];
  return waitFor("a steady level", async () => {
    readings.push((await analyserNow(page)).rmsDb);
    const last = readings.slice(-3);
    const steady = last.length === 3 && Number.isFinite(last[0]) && Math.max(...last) - Math.min(...last) < 0.02;
    return steady ? last[2] : null;
  }, { interval: 150 });
}

describe("the cassette and the sound graph in the program", () => {
  let display, dirs, app, main;

  before(async () => {
    display = await startDisplay();
    dirs = await makeDirs();
    const music = path.join(dirs.root, "music", "Tape Band", "Tape Album");
    await mkdir(music, { recursive: true });
    const tones = path.join(dirs.root, "music", "tones");
    await mkdir(tones, { recursive: true });
    await sine(path.join(tones, "level half.wav"), 0.5);
    await sine(path.join(tones, "level full.wav"), 0.999);
    for (const n of [1, 2]) {
      await writeToneMp3(path.join(music, `0${n}.mp3`), {
        seconds: 120, hz: 330 * n,
        tags: { title: `Tape Song ${n}`, artist: "Tape Band", album_artist: "Tape Band", album: "Tape Album", track: String(n) },
      });
    }
    await runCli(dirs, "set_music_folder", { path: path.join(dirs.root, "music") }, { wait: ["scan-finished"] });
    app = await launch(display.display, dirs);
    main = await app.page("main");
    await main.getByRole("navigation", { name: "Library" }).waitFor();
  });

  after(async () => {
    await app?.stop();
    await display?.stop();
    await dirs?.cleanup();
  });

  test("the playing song's album page and its tile turn their reels with the song and run no animation of their own", async () => {
    await playTitled(main, "Tape Song");
    const playingAt = (s) => evaluate(main, (s) => {
      const p = window.__zunavoAudio.player.getState();
      return p.isPlaying && p.position > s;
    }, s);
    await waitFor("the song to play", () => playingAt(0.3));
    await main.locator("footer").getByRole("button", { name: "Tape Song 1", exact: true }).click();
    const cassette = main.locator("main").getByRole("img", { name: "Cassette: Tape Album, side A" });
    await cassette.waitFor();
    await main.locator("main [data-track] .eq").waitFor();
    const look = () =>
      evaluate(main, () => {
        const box = document.querySelector("main .cassette-flip");
        const picture = box.querySelector("svg[role=img]");
        return {
          // Running animations and transitions of the cassette, its one-off turn-in aside.
          animations: document.getAnimations()
            .filter((a) => a.playState === "running" && a.animationName !== "cassette-flip" && box.contains(a.effect?.target ?? null))
            .map((a) => a.animationName ?? a.transitionProperty),
          reelsInPicture: picture.querySelectorAll("[data-reel], .reel").length,
          angles: [...box.querySelectorAll("[data-reel]")].map((r) => r.style.transform),
          layers: [...box.querySelectorAll("[data-reel]")].map((r) => getComputedStyle(r).willChange),
          position: window.__zunavoAudio.player.getState().position,
        };
      });
    const first = await look();
    assert.deepEqual(first.animations, []);
    assert.equal(first.reelsInPicture, 0);
    assert.deepEqual(first.layers, ["transform", "transform"]);
    await waitFor("the song to go on", () => playingAt(first.position + 1));
    const later = await look();
    assert.deepEqual(later.animations, []);
    assert.notDeepEqual(later.angles, first.angles, "the reels have turned");
    assert.equal(later.angles[0], later.angles[1]);
    await app.screenshot(main, "cassette-album-page");

    // The Albums page drawn as cassettes: the playing album's tape turns the same way.
    await main.getByRole("navigation", { name: "Library" }).getByRole("button", { name: "Albums", exact: true }).click();
    await main.locator("main").getByRole("button", { name: "Cassettes" }).click();
    const tile = main.locator("main [data-album-id]").filter({ has: main.getByRole("img", { name: "Cassette: Tape Album, side A" }) });
    await tile.waitFor();
    const grid = () =>
      evaluate(main, () => {
        const tiles = [...document.querySelectorAll("main [data-album-id]")];
        return {
          // Running animations and transitions of the tiles' cassettes (the grid's buttons fade their colour on a click).
          animations: document.getAnimations()
            .filter((a) => a.playState === "running" && tiles.some((t) => t.querySelector("svg[role=img]")?.parentElement?.contains(a.effect?.target ?? null)))
            .map((a) => a.animationName ?? a.transitionProperty),
          // Reels on layers of their own, outside the tiles' pictures (a still tape draws its reels inside).
          angles: [...document.querySelectorAll("main [data-album-id] [data-reel]")].filter((r) => !r.closest("svg[role=img]"))
            .map((r) => r.style.transform),
          position: window.__zunavoAudio.player.getState().position,
        };
      });
    const shown = await grid();
    assert.deepEqual(shown.animations, []);
    assert.equal(shown.angles.length, 2, "only the playing album's tape has turning reels");
    await waitFor("the song to go on", () => playingAt(shown.position + 1));
    assert.notDeepEqual((await grid()).angles, shown.angles, "the tile's reels have turned");
    // Paused for the sound checks below.
    await evaluate(main, () => window.__zunavoAudio.player.getState().toggle());
  });

  test("dragging the space's Size slider from end to end keeps the window answering", async (t) => {
    const heading = main.getByRole("heading", { level: 1, name: "Sound" });
    await main.getByRole("button", { name: /^Sound/ }).first().click();
    await heading.waitFor();
    const card = main.getByRole("region", { name: "Echo & Space" });
    await card.getByRole("button", { name: "Hall", exact: true }).click();
    const slider = card.getByRole("slider", { name: "Size" });
    await slider.scrollIntoViewIfNeeded();
    await evaluate(main, () => {
      window.__longTasks = [];
      new PerformanceObserver((list) => window.__longTasks.push(...list.getEntries().map((e) => e.duration))).observe({ type: "longtask" });
    });
    const box = await slider.boundingBox();
    const y = box.y + box.height / 2;
    await main.mouse.move(box.x + 1, y);
    await main.mouse.down();
    await main.mouse.move(box.x + box.width - 1, y, { steps: 100 });
    await main.mouse.up();
    const size = await evaluate(main, () => window.__zunavoAudio.sound.getState().effects.size);
    assert.ok(size > 4.9, `the drag reached the end (${size} s)`);
    // One more task through the page's queue, so that every task of the drag has ended.
    const tasks = await evaluate(main, () => new Promise((resolve) => setTimeout(() => resolve(window.__longTasks), 0)));
    const total = tasks.reduce((a, b) => a + b, 0);
    t.diagnostic(`long tasks during the drag: ${tasks.length}, ${total.toFixed(0)} ms in total`);
    assert.ok(total < 1000, `long tasks during the drag: ${tasks.length}, ${total.toFixed(0)} ms in total`);
  });

  test("what the program plays: the equaliser at Flat is unity, preamp +12 with a band at +12 stays under full scale", async (t) => {
    const sound = (fn, arg) => evaluate(main, fn, arg);
    await sound(() => {
      const p = window.__zunavoAudio.player.getState();
      p.setLevelling("off");
      p.setCrossfade(0);
      p.setVolume(1);
      const s = window.__zunavoAudio.sound.getState();
      s.applyEffectPreset({ id: "off", name: "Off", mode: "off", mix: 30, timeMs: 330, feedback: 40, tone: 4500, pingPong: false, size: 2.4, predelayMs: 20 });
      s.setPreamp(0);
      s.applyPreset({ id: "flat", name: "Flat", bands: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0], bass: 0 });
    });
    await playTitled(main, "level half");
    await waitFor("the tone to play", () => evaluate(main, () => window.__zunavoAudio.player.getState().position > 0.5));
    const flat = await steadyRmsDb(main);
    await sound(() => window.__zunavoAudio.sound.getState().toggle());
    assert.equal(await sound(() => window.__zunavoAudio.sound.getState().enabled), false);
    const off = await steadyRmsDb(main);
    // A -6 dBFS sine is under the limiter's threshold: Flat passes it as the equaliser off does.
    assert.ok(Math.abs(flat - off) < 0.05, `Flat ${flat.toFixed(3)} dB, off ${off.toFixed(3)} dB`);
    assert.ok(Math.abs(off - (-6 - 3.01)) < 0.3, `the tone reaches the graph at its own level (${off.toFixed(2)} dBFS rms)`);

    await sound(() => {
      const s = window.__zunavoAudio.sound.getState();
      s.setPreamp(12);
      s.setBand(5, 12);
    });
    await playTitled(main, "level full");
    await waitFor("the loud tone to play", () => evaluate(main, () => window.__zunavoAudio.player.getState().position > 0.5));
    await steadyRmsDb(main);
    // The peak is a property of a stretch of sound, not an event to wait on: the analyser is
    // read over a second of the tone as the player's own time counts it.
    const position = () => evaluate(main, () => window.__zunavoAudio.player.getState().position);
    const from = await position();
    let peak = 0;
    await waitFor("a second of the loud tone read", async () => {
      peak = Math.max(peak, (await analyserNow(main)).peak);
      return (await position()) - from >= 1;
    }, { interval: 50 });
    t.diagnostic(`Flat ${(flat - off).toFixed(3)} dB against off; boosted peak ${(20 * Math.log10(peak)).toFixed(3)} dBFS`);
    assert.ok(20 * Math.log10(peak) <= 0, `peak ${(20 * Math.log10(peak)).toFixed(3)} dBFS`);
    assert.ok(20 * Math.log10(peak) > -3, `the limiter is what holds it (${(20 * Math.log10(peak)).toFixed(3)} dBFS)`);
    await sound(() => window.__zunavoAudio.player.getState().toggle());
  });

  test("this web engine's compressor: Flat is unity and boosted peaks stay under full scale, offline", async (t) => {
    await evaluate(main, await bundleSound());
    const levels = await evaluate(main, graphLevels);
    t.diagnostic(JSON.stringify(levels));
    for (const row of levels.flat) assert.ok(Math.abs(row.gainDb) < 0.05, `Flat at ${row.inDb} dBFS in: ${row.gainDb.toFixed(3)} dB`);
    for (const row of levels.boosted) {
      assert.ok(row.peakDb <= 0, `${row.signal}: peak ${row.peakDb.toFixed(3)} dBFS`);
      assert.ok(row.unlimitedDb > 12, `${row.signal}: ${row.unlimitedDb.toFixed(2)} dBFS before the limiter`);
    }
  });
});
