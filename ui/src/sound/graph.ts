// The page's one Web Audio graph: two decks -> ten-band equaliser -> bass shelf -> echo or
// space -> automatic preamp -> limiter -> the limiter's make-up gain taken back -> output (stereo
// or the 5.1 upmixer), with an analyser tapping that output. The factories take any BaseAudioContext, so an OfflineAudioContext
// renders exactly what the live graph plays.
import {
  clamp,
  echoTimeRange,
  eqFrequencies,
  spaceSizeRange,
  type EffectParams,
  type EqLevels,
} from "./presets";
import { createUpmixer, pinkNoise, standardOrder, type SpeakerMap, type SurroundLevels, type Upmixer } from "./upmix";
import { createContextRest } from "./rest";

export type OutputMode = "stereo" | "upmix";

export interface EqChain {
  bands: BiquadFilterNode[];
  bass: BiquadFilterNode;
}

export interface EffectChain {
  input: GainNode;
  output: GainNode;
  /** Size of the impulse response last built, 0 for none. */
  impulseSize: number;
  apply(effects: EffectParams, immediate: boolean): void;
}

export interface SoundGraph {
  context: BaseAudioContext;
  bands: BiquadFilterNode[];
  bass: BiquadFilterNode;
  effects: EffectChain;
  preamp: GainNode;
  limiter: DynamicsCompressorNode;
  /** After the limiter: takes back the make-up gain the compressor adds on its own. */
  output: GainNode;
  analyser: AnalyserNode;
}

export interface DeckChain {
  source: AudioNode;
  trim: GainNode;
  fade: GainNode;
}

const EQ_Q = 1.1;
const EQ_TIME_CONSTANT = 0.04;
const EFFECT_TIME_CONSTANT = 0.05;
const TRIM_TIME_CONSTANT = 0.05;
const FLAT_Q = -3.0103;

function setParam(ctx: BaseAudioContext, param: AudioParam, value: number, immediate: boolean, tc: number): void {
  const now = ctx.currentTime;
  if (immediate) {
    param.cancelScheduledValues(now);
    param.setValueAtTime(value, now);
  } else {
    param.setTargetAtTime(value, now, tc);
  }
}

// ---------------------------------------------------------------------------------------------
// Level rules

