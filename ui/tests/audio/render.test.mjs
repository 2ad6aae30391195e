// Offline renders of the sound graph's factories in a real Chromium: the page's own modules,
// bundled as they are, build their node graphs in an OfflineAudioContext and the rendered
// samples are checked against what the equaliser, echo, space, fades, upmixer and speaker-test
// noise must produce.
// Run: node --test ui/tests/audio/
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { createRequire } from "node:module";
import { bundleSound, eqPresetRows, musicLevels, UI, upmixCases, upmixLevels } from "./lib.mjs";
import { CHROMIUM_FLAGS } from "../lib/browser.mjs";

const require = createRequire(path.join(UI, "package.json"));
const { chromium } = require("playwright-core");

const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";

let context, page, profile;

before(async () => {
  profile = await mkdtemp(path.join(os.tmpdir(), "zunavo-audio-"));
  // A fresh profile folder per run.
  context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
  });
  page = context.pages()[0] ?? (await context.newPage());
  await page.setContent("<!doctype html><title>render</title>");
  await page.addScriptTag({ content: await bundleSound() });
  // Small helpers shared by the checks below, living in the page.
  await page.evaluate(() => {
    window.impulse = (ctx, channels = 1, at = 0) => {
      const buf = ctx.createBuffer(channels, 1, ctx.sampleRate);
      for (let c = 0; c < channels; c++) buf.getChannelData(c)[0] = 1;
      const src = ctx.createBufferSource();
      src.buffer = buf;
      src.start(at);
      return src;
    };
    window.windowSum = (x, from, to) => {
      let s = 0;
      for (let i = Math.max(0, from); i < Math.min(x.length, to); i++) s += x[i];
      return s;
    };
  });
});

after(async () => {
  await context?.close();
  if (profile) await rm(profile, { recursive: true, force: true });
});

describe("equaliser", () => {
  test("every preset renders what eqResponse draws, within 0.1 dB", async () => {
    const worst = await page.evaluate(eqPresetRows);
    for (const row of worst) {
      assert.ok(row.diff <= 0.1, `${row.preset} at ${row.f} Hz: rendered ${row.rendered.toFixed(3)} dB, drawn ${row.drawn.toFixed(3)} dB`);
    }
    const rock1k = worst.find((r) => r.preset === "rock" && r.f === 1000);
    const flat = worst.filter((r) => r.preset === "flat");
    assert.ok(rock1k.rendered < -0.5, "the rock preset cuts around 1 kHz");
    assert.ok(flat.every((r) => Math.abs(r.rendered) < 0.01), "flat is flat");
  });

  test("with the equaliser off the drawn curve is flat whatever the bands hold", async () => {
    const curve = await page.evaluate(() =>
      window.sound.eqResponse({ enabled: false, bands: [9, 9, 9, 9, 9, 9, 9, 9, 9, 9], bass: 100, preamp: 0 }, [32, 1000, 16000]),
    );
    for (const db of curve) assert.ok(Math.abs(db) < 1e-4, `${db}`);
  });

  test("a missing band counts as 0 dB in the drawn curve", async () => {
    const [short, padded] = await page.evaluate(() => {
      const f = [32, 64, 125, 1000, 16000];
      return [
        window.sound.eqResponse({ enabled: true, bands: [6, 6], bass: 0, preamp: 0 }, f),
        window.sound.eqResponse({ enabled: true, bands: [6, 6, 0, 0, 0, 0, 0, 0, 0, 0], bass: 0, preamp: 0 }, f),
      ];
    });
    short.forEach((db, i) => assert.ok(Math.abs(db - padded[i]) < 1e-6));
  });
});

describe("limiter", () => {
  test("a +6 dBFS sine comes out below 0 dBFS once the limiter has caught it", async () => {
    const peaks = await page.evaluate(async () => {
      const { buildSoundGraph, applySoundTo, effectPresets } = window.sound;
      const render = async (knee) => {
        const rate = 44100;
        const ctx = new OfflineAudioContext(2, rate, rate);
        const graph = buildSoundGraph(ctx);
        applySoundTo(graph, { enabled: true, bands: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0], bass: 0, preamp: 0 }, effectPresets[0], true);
        if (knee !== undefined) graph.limiter.knee.setValueAtTime(knee, 0);
        const osc = ctx.createOscillator();
        osc.frequency.value = 1000;
        const amp = ctx.createGain();
        amp.gain.value = 2;
        osc.connect(amp).connect(graph.bands[0]);
        osc.start();
        const x = (await ctx.startRendering()).getChannelData(0);
        let peak = 0;
        for (let i = Math.floor(rate * 0.05); i < x.length; i++) peak = Math.max(peak, Math.abs(x[i]));
        return 20 * Math.log10(peak);
      };
      return { hard: await render(), wide: await render(30) };
    });
    assert.ok(peaks.hard < 0, `hard knee lets ${peaks.hard.toFixed(2)} dBFS through`);
    assert.ok(peaks.wide > 3, `the fixture does reach the limiter (wide knee: ${peaks.wide.toFixed(2)} dBFS)`);
  });
});

