// Shared by the offline level tests here and the same check in the real program: runs inside a
// page that holds the bundled sound modules as `window.sound` (../audio/lib.mjs, bundleSound).

/**
 * In the page: renders sines through the whole graph (equaliser, effect, preamp, limiter and what
 * follows it) in an OfflineAudioContext. `flat`: the equaliser on at Flat, one row per input
 * level under the limiter's threshold, with the gain from input to output. `boosted`: preamp +12
 * and the 1 kHz band +12, a full-scale 1 kHz sine from the first sample and one that starts after
 * silence, with the output's peak and the peak the preamp hands the limiter.
 */
export async function graphLevels() {
  const { buildSoundGraph, applySoundTo, effectPresets } = window.sound;
  const rate = 44100;
  const off = effectPresets.find((p) => p.id === "off");
  const flatEq = { enabled: true, bands: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0], bass: 0, preamp: 0 };
  const boostedEq = { enabled: true, bands: [0, 0, 0, 0, 0, 12, 0, 0, 0, 0], bass: 0, preamp: 12 };
  const dbOf = (v) => 20 * Math.log10(v);

  /** Renders a 1 kHz sine of `amplitude` from `startAt` s through the graph; `tap` "output" or "preamp". */
  const render = async (eq, amplitude, startAt, tap = "output") => {
    const ctx = new OfflineAudioContext(2, rate, rate);
    const graph = buildSoundGraph(ctx);
    applySoundTo(graph, eq, off, true);
    if (tap === "preamp") {
      graph.preamp.disconnect();
      graph.preamp.connect(ctx.destination);
    }
    const osc = ctx.createOscillator();
    osc.frequency.value = 1000;
    const amp = ctx.createGain();
    amp.gain.value = amplitude;
    osc.connect(amp).connect(graph.bands[0]);
    osc.start(startAt);
    const buf = await ctx.startRendering();
    return [buf.getChannelData(0), buf.getChannelData(1)];
  };
  const rms = (x, from) => {
    let s = 0;
    for (let i = from; i < x.length; i++) s += x[i] * x[i];
    return Math.sqrt(s / (x.length - from));
  };
  const peak = (channels) => {
    let p = 0;
    for (const x of channels) for (let i = 0; i < x.length; i++) p = Math.max(p, Math.abs(x[i]));
    return p;
  };

  const flat = [];
  for (const inDb of [-20, -6, -3]) {
    const amplitude = Math.pow(10, inDb / 20);
    const [left] = await render(flatEq, amplitude, 0);
    // Past the filters' and the limiter's settling; a sine's rms is its amplitude over √2.
    flat.push({ inDb, gainDb: dbOf(rms(left, Math.floor(rate * 0.3)) / (amplitude / Math.SQRT2)) });
  }
  const boosted = [];
  for (const [signal, startAt] of [["a full-scale sine from the first sample", 0], ["a full-scale sine after 0.3 s of silence", 0.3]]) {
    boosted.push({
      signal,
      peakDb: dbOf(peak(await render(boostedEq, 1, startAt))),
      unlimitedDb: dbOf(peak(await render(boostedEq, 1, startAt, "preamp"))),
    });
  }
  return { flat, boosted };
}
