// The tag editor in a real browser with a stand-in bridge at the program's default window size:
// a changed box, text field or lyrics, is marked by its amber border, and the hint of a mixed
// field is shown whole; in the smallest window the dialog still fits.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { settings, startPage } from "../lib/browser.mjs";

const song = (i, more = {}) => ({
  id: i, path: `/music/${i}.mp3`, title: `Track ${i}`, artist: "Artist", albumArtist: null, albumId: 1, album: "Album",
  genre: null, year: 1995, trackNumber: i, discNumber: 1, duration: 200, artworkPath: null, favorite: false, playCount: 0,
  dateAdded: 0, missing: false, rating: 0, composer: null, loudness: null, peak: null, albumLoudness: null, ...more,
});
const songs = [song(1), song(2, { artist: "Other", year: 2001 })];
const tagsOf = (s) => ({
  title: s.title, artist: s.artist, album: s.album, albumArtist: null, composer: null, genre: "Film", year: s.year,
  track: s.trackNumber, disc: 1, lyrics: null, hasArtwork: false,
});
const album = { id: 1, name: "Album", artist: "Artist", artistId: null, year: 1995, artworkPath: null, songCount: 2, duration: 400 };
const fixtures = {
  get_settings: { value: settings("/music") },
  playlists: { value: [] },
  albums: { value: [album] },
  album: { value: { album, songs } },
  folder: { value: { path: null, name: "Folders", crumbs: [{ name: "Folders", path: null }], folders: [], songs: [], totalSongs: 2 } },
  songs_count: { value: 2 },
  list_songs: { value: songs },
  get_songs: { value: [songs[0]] },
};

const AMBER = "rgb(234, 165, 60)";
const LINE = "rgb(58, 47, 39)";

let site;
before(async () => {
  site = await startPage();
});
after(async () => {
  await site?.stop();
});

/** Opens the page with read_tags answering each song's own tags. */
async function open() {
  const page = await site.open({ fixtures });
  await page.evaluate((tags) => {
    window.__fixtures = new Proxy(window.__fixtures, {
      get(target, key) {
        if (key !== "read_tags") return target[key];
        // The stand-in bridge records a call before it looks up the answer.
        return { value: tags[window.__calls[window.__calls.length - 1].args.songId] };
      },
    });
  }, Object.fromEntries(songs.map((s) => [s.id, tagsOf(s)])));
  await page.getByRole("navigation", { name: "Library" }).waitFor();
  return page;
}

const border = (locator) => locator.evaluate((e) => getComputedStyle(e).borderTopColor);

describe("the tag editor", () => {
  test("one song: a changed field and changed lyrics get the amber border, the others keep the line", async () => {
    const page = await open();
    await page.getByRole("navigation", { name: "Library" }).getByRole("button", { name: "Songs", exact: true }).click();
    await page.locator("main [role=row]", { hasText: "Track 1" }).first().click({ button: "right" });
    await page.getByRole("menuitem", { name: "Edit Info…" }).click();
    const dialog = page.getByRole("dialog", { name: "Edit Info" });
    await page.waitForFunction(() => document.querySelector("[role=dialog] input[aria-label=Title]")?.value === "Track 1");
    const title = dialog.getByLabel("Title");
    const lyrics = dialog.getByLabel("Lyrics");
    // The editor opens with the focus in the title: moved away, so that no focus look colours it.
    await dialog.getByLabel("Genre").focus();
    assert.deepEqual([await border(title), await border(lyrics)], [LINE, LINE]);

    await title.fill("Track One");
    await lyrics.fill("[00:01.00] la");
    // Away from both boxes, so no focus look colours them.
    await dialog.getByLabel("Genre").focus();
    assert.deepEqual(
      [await border(title), await border(lyrics), await border(dialog.getByLabel("Artist (singers)"))],
      [AMBER, AMBER, LINE],
    );
    await dialog.getByRole("button", { name: "Save 2 changes" }).waitFor();
    await page.closeContext();
  });

  test("several songs: at 1280×820 each mixed field shows its whole hint; the smallest window holds the dialog", async () => {
    const page = await open();
    await page.getByRole("navigation", { name: "Library" }).getByRole("button", { name: "Albums", exact: true }).click();
    await page.locator("main").getByText("Album", { exact: true }).first().click({ button: "right" });
    await page.getByRole("menuitem", { name: "Edit Info for 2 Songs…" }).click();
    await page.waitForFunction(() => document.querySelector("[role=dialog] input[aria-label=Genre]")?.readOnly === false);
    const hint = "Mixed: leave empty to keep each song's value";
    const boxes = await page.evaluate((text) => {
      const measure = document.createElement("canvas").getContext("2d");
      const dialog = document.querySelector("[role=dialog]").getBoundingClientRect();
      return [...document.querySelectorAll("[role=dialog] input")].map((input) => {
        const s = getComputedStyle(input);
        measure.font = `${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
        const r = input.getBoundingClientRect();
        return {
          label: input.getAttribute("aria-label"),
          placeholder: input.placeholder,
          room: input.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight),
          needed: measure.measureText(text).width,
          inside: r.left >= dialog.left && r.right <= dialog.right && r.top >= 0 && r.bottom <= window.innerHeight,
        };
      });
    }, hint);
    const mixed = boxes.filter((b) => b.placeholder === hint).map((b) => b.label);
    // The two songs differ in their artist, year and track; Track is not shown for several songs.
    assert.deepEqual(mixed, ["Artist (singers)", "Year"]);
    for (const b of boxes) {
      assert.ok(b.inside, `${b.label} lies outside the dialog or the window`);
      if (b.placeholder === hint) assert.ok(b.needed <= b.room, `${b.label}: the hint needs ${b.needed} px, the box has ${b.room}`);
    }

    // In the smallest window the whole dialog, its Save button included, stays in view.
    await page.setViewportSize({ width: 960, height: 620 });
    const inView = await page.evaluate(() =>
      [document.querySelector("[role=dialog]"), [...document.querySelectorAll("[role=dialog] button")].find((b) => b.textContent === "Save")]
        .map((e) => e.getBoundingClientRect())
        .map((r) => r.top >= 0 && r.bottom <= window.innerHeight),
    );
    assert.deepEqual(inView, [true, true]);
    await page.closeContext();
  });
});