describe("echo", () => {
  const echo = (over) =>
    page.evaluate(async (over) => {
      const { createEffectChain, effectPresets } = window.sound;
      const rate = 44100;
      const ctx = new OfflineAudioContext(2, rate, rate);
      const chain = createEffectChain(ctx);
      chain.apply({ ...effectPresets[0], mode: "echo", mix: 100, timeMs: 100, feedback: 50, tone: 18000, pingPong: false, ...over.effect }, true);
      const src = window.impulse(ctx, 2);
      if (over.leftOnly) {
        const split = ctx.createChannelSplitter(2);
        const merge = ctx.createChannelMerger(2);
        src.connect(split);
        split.connect(merge, 0, 0);
        merge.connect(chain.input);
      } else {
        src.connect(chain.input);
      }
      chain.output.connect(ctx.destination);
      const buf = await ctx.startRendering();
      const taps = (x, step) => [1, 2, 3].map((k) => window.windowSum(x, k * step - 2, k * step + 400));
      const step = Math.round((over.stepMs ?? 100) * rate / 1000);
      const l = buf.getChannelData(0);
      const r = buf.getChannelData(1);
      return { first: [l[step], r[step]], left: taps(l, step), right: taps(r, step), dry: [l[0], r[0]] };
    }, over);

  test("taps: the first echo is unfiltered at full mix, each repeat carries the feedback once more", async () => {
    const t = await echo({});
    assert.deepEqual(t.dry.map((v) => +v.toFixed(6)), [1, 1]);
    assert.ok(Math.abs(t.first[0] - 1) < 1e-6 && Math.abs(t.first[1] - 1) < 1e-6, `first echo ${t.first}`);
    for (const side of [t.left, t.right]) {
      assert.ok(Math.abs(side[1] - 0.5) < 0.02, `second repeat ${side[1]}`);
      assert.ok(Math.abs(side[2] - 0.25) < 0.02, `third repeat ${side[2]}`);
    }
  });

  test("ping-pong sends each repeat to the other channel", async () => {
    const t = await echo({ leftOnly: true, effect: { pingPong: true } });
    assert.ok(Math.abs(t.left[0] - 1) < 0.02 && Math.abs(t.right[0]) < 1e-6, `first: ${t.left[0]} / ${t.right[0]}`);
    assert.ok(Math.abs(t.right[1] - 0.5) < 0.02 && Math.abs(t.left[1]) < 1e-6, `second: ${t.left[1]} / ${t.right[1]}`);
    assert.ok(Math.abs(t.left[2] - 0.25) < 0.02 && Math.abs(t.right[2]) < 1e-6, `third: ${t.left[2]} / ${t.right[2]}`);
  });

  test("feedback above 85 % is used as 85 %; an echo time below 40 ms is used as 40 ms", async () => {
    const t = await echo({ effect: { feedback: 150, timeMs: 5 }, stepMs: 40 });
    assert.ok(Math.abs(t.first[0] - 1) < 1e-6, `first echo at 40 ms: ${t.first[0]}`);
    assert.ok(Math.abs(t.left[1] - 0.85) < 0.03, `second repeat ${t.left[1]}`);
  });

  test("with the effect off the chain is a plain wire", async () => {
    const t = await echo({ effect: { mode: "off" } });
    assert.deepEqual(t.dry.map((v) => +v.toFixed(6)), [1, 1]);
    for (const v of [...t.left, ...t.right]) assert.ok(Math.abs(v) < 1e-6);
  });
});

