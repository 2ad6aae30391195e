// The sound graph's level and its space effect, rendered offline in a real Chromium from the
// page's own modules: the equaliser at Flat passes the music at its own level, the limiter keeps
// boosted peaks under full scale, and a space whose size is dragged is rebuilt once, when the
// size settles, into the same impulse a direct choice of that size gives.
// Run: node --test ui/tests/sound/
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { createRequire } from "node:module";
import { bundleSound, UI } from "../audio/lib.mjs";
import { CHROMIUM_FLAGS } from "../lib/browser.mjs";
import { graphLevels } from "./levels.mjs";

const require = createRequire(path.join(UI, "package.json"));
const { chromium } = require("playwright-core");

let context, page, profile;

before(async () => {
  profile = await mkdtemp(path.join(os.tmpdir(), "zunavo-limiter-"));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_FLAGS,
  });
  page = context.pages()[0] ?? (await context.newPage());
  await page.setContent("<!doctype html><title>levels</title>");
  await page.addScriptTag({ content: await bundleSound() });
});

after(async () => {
  await context?.close();
  if (profile) await rm(profile, { recursive: true, force: true });
});

describe("the graph's level", () => {
  test("the equaliser at Flat adds nothing to the music's level", async () => {
    const levels = await page.evaluate(graphLevels);
    // Quiet and moderately loud music, under the limiter's threshold: the same level out as in.
    for (const row of levels.flat) assert.ok(Math.abs(row.gainDb) < 0.05, `Flat at ${row.inDb} dBFS in: ${row.gainDb.toFixed(3)} dB`);
  });

  test("preamp +12 dB and a band at +12 dB stay at or below full scale, from the first sample", async () => {
    const levels = await page.evaluate(graphLevels);
    for (const row of levels.boosted) {
      assert.ok(row.peakDb <= 0, `${row.signal}: peak ${row.peakDb.toFixed(3)} dBFS`);
      // The fixture does drive the limiter hard: without it the peak would be far above full scale.
      assert.ok(row.unlimitedDb > 12, `${row.signal}: ${row.unlimitedDb.toFixed(2)} dBFS before the limiter`);
    }
  });
});

describe("the space's size", () => {
  test("a dragged size builds one impulse once it settles, the same as choosing that size at once", async () => {
    const r = await page.evaluate(() => {
      const { createEffectChain, effectPresets, makeImpulseResponse } = window.sound;
      const ctx = new OfflineAudioContext(2, 128, 44100);
      // Timers the test runs by hand.
      const pending = new Set();
      const delay = (run) => {
        const job = { run };
        pending.add(job);
        return () => pending.delete(job);
      };
      const flush = () => {
        const jobs = [...pending];
        pending.clear();
        for (const job of jobs) job.run();
      };
      const hall = effectPresets.find((p) => p.id === "hall");
      const chain = createEffectChain(ctx, delay);
      chain.apply(hall, true);
      const first = chain.nodes.convolver.buffer;
      // A drag from 2.4 s up to 5 s and back down to 3.7 s, a step each slider event.
      const sizes = [];
      for (let s = 2.45; s <= 5; s += 0.05) sizes.push(s);
      for (let s = 5; s >= 3.7; s -= 0.05) sizes.push(s);
      sizes.push(3.7);
      let built = 0;
      for (const size of sizes) {
        chain.apply({ ...hall, size }, false);
        if (chain.nodes.convolver.buffer !== first) built++;
      }
      const waiting = pending.size;
      flush();
      const after = chain.nodes.convolver.buffer;
      const direct = makeImpulseResponse(ctx, 3.7);
      let same = after.length === direct.length;
      for (let c = 0; c < 2 && same; c++) {
        const a = after.getChannelData(c);
        const b = direct.getChannelData(c);
        for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) { same = false; break; }
      }
      // A size back within 0.05 s of the one built waits for nothing.
      chain.apply({ ...hall, size: 3.72 }, false);
      // Leaving the space before a new size settles builds nothing.
      chain.apply({ ...hall, size: 1 }, false);
      chain.apply({ ...effectPresets.find((p) => p.id === "tape") }, false);
      const leftWith = pending.size;
      return { built, waiting, size: chain.impulseSize, same, length: after.length, kept: chain.nodes.convolver.buffer === after, leftWith };
    });
    assert.equal(r.built, 0, "no impulse is built while the size moves");
    assert.equal(r.waiting, 1, "one build waits for the size to settle");
    assert.ok(Math.abs(r.size - 3.7) < 1e-9, `built for ${r.size} s`);
    assert.equal(r.length, Math.floor(44100 * 3.7));
    assert.ok(r.same, "the impulse after the drag is the one 3.7 s always gives");
    assert.equal(r.leftWith, 0, "nothing waits after the space is left");
    assert.ok(r.kept);
  });
});
