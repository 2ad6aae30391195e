import { expect, test } from "vitest";
import { bandDb, bassDb, effectHeadroomDb, limiterSetting, preampDb } from "./graph";
import { effectPresets, type EffectParams, type EqLevels } from "./presets";
import { mapDeviceChannels, orderLabel } from "./upmix";

const off = effectPresets[0];
const echo30: EffectParams = { ...off, mode: "echo", mix: 30 };
const eq = (over: Partial<EqLevels>): EqLevels => ({ enabled: true, bands: [0, 0, 0, 6, 0, 0, 0, 0, 0, 0], bass: 50, preamp: 0, ...over });

test.each([
  ["equaliser with +6 dB band and 50 % bass", eq({}), off, -6.12],
  ["the same with an echo at mix 30", eq({}), echo30, -7.32],
  ["cuts only: no headroom needed", eq({ bands: [-3, -3, 0, 0, 0, 0, 0, 0, 0, 0], bass: 0, preamp: 2 }), off, 2],
  ["equaliser off ignores bands, bass and preamp", eq({ enabled: false, preamp: 5 }), off, 0],
  ["equaliser off, space at mix 50", eq({ enabled: false }), { ...off, mode: "space", mix: 50 } as EffectParams, -2],
])("preampDb: %s", (_name, settings, effects, db) => {
  expect(preampDb(settings, effects)).toBeCloseTo(db, 9);
});

test("bass, bands and effect headroom follow the switch", () => {
  expect(bassDb(eq({ bass: 100 }))).toBe(12);
  expect(bassDb(eq({ enabled: false, bass: 100 }))).toBe(0);
  expect(bandDb(eq({ bands: [1, 2] }), 5)).toBe(0);
  expect(bandDb(eq({ enabled: false }), 3)).toBe(0);
  expect(effectHeadroomDb({ ...off, mix: 100 })).toBe(0);
  expect(effectHeadroomDb({ ...echo30, mix: 100 })).toBe(4);
});

test.each([
  ["equaliser on", eq({}), off, { threshold: -1.5, ratio: 20 }],
  ["effect on", eq({ enabled: false }), echo30, { threshold: -1.5, ratio: 20 }],
  ["both off (graph kept for crossfades)", eq({ enabled: false }), off, { threshold: 0, ratio: 1 }],
])("limiter: %s", (_name, settings, effects, wanted) => {
  expect(limiterSetting(settings, effects)).toEqual({ ...wanted, knee: 0, attack: 0.003, release: 0.25 });
});

test.each([
  ["5.1", [1, 2, 3, 4, 5, 6], [0, 1, 2, 3, 4, 5]],
  ["5.1 with rear codes", [1, 2, 3, 4, 33, 34], [0, 1, 2, 3, 4, 5]],
  ["7.1 prefers side codes 5 and 6", [1, 2, 3, 4, 33, 34, 5, 6], [0, 1, 2, 3, 6, 7]],
  ["33 preferred to 10", [1, 2, 3, 4, 33, 34, 10, 11], [0, 1, 2, 3, 4, 5]],
  ["no subwoofer", [1, 2, 3, 5, 6], null],
  ["empty", [], null],
  ["a speaker past the eighth channel", [1, 2, 3, 4, 0, 0, 0, 0, 5, 6], null],
])("mapDeviceChannels: %s", (_name, labels, map) => {
  expect(mapDeviceChannels(labels)).toEqual(map);
});

test("orderLabel names speakers in device channel order", () => {
  expect(orderLabel([0, 1, 3, 2, 4, 5])).toBe("L R Sub C SL SR");
  expect(orderLabel([0, 1, 2, 3, 6, 7])).toBe("L R C Sub SL SR");
});