describe("space", () => {
  test("the impulse decays as (1 - i/n)^3.2 after a 4 ms fade-in, each channel its own noise", async () => {
    const r = await page.evaluate(() => {
      const ctx = new OfflineAudioContext(2, 128, 44100);
      const buf = window.sound.makeImpulseResponse(ctx, 2);
      const n = buf.length;
      const rms = (x, from, to) => {
        let s = 0;
        for (let i = from; i < to; i++) s += x[i] * x[i];
        return Math.sqrt(s / (to - from));
      };
      const l = buf.getChannelData(0);
      const rr = buf.getChannelData(1);
      const checks = [0.1, 0.3, 0.5, 0.7].map((p) => {
        const at = Math.floor(n * p);
        return { p, got: rms(l, at - 2000, at + 2000), want: Math.pow(1 - p, 3.2) / Math.sqrt(3) };
      });
      let dot = 0;
      for (let i = 0; i < 44100; i++) dot += l[i] * rr[i];
      return {
        n, channels: buf.numberOfChannels, first: l[0], fade: rms(l, 0, 88) / rms(l, 88, 176),
        checks, correlation: dot / (rms(l, 0, 44100) * rms(rr, 0, 44100) * 44100),
      };
    });
    assert.equal(r.n, 88200);
    assert.equal(r.channels, 2);
    assert.equal(Math.abs(r.first), 0);
    assert.ok(r.fade < 0.7, `fade-in ${r.fade}`);
    for (const c of r.checks) assert.ok(Math.abs(c.got / c.want - 1) < 0.1, `at ${c.p}: ${c.got} vs ${c.want}`);
    assert.ok(Math.abs(r.correlation) < 0.05, `channels correlate ${r.correlation}`);
  });

  test("the impulse is rebuilt only in space mode and only for a size change above 0.05 s", async () => {
    const steps = await page.evaluate(() => {
      const { createEffectChain, effectPresets } = window.sound;
      const ctx = new OfflineAudioContext(2, 128, 44100);
      const chain = createEffectChain(ctx);
      const hall = effectPresets.find((p) => p.id === "hall");
      const seen = [];
      const look = (label) => seen.push({ label, size: chain.impulseSize, buffer: chain.nodes.convolver.buffer });
      chain.apply({ ...hall, size: 9 }, true);
      look("space 9 s, clamped");
      chain.apply({ ...hall, size: 4.96 }, true);
      look("4.96 s");
      chain.apply({ ...hall, mode: "echo", size: 1 }, true);
      look("echo");
      chain.apply({ ...hall, size: 4.9 }, true);
      look("4.9 s");
      return seen.map((s, i) => ({
        label: s.label, size: s.size, length: s.buffer?.length ?? 0, same: i > 0 && s.buffer === seen[i - 1].buffer,
      }));
    });
    assert.deepEqual(steps, [
      { label: "space 9 s, clamped", size: 5, length: 220500, same: false },
      { label: "4.96 s", size: 5, length: 220500, same: true },
      { label: "echo", size: 5, length: 220500, same: true },
      { label: "4.9 s", size: 4.9, length: 216090, same: false },
    ]);
  });
});

describe("crossfade", () => {
  test("two decks fading in and out keep their summed power within 0.001 of 1", async () => {
    const r = await page.evaluate(async () => {
      const { rampParam } = window.sound;
      const rate = 44100;
      const ctx = new OfflineAudioContext(2, Math.floor(rate * 2.5), rate);
      const merge = ctx.createChannelMerger(2);
      merge.connect(ctx.destination);
      const gains = ["in", "out"].map((dir, c) => {
        const src = ctx.createConstantSource();
        const g = ctx.createGain();
        g.gain.value = dir === "in" ? 0 : 1;
        src.connect(g).connect(merge, 0, c);
        src.start();
        return g;
      });
      rampParam(ctx, gains[0].gain, "in", 2);
      rampParam(ctx, gains[1].gain, "out", 2);
      const buf = await ctx.startRendering();
      const a = buf.getChannelData(0);
      const b = buf.getChannelData(1);
      let worst = 0;
      for (let i = 0; i < a.length; i++) worst = Math.max(worst, Math.abs(a[i] * a[i] + b[i] * b[i] - 1));
      return { worst, endIn: a[a.length - 1], endOut: b[b.length - 1], mid: [a[rate], b[rate]] };
    });
    assert.ok(r.worst < 0.001, `power strays by ${r.worst}`);
    assert.equal(r.endIn, 1);
    assert.ok(Math.abs(r.endOut) < 1e-6);
    assert.ok(Math.abs(r.mid[0] - Math.SQRT1_2) < 0.01 && Math.abs(r.mid[1] - Math.SQRT1_2) < 0.01, `${r.mid}`);
  });

  test("a fade of 0 s still takes 0.05 s", async () => {
    const r = await page.evaluate(async () => {
      const rate = 44100;
      const ctx = new OfflineAudioContext(1, rate / 10, rate);
      const src = ctx.createConstantSource();
      const g = ctx.createGain();
      src.connect(g).connect(ctx.destination);
      src.start();
      window.sound.rampParam(ctx, g.gain, "in", 0);
      const x = (await ctx.startRendering()).getChannelData(0);
      return { at25: x[Math.round(rate * 0.025)], at55: x[Math.round(rate * 0.055)] };
    });
    assert.ok(r.at25 > 0.6 && r.at25 < 0.8, `half way ${r.at25}`);
    assert.equal(r.at55, 1);
  });
});

