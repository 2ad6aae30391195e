// Shared by the offline render tests here and the smoke run in the real program: the page's
// sound modules bundled for injection into a page, and checks that run inside that page.
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";

export const UI = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const require = createRequire(path.join(UI, "package.json"));

/** The sound graph, upmixer and presets as one script defining `window.sound`. */
export async function bundleSound() {
  const esbuild = require("esbuild");
  const result = await esbuild.build({
    stdin: {
      contents: `
        export * from "./graph";
        export * from "./upmix";
        export * from "./presets";
      `,
      resolveDir: path.join(UI, "src/sound"),
      loader: "ts",
    },
    bundle: true,
    format: "iife",
    globalName: "sound",
    target: "chrome102",
    write: false,
  });
  return result.outputFiles[0].text;
}

/**
 * In the page: renders an impulse through the live equaliser chain for every preset and
 * compares its spectrum with what eqResponse draws. One row per preset and frequency.
 */
export async function eqPresetRows() {
  const { eqPresets, buildSoundGraph, applySoundTo, eqResponse, effectPresets } = window.sound;
  const rate = 44100;
  const freqs = [32, 45, 64, 90, 125, 250, 500, 1000, 2000, 3000, 4000, 8000, 12000, 16000];
  const dft = (x, f) => {
    let re = 0;
    let im = 0;
    const w = (2 * Math.PI * f) / rate;
    for (let n = 0; n < x.length; n++) {
      re += x[n] * Math.cos(w * n);
      im -= x[n] * Math.sin(w * n);
    }
    return Math.hypot(re, im);
  };
  const out = [];
  for (const preset of eqPresets) {
    const settings = { enabled: true, bands: preset.bands, bass: preset.bass, preamp: 0 };
    const ctx = new OfflineAudioContext(1, 65536, rate);
    const graph = buildSoundGraph(ctx);
    applySoundTo(graph, settings, effectPresets[0], true);
    // Tap the equaliser's end; the limiter is not linear and stays out of this check.
    graph.limiter.disconnect();
    graph.bass.connect(ctx.destination);
    const buf = ctx.createBuffer(1, 1, rate);
    buf.getChannelData(0)[0] = 1;
    const src = ctx.createBufferSource();
    src.buffer = buf;
    src.start();
    src.connect(graph.bands[0]);
    const x = (await ctx.startRendering()).getChannelData(0);
    const drawn = eqResponse(settings, freqs);
    freqs.forEach((f, i) => {
      const rendered = 20 * Math.log10(dft(x, f));
      out.push({ preset: preset.id, f, rendered, drawn: drawn[i], diff: Math.abs(rendered - drawn[i]) });
    });
  }
  return out;
}

/** In the page: the settled level of each output channel for constant stereo input. */
export async function upmixLevels([channels, map, levels, input]) {
  const { createUpmixer } = window.sound;
  const rate = 44100;
  const ctx = new OfflineAudioContext(channels, rate, rate);
  const up = createUpmixer(ctx);
  if (map) up.setMap(map);
  up.apply(levels);
  const merge = ctx.createChannelMerger(2);
  input.forEach((v, c) => {
    const s = ctx.createConstantSource();
    s.offset.value = v;
    s.connect(merge, 0, c);
    s.start();
  });
  merge.connect(up.input);
  ctx.destination.channelInterpretation = "discrete";
  up.output.connect(ctx.destination);
  const buf = await ctx.startRendering();
  return Array.from({ length: channels }, (_, c) => buf.getChannelData(c)[rate - 1] + 0);
}

const g = (db) => Math.pow(10, db / 20);
export const musicLevels = { center: -3, surround: -6, lfe: 0, rearDelayMs: 12 };

/** Upmixer cases: name, channels, map, expected settled level per channel for input 0.6 / 0.2. */
export const upmixCases = [
  ["6 channels, standard order", 6, null, [0.6, 0.2, 0.4 * g(-3), 0.4, 0.2 * g(-6), -0.2 * g(-6)]],
  ["6 channels, swapped order", 6, [0, 1, 3, 2, 4, 5], [0.6, 0.2, 0.4, 0.4 * g(-3), 0.2 * g(-6), -0.2 * g(-6)]],
  ["8 channels, rears on 6 and 7", 8, [0, 1, 2, 3, 6, 7], [0.6, 0.2, 0.4 * g(-3), 0.4, 0, 0, 0.2 * g(-6), -0.2 * g(-6)]],
];
