import { describe, expect, test } from "vitest";
import { defaultEffects, defaultSurround, loadSoundRecords, loadSoundSettings, soundSettingsText } from "./settings";

const flat = [0, 0, 0, 0, 0, 0, 0, 0, 0, 0];

describe("loadSoundSettings", () => {
  test("first start: equaliser off, flat, effect off, surround on with the music preset", () => {
    expect(loadSoundSettings(null)).toEqual({
      enabled: false,
      bands: flat,
      bass: 0,
      preamp: 0,
      presetId: "flat",
      customPresets: [],
      effects: { ...defaultEffects, presetId: "off" },
      surround: { ...defaultSurround, order: "auto", presetId: "music" },
    });
  });

  test.each([
    ["nine bands", [1, 2, 3, 4, 5, 6, 7, 8, 9]],
    ["eleven bands", [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]],
    ["a text band", [1, 2, 3, 4, "5", 6, 7, 8, 9, 10]],
    ["a null band", [1, 2, 3, 4, null, 6, 7, 8, 9, 10]],
  ])("%s give ten zeros while the other values still load", (_name, bands) => {
    const s = loadSoundSettings(JSON.stringify({ enabled: true, bands, bass: 40, preamp: -3, presetId: null }));
    expect(s).toMatchObject({ enabled: true, bands: flat, bass: 40, preamp: -3, presetId: null });
  });

  test("bad values fall back key by key, and nothing non-finite gets through", () => {
    const s = loadSoundSettings(
      '{"enabled":"yes","bass":1e999,"preamp":"-3","customPresets":[{"id":"custom-1","name":"Mine","bands":[1,1,1,1,1,1,1,1,1,1],"bass":5,"custom":true},{"id":"custom-2","name":"Broken","bands":[1],"bass":5}],' +
        '"effects":{"mode":"reverb","mix":55,"timeMs":1e999,"pingPong":"yes","presetId":7},' +
        '"surround":{"off":true,"center":"loud","lfe":-4,"order":"sideways","orderV":2}}',
    );
    expect(s.enabled).toBe(false);
    expect(s.bass).toBe(0);
    expect(s.preamp).toBe(0);
    expect(s.customPresets.map((p) => p.id)).toEqual(["custom-1"]);
    expect(s.effects).toEqual({ ...defaultEffects, mix: 55 });
    expect(s.surround).toEqual({ ...defaultSurround, off: true, lfe: -4 });
  });

  test.each([
    [{ order: "standard" }, "auto"],
    [{ order: "standard", orderV: 2 }, "standard"],
    [{ order: "swapped" }, "swapped"],
  ])("saved surround %j loads with order %s", (surround, order) => {
    expect(loadSoundSettings(JSON.stringify({ surround })).surround.order).toBe(order);
  });

  test("a saved copy reads back the same settings, keys in their fixed order", () => {
    const s = loadSoundSettings(null);
    s.enabled = true;
    s.bands[3] = 4.5;
    s.presetId = null;
    s.surround.order = "standard";
    const text = soundSettingsText(s);
    expect(Object.keys(JSON.parse(text))).toEqual([
      "enabled", "bands", "bass", "preamp", "presetId", "customPresets", "effects", "surround",
    ]);
    expect(JSON.parse(text).surround.orderV).toBe(2);
    expect(loadSoundSettings(text)).toEqual({ ...s, surround: { ...s.surround, orderV: undefined } });
  });
});

describe("loadSoundRecords", () => {
  test("takes each field from the copy saved last that holds it usable", () => {
    const bands = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10];
    const s = loadSoundRecords([
      { saveNo: 9, enabled: "on", bands: [1, 2], bass: 40, effects: "echo" },
      { saveNo: 8, enabled: true, bands, bass: 10, preamp: -3, effects: { mode: "echo", mix: 50 } },
    ]);
    expect(s).toMatchObject({ enabled: true, bands, bass: 40, preamp: -3, presetId: "flat" });
    expect(s.effects).toMatchObject({ mode: "echo", mix: 50 });
  });
});