describe("upmixer", () => {
  const upmix = (channels, map, levels, input) => page.evaluate(upmixLevels, [channels, map, levels, input]);
  const g = (db) => Math.pow(10, db / 20);
  const near = (got, want) =>
    want.forEach((w, c) => assert.ok(Math.abs(got[c] - w) < 1e-3, `channel ${c}: ${got[c]} instead of ${w}`));

  for (const [name, channels, map, want] of upmixCases) {
    test(name, async () => near(await upmix(channels, map, musicLevels, [0.6, 0.2]), want));
  }

  test("levels follow apply: centre, subwoofer and rears in dB", async () => {
    const wide = { center: -6, surround: 0, lfe: -2, rearDelayMs: 20 };
    near(await upmix(6, null, wide, [0.5, -0.5]), [0.5, -0.5, 0, 0, 0.5, -0.5]);
    near(await upmix(6, null, wide, [0.5, 0.5]), [0.5, 0.5, 0.5 * g(-6), 0.5 * g(-2), 0, 0]);
  });

  test("the rears are delayed by the rear delay and 6 ms more on the right", async () => {
    const r = await page.evaluate(async () => {
      const { createUpmixer } = window.sound;
      const rate = 44100;
      const ctx = new OfflineAudioContext(6, rate, rate);
      const up = createUpmixer(ctx);
      up.apply({ center: 0, surround: 0, lfe: 0, rearDelayMs: 12 });
      const at = 0.6;
      const split = ctx.createChannelSplitter(2);
      const merge = ctx.createChannelMerger(2);
      window.impulse(ctx, 2, at).connect(split);
      split.connect(merge, 0, 0);
      merge.connect(up.input);
      ctx.destination.channelInterpretation = "discrete";
      up.output.connect(ctx.destination);
      const buf = await ctx.startRendering();
      const peakAt = (x) => {
        let best = 0;
        for (let i = 1; i < x.length; i++) if (Math.abs(x[i]) > Math.abs(x[best])) best = i;
        return (best / rate - at) * 1000;
      };
      return { sl: peakAt(buf.getChannelData(4)), sr: peakAt(buf.getChannelData(5)), l: peakAt(buf.getChannelData(0)) };
    });
    assert.ok(Math.abs(r.l) < 0.05, `front ${r.l} ms`);
    assert.ok(Math.abs(r.sl - 12) < 0.2, `left rear ${r.sl} ms`);
    assert.ok(Math.abs(r.sr - 18) < 0.2, `right rear ${r.sr} ms`);
  });

  test("a test signal on a direct input comes out of its speaker's device channel only", async () => {
    const out = await page.evaluate(async () => {
      const { createUpmixer } = window.sound;
      const rate = 44100;
      const ctx = new OfflineAudioContext(6, 128, rate);
      const up = createUpmixer(ctx);
      up.setMap([0, 1, 3, 2, 4, 5]);
      const s = ctx.createConstantSource();
      s.connect(up.direct[2]);
      s.start();
      ctx.destination.channelInterpretation = "discrete";
      up.output.connect(ctx.destination);
      const buf = await ctx.startRendering();
      return Array.from({ length: 6 }, (_, c) => buf.getChannelData(c)[100] + 0);
    });
    assert.deepEqual(out, [0, 0, 0, 1, 0, 0]);
  });
});

