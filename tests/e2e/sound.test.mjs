// The Sound page in the real program: a band moved on the page changes what the sound graph
// plays (read from its analyser while a two-tone song plays), a saved preset is still there
// after a restart, the loudness line follows a real analysis, and screenshots of the page at the
// main window's default and smallest sizes go to build/e2e-screenshots/.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import { call, collect, evaluate, launch, makeDirs, runCli, sleep, startDisplay, waitForCollected } from "./lib/app.mjs";
import { bundleSound } from "../../ui/tests/audio/lib.mjs";

const run = promisify(execFile);

/** A mono 44.1 kHz WAV of sines at the given frequencies, each at the given amplitude. */
async function tones(file, { seconds, hz, amplitude }) {
  const parts = hz.flatMap((f) => ["sine", String(f)]);
  // sox makes one channel per synth; remixing mixes them into one at equal parts.
  await run("sox", ["-n", "-r", "44100", "-b", "16", file, "synth", String(seconds), ...parts, "remix", "-", "vol",
    String(amplitude * hz.length)]);
}

/** Polls `check` until it gives a value; the limit only bounds a hang. */
async function until(what, check, timeout = 60000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/** The analyser's level in dB at each frequency (the highest bin within two of it). */
function levelsAt(page, freqs) {
  return evaluate(page, (freqs) => {
    const analyser = window.__zunavoAudio.getAnalyser();
    if (!analyser) return null;
    const data = new Float32Array(analyser.frequencyBinCount);
    analyser.getFloatFrequencyData(data);
    const rate = analyser.context.sampleRate;
    return freqs.map((f) => {
      const bin = Math.round((f * analyser.fftSize) / rate);
      return Math.max(...data.slice(bin - 2, bin + 3));
    });
  }, freqs);
}

/** 1 kHz over 250 Hz in dB once two readings 300 ms apart agree within 0.3 dB. */
async function steadyTilt(page) {
  let last = null;
  return until("a steady spectrum", async () => {
    const l = await levelsAt(page, [250, 1000]);
    const tilt = l && Number.isFinite(l[0]) && l[0] > -90 ? l[1] - l[0] : null;
    const steady = tilt !== null && last !== null && Math.abs(tilt - last) < 0.3;
    last = tilt;
    if (!steady) await sleep(200);
    return steady ? tilt : null;
  });
}

describe("the sound page in the program", () => {
  let display, dirs, app, main, music;

  // The player bar's Sound button toggles the page: press it only when another page shows.
  const openSound = async () => {
    const heading = main.getByRole("heading", { level: 1, name: "Sound" });
    if (await heading.isVisible()) return;
    await main.getByRole("button", { name: /^Sound/ }).first().click();
    await heading.waitFor();
  };
  const meta = () => main.locator("main h1 + div").first().textContent();

  before(async () => {
    display = await startDisplay();
    dirs = await makeDirs();
    music = path.join(dirs.root, "music");
    await mkdir(path.join(music, "first"), { recursive: true });
    await mkdir(path.join(music, "more"), { recursive: true });
    await tones(path.join(music, "first", "chord.wav"), { seconds: 30, hz: [250, 1000], amplitude: 0.1 });
    for (const [i, f] of [440, 550, 660, 770].entries()) {
      await tones(path.join(music, "more", `t${i}.wav`), { seconds: 3, hz: [f], amplitude: 0.2 });
    }
    await runCli(dirs, "set_music_folder", { path: path.join(music, "first") }, {
      wait: ["scan-finished", "loudness-finished"],
    });
    app = await launch(display.display, dirs);
    main = await app.page("main");
    await main.getByRole("navigation", { name: "Library" }).waitFor();
  });

  after(async () => {
    await app?.stop();
    await display?.stop();
    await dirs?.cleanup();
  });

  test("the loudness line follows a real analysis of newly added songs", async () => {
    await openSound();
    const card = main.getByRole("region", { name: "Playback" });
    await card.getByText("All 1 songs measured.", { exact: false }).waitFor();
    await collect(main, "loudness-progress");
    await collect(main, "loudness-finished");
    // The page adds the folder the user chose in the folder dialog.
    const more = await app.choose(main, "openDialog", { title: "Add folders to your library", directory: true }, { text: path.join(music, "more") });
    const added = await call(main, "add_library_folders", { paths: [more] });
    assert.equal(added.ok, true, JSON.stringify(added));
    await waitForCollected(main, "loudness-finished", 1, 60000);
    assert.ok((await waitForCollected(main, "loudness-progress", 1, 1000)).length >= 1);
    await card.getByText("All 5 songs measured.", { exact: false }).waitFor({ timeout: 60000 });
  });

  test("raising the 1 kHz band raises 1 kHz against 250 Hz in what the graph plays", async (t) => {
    await openSound();
    await main.getByRole("switch", { name: "Equalizer on/off" }).click();
    const ids = await call(main, "list_song_ids", { sort: "title", desc: false });
    const songs = await call(main, "get_songs", { ids: ids.value });
    const chord = songs.value.find((s) => s.title === "chord");
    await evaluate(main, (id) => {
      const p = window.__zunavoAudio.player.getState();
      p.setVolume(1);
      p.playIds([id]);
    }, chord.id);
    await until("playback", () => evaluate(main, () => window.__zunavoAudio.player.getState().isPlaying));
    const flat = await steadyTilt(main);

    const band = main.getByRole("slider", { name: "1kHz" });
    await band.focus();
    for (let i = 0; i < 4; i++) await main.keyboard.press("Shift+ArrowUp");
    assert.equal(await band.getAttribute("aria-valuenow"), "12");
    const saved = await evaluate(main, () => JSON.parse(localStorage.getItem("zunavo.eq")).bands);
    assert.deepEqual(saved, [0, 0, 0, 0, 0, 12, 0, 0, 0, 0]);
    await until("the boost to reach the output", async () => {
      const l = await levelsAt(main, [250, 1000]);
      return l[1] - l[0] > flat + 6;
    });
    const boosted = await steadyTilt(main);
    // +12 dB at 1 kHz, less what the band's skirt adds two octaves down at 250 Hz: the same
    // filters the page draws its curve from, computed in this web view.
    const gain = boosted - flat;
    // Run through the debugger: the page's policy refuses inline scripts.
    await main.evaluate(await bundleSound());
    const drawn = await evaluate(main, () => {
      const r = window.sound.eqResponse({ enabled: true, bands: [0, 0, 0, 0, 0, 12, 0, 0, 0, 0], bass: 0, preamp: 0 }, [250, 1000]);
      return r[1] - r[0];
    });
    t.diagnostic(`1 kHz over 250 Hz: ${flat.toFixed(2)} dB flat, ${boosted.toFixed(2)} dB boosted, ${drawn.toFixed(2)} dB drawn`);
    assert.ok(drawn > 9 && drawn < 12, `the filters give ${drawn.toFixed(2)} dB`);
    assert.ok(Math.abs(gain - drawn) < 1.5, `1 kHz rose by ${gain.toFixed(2)} dB against 250 Hz, the curve says ${drawn.toFixed(2)} dB`);

    await band.dblclick();
    assert.equal(await band.getAttribute("aria-valuenow"), "0");
    await until("the band to fall back", async () => {
      const l = await levelsAt(main, [250, 1000]);
      return l[1] - l[0] < flat + 1;
    });
    const back = await steadyTilt(main);
    assert.ok(Math.abs(back - flat) < 1, `back at ${back.toFixed(2)} dB against ${flat.toFixed(2)} dB flat`);
    await evaluate(main, () => {
      const p = window.__zunavoAudio.player.getState();
      if (p.isPlaying) p.toggle();
    });
  });

  test("a saved preset is still there after a restart", async () => {
    await openSound();
    await main.getByRole("button", { name: "Rock" }).click();
    await main.getByRole("slider", { name: "64Hz" }).focus();
    await main.keyboard.press("ArrowDown");
    await main.getByRole("button", { name: "Save as Preset…" }).click();
    const name = main.getByRole("dialog").locator("input");
    await name.waitFor();
    assert.equal(await name.inputValue(), "My Sound");
    await name.fill("Night Drive");
    await main.getByRole("dialog").getByRole("button", { name: "Save" }).click();
    await main.getByRole("button", { name: "Night Drive", exact: true }).waitFor();
    assert.equal(await meta(), "Equalizer on · Night Drive");

    const ended = await app.stop();
    assert.deepEqual(ended, { code: 0, signal: null });
    app = await launch(display.display, dirs);
    main = await app.page("main");
    await main.getByRole("navigation", { name: "Library" }).waitFor();
    await openSound();
    const chip = main.getByRole("button", { name: "Night Drive", exact: true });
    await chip.waitFor();
    assert.equal(await chip.getAttribute("aria-pressed"), "true");
    assert.equal(await meta(), "Equalizer on · Night Drive");
    assert.equal(await main.getByRole("slider", { name: "64Hz" }).getAttribute("aria-valuenow"), "3.5");
    await main.getByRole("button", { name: "Delete preset Night Drive" }).waitFor();
  });

  test("screenshots of the whole page at 1280x820 and 960x620, with nothing cut off at the side", async () => {
    await openSound();
    await main.getByRole("switch", { name: "Echo & Space on/off" }).click();
    const id = await until("the main window", async () => {
      for (const w of (await app.xdotool("search", "--onlyvisible", "--name", "^Zunavo$")).split("\n")) {
        const geometry = await app.xdotool("getwindowgeometry", w);
        if (/Geometry: (1280x820|960x620)/.test(geometry)) return w;
      }
      return null;
    });
    const scroller = main.locator("main").first();
    for (const [w, h] of [[1280, 820], [960, 620]]) {
      await app.xdotool("windowsize", id, String(w), String(h));
      await until(`a ${w}x${h} page`, () => evaluate(main, ([w, h]) => innerWidth === w && innerHeight === h, [w, h]));
      const fits = await scroller.evaluate((el) => el.scrollWidth <= el.clientWidth);
      assert.ok(fits, `the page is wider than the window at ${w}x${h}`);
      await scroller.evaluate((el) => el.scrollTo(0, 0));
      await app.screenshot(main, `sound-${w}x${h}-top`);
      // The rest of the column, a window's height at a time.
      const steps = await scroller.evaluate((el) => Math.ceil(el.scrollHeight / el.clientHeight));
      for (let i = 1; i < steps; i++) {
        await scroller.evaluate((el, i) => el.scrollTo(0, i * el.clientHeight), i);
        await app.screenshot(main, `sound-${w}x${h}-${i}`);
      }
    }
    await app.xdotool("windowsize", id, "1280", "820");
  });
});
