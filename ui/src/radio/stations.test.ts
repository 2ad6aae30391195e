import { describe, expect, test } from "vitest";
import type { Station } from "../types";
import { linkStation, nameForLink, sameStation, stationLine } from "./stations";

const base: Station = {
  id: 0, uuid: null, name: "S", url: "http://s/", homepage: null, favicon: null,
  country: null, codec: null, bitrate: null, tags: null,
};

describe("station texts", () => {
  test.each([
    [{ country: "India", codec: "MP3", bitrate: 128, tags: "a,b,c,d" }, "India · MP3 128 kbps · a, b, c"],
    [{ bitrate: 64 }, "64 kbps"],
    [{ codec: "AAC", tags: "jazz" }, "AAC · jazz"],
    [{}, ""],
  ])("stationLine of %o", (fields, line) => {
    expect(stationLine({ ...base, ...fields })).toBe(line);
  });

  test("same station: by uuid when both have one, else by link", () => {
    expect(sameStation({ ...base, uuid: "a" }, { ...base, uuid: "a", url: "http://other" })).toBe(true);
    expect(sameStation({ ...base, uuid: "a" }, { ...base, uuid: "b" })).toBe(false);
    expect(sameStation({ ...base, uuid: "a" }, base)).toBe(true);
    expect(sameStation(base, { ...base, url: "http://t/" })).toBe(false);
  });

  test.each([
    ["  My FM ", "http://x.example/a", "My FM"],
    ["", " https://radio.example:8000/live ", "radio.example"],
    ["", "not a link", "Radio"],
  ])("a link station named %j with link %j is %j", (name, link, want) => {
    expect(nameForLink(name, link)).toBe(want);
    expect(linkStation(name, link)).toMatchObject({ id: 0, uuid: null, name: want, url: link.trim(), favicon: null });
  });
});