describe("speaker test noise", () => {
  test("pink noise falls by about 3 dB per octave, with 20 ms fades at both ends", async () => {
    const r = await page.evaluate(() => {
      const rate = 44100;
      const ctx = new OfflineAudioContext(1, 128, rate);
      const short = window.sound.pinkNoise(ctx, 6).getChannelData(0);
      // The spectrum is measured on a longer, seeded run so that the estimate's spread (about 0.1 dB
      // per band over 40 s) stays far inside the tolerance below.
      let seed = 0x2545f491;
      const seeded = () => {
        seed = (seed + 0x6d2b79f5) | 0;
        let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
        t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
      };
      const x = window.sound.pinkNoise(ctx, 40, seeded).getChannelData(0);
      // Averaged power spectrum from 8192-point segments (radix-2 FFT).
      const N = 8192;
      const fft = (re, im) => {
        for (let i = 1, j = 0; i < N; i++) {
          let bit = N >> 1;
          for (; j & bit; bit >>= 1) j ^= bit;
          j ^= bit;
          if (i < j) {
            [re[i], re[j]] = [re[j], re[i]];
            [im[i], im[j]] = [im[j], im[i]];
          }
        }
        for (let len = 2; len <= N; len <<= 1) {
          const a = (-2 * Math.PI) / len;
          for (let i = 0; i < N; i += len) {
            for (let k = 0; k < len / 2; k++) {
              const wr = Math.cos(a * k);
              const wi = Math.sin(a * k);
              const ur = re[i + k];
              const ui = im[i + k];
              const vr = re[i + k + len / 2] * wr - im[i + k + len / 2] * wi;
              const vi = re[i + k + len / 2] * wi + im[i + k + len / 2] * wr;
              re[i + k] = ur + vr;
              im[i + k] = ui + vi;
              re[i + k + len / 2] = ur - vr;
              im[i + k + len / 2] = ui - vi;
            }
          }
        }
      };
      const power = new Float64Array(N / 2);
      for (let start = rate; start + N < x.length - rate; start += N / 2) {
        const re = new Float64Array(N);
        const im = new Float64Array(N);
        for (let i = 0; i < N; i++) re[i] = x[start + i] * (0.5 - 0.5 * Math.cos((2 * Math.PI * i) / N));
        fft(re, im);
        for (let k = 0; k < N / 2; k++) power[k] += re[k] * re[k] + im[k] * im[k];
      }
      // Mean power per bin in octave bands from 125 Hz to 8 kHz.
      const bands = [125, 250, 500, 1000, 2000, 4000, 8000].map((lo) => {
        const a = Math.ceil((lo * N) / rate);
        const b = Math.floor((2 * lo * N) / rate);
        let s = 0;
        for (let k = a; k < b; k++) s += power[k];
        return 10 * Math.log10(s / (b - a));
      });
      const steps = bands.slice(1).map((v, i) => v - bands[i]);
      return { steps, edges: [short[0], short[Math.floor(rate * 0.01)], short[short.length - 1]], length: short.length };
    });
    assert.equal(r.length, 6 * 44100);
    for (const step of r.steps) assert.ok(Math.abs(step + 3) < 0.6, `octave step ${step.toFixed(2)} dB`);
    assert.equal(Math.abs(r.edges[0]), 0);
    assert.ok(Math.abs(r.edges[2]) < 0.01, `last sample ${r.edges[2]}`);
  });
});

describe("the live graph of a window", () => {
  test("decks attach once; routing falls back to stereo where the output refuses more channels", async () => {
    const r = await page.evaluate(async () => {
      const s = window.sound;
      const settings = { enabled: false, bands: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0], bass: 0, preamp: 0 };
      const map = [0, 1, 2, 3, 4, 5];
      const levels = { center: -3, surround: -6, lfe: 0, rearDelayMs: 12, map };
      const decks = [new Audio(), new Audio()];
      const before = { attached: s.graphAttached(), route: s.routeOutput("upmix", levels), analyser: s.getAnalyser() };
      s.ensureAudioGraph(decks, settings, s.effectPresets[0]);
      // A media element can feed only one source node: a second attach would throw.
      s.ensureAudioGraph(decks, settings, s.effectPresets[0]);
      const ctx = s.audioContext();
      const max = ctx.destination.maxChannelCount;
      const route = s.routeOutput("upmix", levels);
      return {
        before,
        attached: s.graphAttached(),
        analyser: s.getAnalyser()?.fftSize,
        max,
        route,
        channels: ctx.destination.channelCount,
        sameContext: s.audioContext() === ctx,
      };
    });
    assert.deepEqual(r.before, { attached: false, route: "stereo", analyser: null });
    assert.equal(r.attached, true);
    assert.equal(r.analyser, 2048);
    assert.equal(r.sameContext, true);
    if (r.max < 6) {
      assert.equal(r.route, "stereo");
      assert.equal(r.channels, 2);
    } else {
      assert.equal(r.route, "upmix");
      assert.equal(r.channels, 6);
    }
  });
});
