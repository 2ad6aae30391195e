// 5.1 upmix of stereo music: speaker orders, the upmixer's node graph, the device channel map
// read from the output's channel labels, and the pink noise of the speaker test.

/** Device channel for each upmixer output, in the order L, R, C, Sub, SL, SR. */
export type SpeakerMap = number[];

export const standardOrder: SpeakerMap = [0, 1, 2, 3, 4, 5];

export type SpeakerOrder = "auto" | "standard" | "swapped";

export const speakerOrders: Record<SpeakerOrder, SpeakerMap | null> = {
  auto: null,
  standard: [0, 1, 2, 3, 4, 5],
  swapped: [0, 1, 3, 2, 4, 5],
};

/** Channel label codes of each speaker, most preferred first. */
export const channelLabelCodes: number[][] = [[1], [2], [3], [4], [5, 33, 10], [6, 34, 11]];

export interface SurroundPreset {
  id: string;
  name: string;
  center: number;
  surround: number;
  lfe: number;
  rearDelayMs: number;
}

export const surroundPresets: SurroundPreset[] = [
  { id: "music", name: "Music", center: -3, surround: -6, lfe: 0, rearDelayMs: 12 },
  { id: "movie", name: "Movie", center: 0, surround: -2, lfe: 0, rearDelayMs: 12 },
  { id: "wide", name: "Wide Stage", center: -6, surround: 0, lfe: -2, rearDelayMs: 20 },
];

export const surroundGainRange = { min: -12, max: 6 } as const;

export interface Speaker {
  id: "FL" | "C" | "FR" | "SR" | "SL" | "LFE";
  name: string;
  /** The upmixer output that feeds it. */
  output: number;
}

/** Speakers in the order of a full test. */
export const speakerList: Speaker[] = [
  { id: "FL", name: "Front Left", output: 0 },
  { id: "C", name: "Center", output: 2 },
  { id: "FR", name: "Front Right", output: 1 },
  { id: "SR", name: "Surround Right", output: 5 },
  { id: "SL", name: "Surround Left", output: 4 },
  { id: "LFE", name: "Subwoofer", output: 3 },
];

export const dbToGain = (db: number): number => Math.pow(10, db / 20);

/** The levels the upmixer reads. */
export interface SurroundLevels {
  center: number;
  surround: number;
  lfe: number;
  rearDelayMs: number;
}

export interface Upmixer {
  input: GainNode;
  /** Eight inputs: a map can address device channels 0 to 7. */
  output: ChannelMergerNode;
  /** One entry per output for test signals. */
  direct: GainNode[];
  setMap(map: SpeakerMap): void;
  apply(levels: SurroundLevels): void;
}

export const MERGER_INPUTS = 8;
const TIME_CONSTANT = 0.05;
const FLAT_Q = -3.0103;

function mono(ctx: BaseAudioContext, gain: number): GainNode {
  const node = ctx.createGain();
  node.channelCount = 1;
  node.channelCountMode = "explicit";
  node.gain.value = gain;
  return node;
}

function lowpass(ctx: BaseAudioContext, frequency: number): BiquadFilterNode {
  const f = ctx.createBiquadFilter();
  f.type = "lowpass";
  f.frequency.value = frequency;
  f.Q.value = FLAT_Q;
  return f;
}

