// Keyboard focus in a real browser with a stand-in bridge: Tab walks every control of a page,
// and wherever it lands the control is drawn and shows the focus ring, the buttons that appear
// only under the pointer (a tile's "Play …", a row's heart, a station's remove) included.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { assertNoProblem, settings, startPage } from "../lib/browser.mjs";

const song = (i) => ({
  id: i, path: `/music/${i}.mp3`, title: `Track ${i}`, artist: "Artist", albumArtist: null, albumId: 1, album: "Album",
  genre: null, year: 1995, trackNumber: i, discNumber: 1, duration: 200, artworkPath: null, favorite: false, playCount: 0,
  dateAdded: 0, missing: false, rating: 0, composer: null, loudness: null, peak: null, albumLoudness: null,
});
const station = (i) => ({
  id: i, uuid: null, name: `Station ${i}`, url: `http://127.0.0.1:9/${i}`, homepage: null, favicon: null, country: "India",
  codec: "MP3", bitrate: 128, tags: null,
});
const albums = Array.from({ length: 4 }, (_, i) => ({
  id: i + 1, name: `Album ${i}`, artist: "Artist", artistId: null, year: 2000, artworkPath: null, songCount: 3, duration: 600,
}));
const folders = Array.from({ length: 3 }, (_, i) => ({
  path: `/music/Folder ${i}`, name: `Folder ${i}`, songCount: 2, isLibraryFolder: false, artworkPath: null,
}));
const fixtures = {
  get_settings: { value: settings("/music") },
  playlists: { value: [{ id: 5, name: "Gym", kind: "normal", rules: null, meta: null, songCount: 2 }] },
  albums: { value: albums },
  folder: { value: { path: null, name: "Folders", crumbs: [{ name: "Folders", path: null }], folders, songs: [], totalSongs: 6 } },
  songs_count: { value: 3 },
  list_songs: { value: [1, 2, 3].map(song) },
  radio_stations: { value: [station(1), station(2)] },
};

let site;
before(async () => {
  site = await startPage();
});
after(async () => {
  await site?.stop();
});

/**
 * What is wrong with the focused control, or null: it has a box, is drawn (its own opacity
 * times its ancestors' at least one half) and shows the focus ring: a 2 px amber outline, a
 * ring shadow, or for a text box or drop-down its amber border.
 */
function focusProblem() {
  const el = document.activeElement;
  if (!el || el === document.body) return null;
  const name = `${el.tagName.toLowerCase()} "${el.getAttribute("aria-label") ?? el.textContent.trim().slice(0, 40)}"`;
  const box = el.getBoundingClientRect();
  if (box.width === 0 || box.height === 0) return `${name} has no box`;
  let opacity = 1;
  for (let e = el; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
  if (opacity < 0.5) return `${name} is drawn at opacity ${opacity.toFixed(2)}`;
  const style = getComputedStyle(el);
  const amber = (color) => /^rgba?\(234, 165, 60(\)|, (0\.[5-9]|1))/.test(color);
  const outline = style.outlineStyle === "solid" && parseFloat(style.outlineWidth) >= 2 && amber(style.outlineColor);
  const ring = / 0px 0px 0px [1-9]/.test(style.boxShadow);
  const amberBorder = el.matches("input, textarea, select") && amber(style.borderTopColor);
  if (!outline && !ring && !amberBorder) return `${name} shows no focus ring`;
  return null;
}

/**
 * Presses Tab until the focus comes back to where it started, checking each control it lands
 * on; answers the accessible names of the controls walked.
 */
async function walk(page) {
  const names = [];
  const where = () => page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return null;
    el.__walked ??= Math.random();
    return { id: el.__walked, name: el.getAttribute("aria-label") ?? el.textContent.trim() };
  });
  await page.keyboard.press("Tab");
  const first = await where();
  assert.ok(first, "Tab focuses nothing");
  for (let now = first, i = 0; i < 300; i++) {
    await assertNoProblem(page, focusProblem);
    names.push(now.name);
    await page.keyboard.press("Tab");
    now = await where();
    // Past the last control the focus leaves the page for a moment: Tab again comes back.
    if (!now) {
      await page.keyboard.press("Tab");
      now = await where();
    }
    if (now?.id === first.id) return names;
  }
  assert.fail(`the focus did not come back to "${first.name}" after 300 presses`);
}

async function openAt(link, shown, storage) {
  const page = await site.open({ fixtures, storage });
  await page.getByRole("navigation", { name: "Library" }).getByRole("button", { name: link, exact: true }).click();
  await page.locator("main").getByText(shown, { exact: true }).first().waitFor();
  // The pointer rests away from every tile, so nothing is shown by hovering.
  await page.mouse.move(640, 5);
  return page;
}

describe("keyboard focus", () => {
  const pages = [
    { link: "Albums", shown: "Album 0", expect: ["Play Album 0", "Play Album 3"] },
    { link: "Folders", shown: "Folder 0", expect: ["Play Folder 0", "Play Folder 2"] },
    { link: "Songs", shown: "Track 1", expect: ["Add to favourites"] },
    { link: "Radio", shown: "Station 1", expect: ["Play Station 1", "Remove from My Stations"], storage: { "zuna.radioTab": "mine" } },
  ];
  for (const p of pages) {
    test(`${p.link}: every control Tab lands on is drawn and shows the focus ring`, async () => {
      const page = await openAt(p.link, p.shown, p.storage);
      const names = await walk(page);
      for (const name of p.expect) assert.ok(names.includes(name), `Tab never reached "${name}" (${names.join(", ")})`);
      await page.closeContext();
    });
  }
});
