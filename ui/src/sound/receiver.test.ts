import { describe, expect, test } from "vitest";
import { groupedModes, modeTitle, passThroughChoice, shortAddress, soundModeGroup } from "./receiver";

const opt = (value: string, available = true, title = value) => ({ value, title, available });

describe("receiver helpers", () => {
  test.each([
    ["dolbySurround", "Dolby & DTS"],
    ["neuralX", "Dolby & DTS"],
    ["dtsNeoX", "Dolby & DTS"],
    ["PLIIMovie", "Dolby & DTS"],
    ["pl2xMusic", "Dolby & DTS"],
    ["multiChStereo", "Direct & Stereo"],
    ["2chStereo", "Direct & Stereo"],
    ["AFD", "Direct & Stereo"],
    ["direct", "Direct & Stereo"],
    ["hallA", "Other modes"],
    ["", "Other modes"],
  ])("%s sorts into %s", (value, group) => {
    expect(soundModeGroup(value)).toBe(group);
  });

  test.each([
    ["http://192.168.1.20:10000/sony", "192.168.1.20"],
    ["http://10.0.0.5:8080/x", "10.0.0.5:8080/x"],
    ["http://10.0.0.5:80/sony", "10.0.0.5"],
    ["http://10.0.0.5:80/sony/x", "10.0.0.5:80/sony/x"],
  ])("%s is shown as %s", (baseUrl, shown) => {
    expect(shortAddress(baseUrl)).toBe(shown);
  });

  test("titles fall back to the value, then to a dash", () => {
    const fields = { current: null, options: [opt("a", true, "Alpha")] };
    expect(modeTitle(fields, "a")).toBe("Alpha");
    expect(modeTitle(fields, "b")).toBe("b");
    expect(modeTitle(fields, null)).toBe("—");
  });

  test("the pass-through choice is the first offered and available, in fixed order", () => {
    expect(passThroughChoice({ current: null, options: [opt("multiChStereo"), opt("direct")] })).toBe("direct");
    expect(passThroughChoice({ current: null, options: [opt("afd", false), opt("multiChStereo")] })).toBe("multiChStereo");
    expect(passThroughChoice({ current: null, options: [opt("afd", false), opt("hall")] })).toBeNull();
  });

  test("groups keep the receiver's order and leave empty groups out", () => {
    const fields = { current: null, options: [opt("hall"), opt("direct"), opt("dolbySurround"), opt("2chStereo")] };
    expect(groupedModes(fields).map((g) => [g.group, g.options.map((o) => o.value)])).toEqual([
      ["Dolby & DTS", ["dolbySurround"]],
      ["Direct & Stereo", ["direct", "2chStereo"]],
      ["Other modes", ["hall"]],
    ]);
  });
});