export function createUpmixer(ctx: BaseAudioContext): Upmixer {
  const input = ctx.createGain();
  input.gain.value = 1;
  input.channelCount = 2;
  input.channelCountMode = "explicit";
  input.channelInterpretation = "speakers";
  const split = ctx.createChannelSplitter(2);
  input.connect(split);

  const outputs = Array.from({ length: 6 }, () => mono(ctx, 1));
  const [outL, outR, outC, outSub, outSL, outSR] = outputs;
  split.connect(outL, 0);
  split.connect(outR, 1);

  const sum = mono(ctx, 0.5);
  split.connect(sum, 0);
  split.connect(sum, 1);

  const center = mono(ctx, 1);
  sum.connect(center).connect(outC);

  const sub = mono(ctx, 1);
  const subLow1 = lowpass(ctx, 120);
  const subLow2 = lowpass(ctx, 120);
  sum.connect(subLow1).connect(subLow2).connect(sub).connect(outSub);

  const diff = mono(ctx, 0.5);
  const invert = mono(ctx, -1);
  split.connect(diff, 0);
  split.connect(invert, 1);
  invert.connect(diff);
  const rearLow = lowpass(ctx, 7000);
  diff.connect(rearLow);
  const delayL = ctx.createDelay(0.1);
  const delayR = ctx.createDelay(0.1);
  const rearL = mono(ctx, 1);
  const rearR = mono(ctx, -1);
  rearLow.connect(delayL).connect(rearL).connect(outSL);
  rearLow.connect(delayR).connect(rearR).connect(outSR);

  const direct = outputs.map((out) => {
    const g = mono(ctx, 1);
    g.connect(out);
    return g;
  });

  const merger = ctx.createChannelMerger(MERGER_INPUTS);

  const setMap = (map: SpeakerMap) => {
    outputs.forEach((out, n) => {
      out.disconnect();
      const channel = map[n];
      if (Number.isInteger(channel) && channel >= 0 && channel < MERGER_INPUTS) out.connect(merger, 0, channel);
    });
  };
  setMap(standardOrder);

  const approach = (param: AudioParam, value: number) => param.setTargetAtTime(value, ctx.currentTime, TIME_CONSTANT);
  const apply = (levels: SurroundLevels) => {
    approach(center.gain, dbToGain(levels.center));
    approach(sub.gain, dbToGain(levels.lfe));
    approach(rearL.gain, dbToGain(levels.surround));
    approach(rearR.gain, -dbToGain(levels.surround));
    approach(delayL.delayTime, levels.rearDelayMs / 1000);
    approach(delayR.delayTime, (levels.rearDelayMs + 6) / 1000);
  };

  return { input, output: merger, direct, setMap, apply };
}

/**
 * The device channel of each speaker from the output's channel labels (one code per device
 * channel): null unless all six speakers are found on six different channels the upmixer
 * can reach.
 */
export function mapDeviceChannels(labels: readonly number[]): SpeakerMap | null {
  const map = channelLabelCodes.map((codes) => {
    for (const code of codes) {
      const at = labels.indexOf(code);
      if (at >= 0) return at;
    }
    return -1;
  });
  if (map.some((at) => at < 0 || at >= MERGER_INPUTS)) return null;
  if (new Set(map).size !== map.length) return null;
  return map;
}

const speakerNames = ["L", "R", "C", "Sub", "SL", "SR"];

/** The speaker names in device channel order, e.g. "L R Sub C SL SR". */
export function orderLabel(map: SpeakerMap): string {
  return speakerNames
    .map((name, n) => ({ name, channel: map[n] }))
    .sort((a, b) => a.channel - b.channel)
    .map((s) => s.name)
    .join(" ");
}

/** One channel of pink noise with 20 ms fades at both ends. */
export function pinkNoise(ctx: BaseAudioContext, seconds = 1, random: () => number = Math.random): AudioBuffer {
  const rate = ctx.sampleRate;
  const n = Math.max(1, Math.floor(rate * seconds));
  const f = Math.max(1, Math.floor(rate * 0.02));
  const buffer = ctx.createBuffer(1, n, rate);
  const data = buffer.getChannelData(0);
  let b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
  for (let i = 0; i < n; i++) {
    const w = random() * 2 - 1;
    b0 = 0.99886 * b0 + w * 0.0555179;
    b1 = 0.99332 * b1 + w * 0.0750759;
    b2 = 0.969 * b2 + w * 0.153852;
    b3 = 0.8665 * b3 + w * 0.3104856;
    b4 = 0.55 * b4 + w * 0.5329522;
    b5 = -0.7616 * b5 - w * 0.016898;
    const env = Math.min(1, i / f, (n - i) / f);
    data[i] = (b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362) * 0.11 * env;
    b6 = w * 0.115926;
  }
  return buffer;
}
