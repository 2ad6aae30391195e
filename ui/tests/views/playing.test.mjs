// What a playing song costs the page in a real browser with a stand-in bridge: the bars on the
// playing row move with the player's time only where they can be seen (a windowed list keeps a
// few rows rendered out of view), and a time update moves the seek bar without laying out the page.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { settings, startPage } from "../lib/browser.mjs";

const TOTAL = 60;
const song = (i) => ({
  id: i + 1, path: `/music/${i}.mp3`, title: `Track ${i}`, artist: "Artist", albumArtist: null, albumId: 1, album: "Album",
  genre: null, year: 2000, trackNumber: i + 1, discNumber: 1, duration: 200, artworkPath: null, favorite: false, playCount: 0,
  dateAdded: 0, missing: false, rating: 0, composer: null, loudness: null, peak: null, albumLoudness: null,
});
const songs = Array.from({ length: TOTAL }, (_, i) => song(i));
const fixtures = {
  get_settings: { value: settings("/music") },
  playlists: { value: [] },
  albums: { value: [] },
  songs_count: { value: TOTAL },
  list_songs: { value: songs },
};
/** The playing song: far enough down the list to be scrolled out of view and into the overscan. */
const PLAYING = 40;

let site;
before(async () => {
  site = await startPage();
});
after(async () => {
  await site?.stop();
});

async function openSongs() {
  const page = await site.open({ fixtures });
  await page.getByRole("navigation", { name: "Library" }).getByRole("button", { name: "Songs", exact: true }).click();
  await page.getByText("Track 0", { exact: true }).waitFor();
  return page;
}

/** Makes `s` the player's song, at `position` of its 200 s. */
const setPlaying = (page, s, isPlaying, position) =>
  page.evaluate(([s, isPlaying, position]) => window.__zunavoAudio.player.setState({ current: s, isPlaying, duration: 200, position }), [s, isPlaying, position]);

/** Scrolls the list so that row `index` stands in the middle of the view, or three rows below its bottom edge. */
const scrollRow = (page, index, where) =>
  page.evaluate(
    ([index, where]) => {
      const main = document.querySelector("main");
      const body = main.querySelector("[role=rowgroup]");
      const rowTop = body.getBoundingClientRect().top - main.getBoundingClientRect().top + main.scrollTop + index * 44;
      main.scrollTop = where === "view" ? rowTop - (main.clientHeight - 44) / 2 : rowTop - main.clientHeight - 3 * 44;
    },
    [index, where],
  );

/** Whether row `index` is rendered, and whether it lies within the list's view. */
const rowPlace = (page, index) =>
  page.evaluate((index) => {
    const row = document.querySelector(`main [role=row][data-row-index="${index}"]`);
    if (!row) return "not rendered";
    const view = document.querySelector("main").getBoundingClientRect();
    const box = row.getBoundingClientRect();
    return box.bottom > view.top && box.top < view.bottom ? "in view" : "out of view";
  }, index);

/** The drawn heights of the playing row's three bars in px, as an expression evaluated in the page. */
const HEIGHTS = `[...document.querySelectorAll("main [role=img][aria-label='Now playing'] i")]
  .map((i) => Math.round(i.getBoundingClientRect().height * 100) / 100)`;

/** The bars' heights right after the player's time moves to `position`. */
const heightsAt = (page, position) =>
  page.evaluate(`(() => { window.__zunavoAudio.player.setState({ position: ${position} }); return ${HEIGHTS}; })()`);

/** Waits until the bars stand at rest (each 35 % of its 12 px), or until they do not. */
const untilBars = (page, atRest) =>
  page.waitForFunction(`(() => { const h = ${HEIGHTS}; return h.length === 3 && h.every((x) => Math.abs(x - 4.2) < 0.05) === ${atRest}; })()`, null, {
    polling: "raf",
  });

describe("the playing row's bars", () => {
  test("move with the player's time in view, and stand still while the row is only in the overscan", async () => {
    const page = await openSongs();
    await setPlaying(page, songs[PLAYING], true, 10);
    await scrollRow(page, PLAYING, "view");
    await page.waitForFunction((i) => document.querySelector(`main [role=row][data-row-index="${i}"] [aria-label='Now playing']`), PLAYING);
    assert.equal(await rowPlace(page, PLAYING), "in view");
    await untilBars(page, false);
    // Half a turn later the bars stand elsewhere (between the updates they take a pose of their own).
    assert.notDeepEqual(await heightsAt(page, 10.45), await heightsAt(page, 10));

    // Scrolled just out of view: the row is still rendered, its bars rest and the time moves them no more.
    await scrollRow(page, PLAYING, "overscan");
    await untilBars(page, true);
    assert.equal(await rowPlace(page, PLAYING), "out of view");
    for (const position of [20, 20.3, 20.6]) assert.deepEqual(await heightsAt(page, position), [4.2, 4.2, 4.2]);

    // Back in view they move again.
    await scrollRow(page, PLAYING, "view");
    await untilBars(page, false);
    assert.notDeepEqual(await heightsAt(page, 30.45), await heightsAt(page, 30));

    // Paused, they rest.
    await page.evaluate(() => window.__zunavoAudio.player.setState({ isPlaying: false }));
    await untilBars(page, true);
    assert.deepEqual(await heightsAt(page, 31), [4.2, 4.2, 4.2]);
    assert.deepEqual(page.errors.filter((e) => !/status of 404/.test(e)), []);
    await page.closeContext();
  });
});

/** The page's layout passes so far, as the browser counts them. */
async function layoutCounter(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  return async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "LayoutCount").value;
}

/** Two of the page's frames: what a change made has been drawn. */
const frames = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

/** Waits until a pair of frames passes without a layout. */
async function quiet(page, layouts) {
  for (;;) {
    const before = await layouts();
    await frames(page);
    if ((await layouts()) === before) return;
  }
}

/** Where every element of the player bar and the page's content is laid out (transforms aside). */
const layoutBoxes = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll("footer *, main *")]
      .filter((e) => e instanceof HTMLElement)
      .map((e) => `${e.offsetLeft},${e.offsetTop},${e.offsetWidth},${e.offsetHeight}`),
  );

/** Where the seek bar's fill ends on screen, in px from the window's left. */
const fillEnd = (page) =>
  page.locator("footer").getByRole("slider", { name: "Seek" }).getByTestId("slider-fill").evaluate((e) => e.getBoundingClientRect().right);

describe("the seek bar", () => {
  test("a time update moves it and changes its time without laying out the page", async () => {
    const page = await openSongs();
    const layouts = await layoutCounter(page);
    await setPlaying(page, songs[0], false, 10);
    const footer = page.locator("footer");
    await footer.getByText("0:10", { exact: true }).waitFor();
    await quiet(page, layouts);
    const boxes = await layoutBoxes(page);
    const end = await fillEnd(page);

    // Within the same second: the fill reaches further, nothing is laid out.
    const count = await layouts();
    await setPlaying(page, songs[0], false, 10.9);
    await frames(page);
    assert.equal(await layouts(), count, "layout passes after a time update");
    assert.ok((await fillEnd(page)) > end, "the fill reaches further with the time");

    // A new second, and a time much longer: the times change, every element stays where it was.
    for (const [position, text] of [[11, "0:11"], [95, "1:35"], [4000, "1:06:40"]]) {
      await setPlaying(page, songs[0], false, position);
      await footer.getByText(text, { exact: true }).waitFor();
      assert.deepEqual(await layoutBoxes(page), boxes, `after ${text}`);
    }
    assert.deepEqual(page.errors.filter((e) => !/status of 404/.test(e)), []);
    await page.closeContext();
  });
});