/** The band's gain in dB: 0 when it is missing or the equaliser is off. */
export function bandDb(settings: EqLevels, n: number): number {
  if (!settings.enabled) return 0;
  const v = settings.bands[n];
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

/** 0 to 100 % of bass booster gives 0 to +12 dB. */
export function bassDb(settings: EqLevels): number {
  return settings.enabled ? (settings.bass / 100) * 12 : 0;
}

export function effectHeadroomDb(effects: EffectParams): number {
  return effects.mode !== "off" ? (effects.mix / 100) * 4 : 0;
}

/** The automatic preamp: room for the boosts the equaliser and the effect add. */
export function preampDb(settings: EqLevels, effects: EffectParams): number {
  let eq = 0;
  if (settings.enabled) {
    let highest = 0;
    for (let n = 0; n < eqFrequencies.length; n++) highest = Math.max(highest, bandDb(settings, n));
    eq = settings.preamp - (highest + bassDb(settings) * 0.7) * 0.6;
  }
  return eq - effectHeadroomDb(effects);
}

export interface LimiterSetting {
  threshold: number;
  ratio: number;
  knee: number;
  attack: number;
  release: number;
}

/**
 * Catches peaks with a hard knee while the equaliser or an effect runs; passes the signal
 * unchanged otherwise. (A soft knee as wide as the compressor's default lets a +6 dBFS peak
 * through almost untouched.)
 */
export function limiterSetting(settings: EqLevels, effects: EffectParams): LimiterSetting {
  const active = settings.enabled || effects.mode !== "off";
  return {
    threshold: active ? -1.5 : 0,
    ratio: active ? 20 : 1,
    knee: 0,
    attack: 0.003,
    release: 0.25,
  };
}

/**
 * The make-up gain in dB a dynamics compressor adds to everything it passes: the web audio
 * compressor lifts its output by 0.6 × the dB its curve takes off a full-scale input. Below the
 * threshold the limiter should pass the signal unchanged, and its ceiling should stay below full
 * scale, so the graph takes this gain back after it. With the hard knee used here the curve
 * gives threshold + (0 − threshold) / ratio dB for a 0 dBFS input.
 */
export function limiterMakeupDb(lim: Pick<LimiterSetting, "threshold" | "ratio">): number {
  if (lim.threshold >= 0 || lim.ratio <= 1) return 0;
  const fullScaleDb = lim.threshold - lim.threshold / lim.ratio;
  return -0.6 * fullScaleDb;
}

// ---------------------------------------------------------------------------------------------
// Factories

export function createEqChain(ctx: BaseAudioContext): EqChain {
  const bands = eqFrequencies.map((frequency, n) => {
    const f = ctx.createBiquadFilter();
    f.type = n === 0 ? "lowshelf" : n === eqFrequencies.length - 1 ? "highshelf" : "peaking";
    f.frequency.value = frequency;
    f.Q.value = EQ_Q;
    f.gain.value = 0;
    return f;
  });
  for (let n = 1; n < bands.length; n++) bands[n - 1].connect(bands[n]);
  const bass = ctx.createBiquadFilter();
  bass.type = "lowshelf";
  bass.frequency.value = 80;
  bass.gain.value = 0;
  bands[bands.length - 1].connect(bass);
  return { bands, bass };
}

/**
 * Uniform numbers in [0, 1) from a seed (a 32-bit mixing generator): the same seed gives the
 * same numbers.
 */
export function seededRandom(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/**
 * A two-channel impulse of decaying noise, faded in over 4 ms. `random` gives uniform numbers in
 * [0, 1); by default a sequence seeded by the length, so that one size always sounds the same
 * however the slider got there.
 */
export function makeImpulseResponse(
  ctx: BaseAudioContext,
  seconds: number,
  random: () => number = seededRandom(Math.round(seconds * 1000)),
): AudioBuffer {
  const rate = ctx.sampleRate;
  const n = Math.max(1, Math.floor(rate * seconds));
  const a = Math.floor(rate * 0.004);
  const buffer = ctx.createBuffer(2, n, rate);
  for (let c = 0; c < 2; c++) {
    const data = buffer.getChannelData(c);
    for (let i = 0; i < n; i++) {
      data[i] = (random() * 2 - 1) * Math.pow(1 - i / n, 3.2) * Math.min(1, i / Math.max(1, a));
    }
  }
  return buffer;
}

export interface EffectNodes {
  dry: GainNode;
  send: GainNode;
  ret: GainNode;
  delays: DelayNode[];
  tones: BiquadFilterNode[];
  selfGains: GainNode[];
  crossGains: GainNode[];
  predelay: DelayNode;
  convolver: ConvolverNode;
  space: GainNode;
}

/** Runs `run` after `ms` unless the answered function is called first. */
export type Delay = (run: () => void, ms: number) => () => void;

const timerDelay: Delay = (run, ms) => {
  const timer = setTimeout(run, ms);
  return () => clearTimeout(timer);
};

/**
 * How long the space's size must stay put before its impulse is rebuilt. Building one (the noise
 * and the convolver's own preparation of it) holds the page's main thread for a tenth of a second
 * or more, too long to repeat on every step of a dragged slider.
 */
export const IMPULSE_SETTLE_MS = 250;

export function createEffectChain(ctx: BaseAudioContext, delay: Delay = timerDelay): EffectChain & { nodes: EffectNodes } {
  const input = ctx.createGain();
  const dry = ctx.createGain();
  const output = ctx.createGain();
  input.connect(dry).connect(output);

  // Echo: two delay lines, each repeat passing the tone filter once more; the cross gains
  // feed each line's repeats into the other channel (ping-pong).
  const send = ctx.createGain();
  send.gain.value = 0;
  const split = ctx.createChannelSplitter(2);
  const merge = ctx.createChannelMerger(2);
  const ret = ctx.createGain();
  ret.gain.value = 0;
  input.connect(send).connect(split);
  const delays = [0, 1].map(() => ctx.createDelay(1.1));
  const tones = [0, 1].map(() => {
    const f = ctx.createBiquadFilter();
    f.type = "lowpass";
    f.Q.value = FLAT_Q;
    return f;
  });
  const selfGains = [0, 1].map(() => {
    const g = ctx.createGain();
    g.gain.value = 0;
    return g;
  });
  const crossGains = [0, 1].map(() => {
    const g = ctx.createGain();
    g.gain.value = 0;
    return g;
  });
  for (const c of [0, 1]) {
    split.connect(delays[c], c);
    delays[c].connect(tones[c]);
    tones[c].connect(selfGains[c]).connect(delays[c]);
    delays[c].connect(merge, 0, c);
    tones[c].connect(crossGains[c]).connect(delays[1 - c]);
  }
  merge.connect(ret).connect(output);

  // Space: pre-delay into a convolver with a generated impulse.
  const predelay = ctx.createDelay(0.5);
  const convolver = ctx.createConvolver();
  convolver.normalize = true;
  const space = ctx.createGain();
  space.gain.value = 0;
  input.connect(predelay).connect(convolver).connect(space).connect(output);

  let cancelBuild: (() => void) | null = null;
  const dropPendingBuild = () => {
    cancelBuild?.();
    cancelBuild = null;
  };
  const buildImpulse = (size: number) => {
    dropPendingBuild();
    convolver.buffer = makeImpulseResponse(ctx, size);
    chain.impulseSize = size;
  };

  const chain = {
    input,
    output,
    impulseSize: 0,
    nodes: { dry, send, ret, delays, tones, selfGains, crossGains, predelay, convolver, space },
    apply(effects: EffectParams, immediate: boolean) {
      const set = (p: AudioParam, v: number) => setParam(ctx, p, v, immediate, EFFECT_TIME_CONSTANT);
      const m = effects.mix / 100;
      const echo = effects.mode === "echo";
      const inSpace = effects.mode === "space";
      const g = clamp(effects.feedback, 0, 85) / 100;
      set(dry.gain, inSpace ? 1 - m * 0.4 : 1);
      set(send.gain, echo ? 1 : 0);
      set(ret.gain, echo ? m : 0);
      for (const c of [0, 1]) {
        set(delays[c].delayTime, clamp(effects.timeMs, echoTimeRange.min, echoTimeRange.max) / 1000);
        set(tones[c].frequency, effects.tone);
        set(selfGains[c].gain, echo && !effects.pingPong ? g : 0);
        set(crossGains[c].gain, echo && effects.pingPong ? g : 0);
      }
      set(space.gain, inSpace ? m : 0);
      set(predelay.delayTime, effects.predelayMs / 1000);
      const size = clamp(effects.size, spaceSizeRange.min, spaceSizeRange.max);
      if (!inSpace || Math.abs(size - chain.impulseSize) <= 0.05) {
        // Outside the space, or back at the size already built: nothing to build.
        dropPendingBuild();
      } else if (immediate || chain.impulseSize === 0) {
        buildImpulse(size);
      } else {
        // A new size while it may still be moving: build once it has settled.
        dropPendingBuild();
        cancelBuild = delay(() => {
          cancelBuild = null;
          buildImpulse(size);
        }, IMPULSE_SETTLE_MS);
      }
    },
  };
  return chain;
}

/** The processing chain up to the limiter, its make-up taken back, and the analyser; the output goes to the destination. */
export function buildSoundGraph(ctx: BaseAudioContext): SoundGraph {
  const { bands, bass } = createEqChain(ctx);
  const effects = createEffectChain(ctx);
  const preamp = ctx.createGain();
  const limiter = ctx.createDynamicsCompressor();
  const output = ctx.createGain();
  bass.connect(effects.input);
  effects.output.connect(preamp).connect(limiter).connect(output);
  const analyser = ctx.createAnalyser();
  analyser.fftSize = 2048;
  analyser.smoothingTimeConstant = 0.75;
  output.connect(analyser);
  output.connect(ctx.destination);
  return { context: ctx, bands, bass, effects, preamp, limiter, output, analyser };
}

/** Sets every parameter of a graph from the settings, at once or with short ramps. */
export function applySoundTo(graph: SoundGraph, settings: EqLevels, effects: EffectParams, immediate: boolean): void {
  const ctx = graph.context;
  const set = (p: AudioParam, v: number) => setParam(ctx, p, v, immediate, EQ_TIME_CONSTANT);
  graph.bands.forEach((band, n) => set(band.gain, bandDb(settings, n)));
  set(graph.bass.gain, bassDb(settings));
  graph.effects.apply(effects, immediate);
  set(graph.preamp.gain, Math.pow(10, preampDb(settings, effects) / 20));
  const lim = limiterSetting(settings, effects);
  set(graph.limiter.threshold, lim.threshold);
  set(graph.limiter.ratio, lim.ratio);
  set(graph.limiter.knee, lim.knee);
  set(graph.limiter.attack, lim.attack);
  set(graph.limiter.release, lim.release);
  set(graph.output.gain, Math.pow(10, -limiterMakeupDb(lim) / 20));
}

/** source -> trim -> fade -> the graph's first band. */
export function createDeckChain(ctx: BaseAudioContext, source: AudioNode, graph: SoundGraph): DeckChain {
  const trim = ctx.createGain();
  const fade = ctx.createGain();
  source.connect(trim).connect(fade).connect(graph.bands[0]);
  return { source, trim, fade };
}

/** 64 points of an equal-power fade: sin rising to 1 ("in") or cos falling to 0 ("out"). */
export function fadeCurve(direction: "in" | "out"): Float32Array {
  const curve = new Float32Array(64);
  for (let i = 0; i < 64; i++) {
    const x = (i / 63) * (Math.PI / 2);
    curve[i] = direction === "in" ? Math.sin(x) : Math.cos(x);
  }
  return curve;
}

export function rampParam(ctx: BaseAudioContext, param: AudioParam, direction: "in" | "out", seconds: number): void {
  const now = ctx.currentTime;
  param.cancelScheduledValues(now);
  param.setValueCurveAtTime(fadeCurve(direction), now, Math.max(0.05, seconds));
}

/** Magnitude response in dB of a chain of filters at the given frequencies. */
export function chainResponseDb(filters: BiquadFilterNode[], frequencies: readonly number[]): number[] {
  const hz = Float32Array.from(frequencies);
  const mag = new Float32Array(hz.length);
  const phase = new Float32Array(hz.length);
  const product = new Array<number>(hz.length).fill(1);
  for (const f of filters) {
    f.getFrequencyResponse(hz, mag, phase);
    for (let i = 0; i < hz.length; i++) product[i] *= mag[i];
  }
  return product.map((p) => 20 * Math.log10(p));
}

// ---------------------------------------------------------------------------------------------
// The live graph of this window

let context: AudioContext | null = null;
let graph: SoundGraph | null = null;
const attached = new Map<HTMLMediaElement, DeckChain>();
let outputMode: OutputMode = "stereo";
let upmixer: Upmixer | null = null;
let appliedMap = standardOrder.join(",");
let responseChain: EqChain | null = null;
const rest = createContextRest();
/** Whether nothing should sound now (the player is stopped); never, until the sound store tells. */
let quiet: () => boolean = () => false;

/** The window's audio context; created suspended on first use. */
export function audioContext(): AudioContext {
  if (!context) {
    context = new AudioContext();
    context.suspend().catch(() => {});
  }
  return context;
}

export function maxOutputChannels(): number {
  try {
    const n = audioContext().destination.maxChannelCount;
    return Number.isFinite(n) && n > 0 ? n : 2;
  } catch {
    return 2;
  }
}

export function ensureAudioGraph(decks: readonly HTMLMediaElement[], settings: EqLevels, effects: EffectParams): void {
  const ctx = audioContext();
  if (!graph) {
    graph = buildSoundGraph(ctx);
    outputMode = "stereo";
    applySoundTo(graph, settings, effects, true);
  }
  for (const deck of decks) {
    if (attached.has(deck)) continue;
    const chain = createDeckChain(ctx, ctx.createMediaElementSource(deck), graph);
    attached.set(deck, chain);
  }
  resumeAudio();
  if (quiet()) rest.restSoon(ctx, quiet);
}

export function graphAttached(): boolean {
  return attached.size > 0;
}

export function resumeAudio(): void {
  if (!context || attached.size === 0) return;
  rest.wake(context);
}

/**
 * The sound has stopped, or may have: from now on the context is suspended a few seconds after
 * each stop if `isQuiet()` still holds then; anything that sounds again resumes it.
 */
export function restAudio(isQuiet: () => boolean): void {
  quiet = isQuiet;
  if (context) rest.restSoon(context, quiet);
}

export function setDeckTrim(deck: HTMLMediaElement, gain: number): void {
  const chain = attached.get(deck);
  if (!chain || !context || !Number.isFinite(gain)) return;
  chain.trim.gain.setTargetAtTime(gain, context.currentTime, TRIM_TIME_CONSTANT);
}

export function setDeckFade(deck: HTMLMediaElement, gain: number): void {
  const chain = attached.get(deck);
  if (!chain || !context) return;
  const now = context.currentTime;
  chain.fade.gain.cancelScheduledValues(now);
  chain.fade.gain.setValueAtTime(gain, now);
}

export function rampFade(deck: HTMLMediaElement, direction: "in" | "out", seconds: number): void {
  const chain = attached.get(deck);
  if (!chain || !context) return;
  rampParam(context, chain.fade.gain, direction, seconds);
}

export function applySound(settings: EqLevels, effects: EffectParams, immediate = false): void {
  if (graph) applySoundTo(graph, settings, effects, immediate);
}

export function getAnalyser(): AnalyserNode | null {
  return graph?.analyser ?? null;
}

/** The equaliser's and bass shelf's response in dB, from a small offline copy of the chain. */
export function eqResponse(settings: EqLevels, frequencies: readonly number[]): number[] {
  if (!responseChain) responseChain = createEqChain(new OfflineAudioContext(1, 128, 44100));
  const chain = responseChain;
  chain.bands.forEach((band, n) => (band.gain.value = bandDb(settings, n)));
  chain.bass.gain.value = bassDb(settings);
  return chainResponseDb([...chain.bands, chain.bass], frequencies);
}

export interface RouteSettings extends SurroundLevels {
  map: SpeakerMap;
}

/** Switches the graph's output between plain stereo and the upmixer; answers the mode in use. */
export function routeOutput(mode: OutputMode, surround: RouteSettings): OutputMode {
  if (!context || !graph) return "stereo";
  const dest = context.destination;
  const wanted = Math.max(6, Math.max(...surround.map) + 1);
  let use = mode;
  if (use === "upmix") {
    try {
      dest.channelCount = wanted;
    } catch {
      use = "stereo";
    }
  }
  if (use !== outputMode) {
    graph.output.disconnect();
    graph.output.connect(graph.analyser);
    if (use === "upmix") {
      if (!upmixer) upmixer = createUpmixer(context);
      dest.channelInterpretation = "discrete";
      graph.output.connect(upmixer.input);
      upmixer.output.connect(dest);
    } else {
      upmixer?.output.disconnect();
      dest.channelCount = 2;
      dest.channelInterpretation = "speakers";
      graph.output.connect(dest);
    }
    outputMode = use;
  }
  if (use === "stereo" && dest.channelCount !== 2) dest.channelCount = 2;
  if (upmixer) {
    upmixer.apply(surround);
    const key = surround.map.join(",");
    if (key !== appliedMap) {
      upmixer.setMap(surround.map);
      appliedMap = key;
    }
  }
  return use;
}

/** Plays one second of pink noise into one upmixer output; settles when it has ended. */
export function playSpeakerNoise(output: number): Promise<void> {
  const ctx = context;
  const up = upmixer;
  if (!ctx || !up || outputMode !== "upmix") return Promise.resolve();
  rest.wake(ctx);
  return new Promise<void>((resolve) => {
    const source = ctx.createBufferSource();
    source.buffer = pinkNoise(ctx, 1);
    source.connect(up.direct[output]);
    source.onended = () => {
      source.disconnect();
      if (quiet()) rest.restSoon(ctx, quiet);
      resolve();
    };
    source.start();
  });
}
