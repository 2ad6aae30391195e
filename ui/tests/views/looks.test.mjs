// Looks in a real browser with a stand-in bridge. The controls that show only under the pointer
// (a tile's play button, a song row's play button and heart, a station's remove button, a queue
// row's remove button, a slider's thumb) show for a pointer that can hover even where the
// primary pointer is a touchscreen, and always where no pointer can hover. And a few layouts:
// the player bar's radio lines end with an ellipsis, the now-playing backdrop reaches the player
// bar, and the clean-up dialog's icon stands apart from its text.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { assertNoProblem, HANG_LIMIT_MS, settings, startPage } from "../lib/browser.mjs";

const song = (i, more = {}) => ({
  id: i, path: `/music/${i}.mp3`, title: `Track ${i}`, artist: "Artist", albumArtist: null, albumId: 1, album: "Album 0",
  genre: null, year: 1995, trackNumber: i, discNumber: 1, duration: 200, artworkPath: null, favorite: false, playCount: 0,
  dateAdded: 0, missing: false, rating: 0, composer: null, loudness: null, peak: null, albumLoudness: null, ...more,
});
const songs = [1, 2, 3].map((i) => song(i));
const station = (i, more = {}) => ({
  id: i, uuid: null, name: `Station ${i}`, url: `http://127.0.0.1:9/${i}`, homepage: null, favicon: null, country: "India",
  codec: "MP3", bitrate: 128, tags: null, ...more,
});
const album = { id: 1, name: "Album 0", artist: "Artist", artistId: null, year: 2000, artworkPath: null, songCount: 3, duration: 600 };
const fixtures = {
  get_settings: { value: settings("/music") },
  playlists: { value: [] },
  albums: { value: [album] },
  album: { value: { album, songs } },
  songs_count: { value: 3 },
  list_songs: { value: songs },
  get_songs: { value: songs },
  radio_stations: { value: [station(1)] },
  song_lyrics: { value: null },
  cleanup_preview: { value: [] },
};

// A laptop whose primary pointer is its touchscreen, with a touchpad beside it: the primary
// pointer cannot hover, another one can (blink's pointer types: none 1, coarse 2, fine 4;
// hover types: none 1, hover 2; the available ones are bit sets).
const TOUCH_LAPTOP = "--blink-settings=primaryPointerType=2,primaryHoverType=1,availablePointerTypes=6,availableHoverTypes=3";

let site;
before(async () => {
  site = await startPage({ browserArgs: [TOUCH_LAPTOP] });
});
after(async () => {
  await site?.stop();
});

const nav = (page, name) =>
  page.getByRole("navigation", { name: "Library" }).getByRole("button", { name, exact: true }).click();

/** Song 1 current with songs 2 and 3 queued after it, and the cassette view open. */
async function openNowPlaying(page, current = song(1)) {
  await page.evaluate((s) => {
    const player = window.__zunavoAudio.player;
    player.getState().remember(s.songs);
    player.setState({ queue: s.songs.map((x) => x.id), index: 0, current: s.current });
  }, { songs: [current, ...songs.slice(1)], current });
  await page.locator("footer").getByRole("button", { name: "Cassette view", exact: true }).click();
}

/** Each control that shows only under the pointer: how to reach it, the element hovered, the control. */
const controls = [
  {
    name: "an album tile's play button",
    open: (page) => nav(page, "Albums"),
    row: (page) => page.locator('main [data-album-id="1"]'),
    control: (page) => page.getByRole("button", { name: "Play Album 0", exact: true, includeHidden: true }),
  },
  {
    name: "a song row's play button",
    open: (page) => nav(page, "Songs"),
    row: (page) => page.locator("main [role=row]", { hasText: "Track 1" }),
    control: (page) => page.getByRole("button", { name: "Play Track 1", exact: true, includeHidden: true }),
  },
  {
    name: "a song row's heart",
    open: (page) => nav(page, "Songs"),
    row: (page) => page.locator("main [role=row]", { hasText: "Track 1" }),
    control: (page) => page.locator("main [role=row]", { hasText: "Track 1" }).getByRole("button", { name: "Add to favourites", exact: true, includeHidden: true }),
  },
  {
    name: "an album track row's play button",
    open: async (page) => {
      await nav(page, "Albums");
      await page.locator('main [data-album-id="1"]').click();
    },
    row: (page) => page.locator("main [data-track='1']"),
    control: (page) => page.getByRole("button", { name: "Play Track 1", exact: true, includeHidden: true }),
  },
  {
    name: "an album track row's heart",
    open: async (page) => {
      await nav(page, "Albums");
      await page.locator('main [data-album-id="1"]').click();
    },
    row: (page) => page.locator("main [data-track='1']"),
    control: (page) => page.locator("main [data-track='1']").getByRole("button", { name: "Add to favourites", exact: true, includeHidden: true }),
  },
  {
    name: "a saved station's remove button",
    storage: { "zuna.radioTab": "mine" },
    open: (page) => nav(page, "Radio"),
    row: (page) => page.getByTestId("station-row"),
    control: (page) => page.getByRole("button", { name: "Remove from My Stations", exact: true, includeHidden: true }),
  },
  {
    name: "a station's play sign over its picture",
    storage: { "zuna.radioTab": "mine" },
    open: (page) => nav(page, "Radio"),
    row: (page) => page.getByTestId("station-row"),
    control: (page) => page.getByRole("button", { name: "Play Station 1", exact: true }).locator("span"),
  },
  {
    name: "a queue row's remove button",
    storage: { "zuna.nowPlayingPanel": "queue" },
    open: (page) => openNowPlaying(page),
    row: (page) => page.getByRole("button", { name: "Play Track 2", exact: true }),
    control: (page) => page.getByRole("button", { name: "Play Track 2", exact: true }).getByRole("button", { name: "Remove from queue", exact: true, includeHidden: true }),
  },
  {
    name: "the volume slider's thumb",
    open: () => undefined,
    row: (page) => page.getByRole("slider", { name: "Volume" }),
    // The thumb is the track's second child.
    control: (page) => page.getByRole("slider", { name: "Volume" }).locator(":scope > div > div").nth(1),
  },
];

/**
 * Whether the element is drawn ("shown": it has a box and its own opacity times its ancestors'
 * is full) or not ("hidden": no box, or fully transparent), or "between" while it fades.
 */
function drawn(el) {
  const box = el.getBoundingClientRect();
  if (box.width === 0 || box.height === 0) return "hidden";
  let opacity = 1;
  for (let e = el; e; e = e.parentElement) {
    const style = getComputedStyle(e);
    if (style.visibility !== "visible" && e === el) return "hidden";
    opacity *= Number(style.opacity);
  }
  return opacity > 0.99 ? "shown" : opacity < 0.01 ? "hidden" : "between";
}

/**
 * Waits, a frame at a time, until the control is drawn as `want` (the limit only ends a hang);
 * the locator is looked up afresh each time, so a row drawn again is followed.
 */
async function assertDrawn(locator, want) {
  const end = Date.now() + HANG_LIMIT_MS;
  let now = await locator.evaluate(drawn);
  while (now !== want && Date.now() < end) {
    await locator.page().evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
    now = await locator.evaluate(drawn);
  }
  assert.equal(now, want);
}

/** What the page's pointers can do, as its media queries see them. */
const pointers = (page) =>
  page.evaluate(() => ({
    primaryHovers: matchMedia("(hover: hover)").matches,
    anyHovers: matchMedia("(any-hover: hover)").matches,
  }));

describe("controls shown under the pointer", () => {
  for (const c of controls) {
    test(`${c.name}: hidden at rest and shown under a pointer that hovers, though the primary pointer cannot`, async () => {
      const page = await site.open({ fixtures, storage: c.storage ?? {} });
      assert.deepEqual(await pointers(page), { primaryHovers: false, anyHovers: true });
      await page.getByRole("navigation", { name: "Library" }).waitFor();
      await c.open(page);
      const row = c.row(page);
      await row.waitFor();
      // The pointer at rest over the page header, away from every row.
      await page.mouse.move(5, 5);
      await assertDrawn(c.control(page), "hidden");
      await row.hover();
      await assertDrawn(c.control(page), "shown");
      await page.mouse.move(5, 5);
      await assertDrawn(c.control(page), "hidden");
      await page.closeContext();
    });

    test(`${c.name}: always shown where no pointer can hover`, async () => {
      const page = await site.open({ fixtures, storage: c.storage ?? {}, hasTouch: true });
      assert.deepEqual(await pointers(page), { primaryHovers: false, anyHovers: false });
      await page.getByRole("navigation", { name: "Library" }).waitFor();
      await c.open(page);
      await c.row(page).waitFor();
      await assertDrawn(c.control(page), "shown");
      await page.closeContext();
    });
  }

  test("where no pointer can hover, a row shows its play button instead of its number, not both", async () => {
    const page = await site.open({ fixtures, hasTouch: true });
    await page.getByRole("navigation", { name: "Library" }).waitFor();
    await nav(page, "Songs");
    const row = page.locator("main [role=row]", { hasText: "Track 1" });
    await row.waitFor();
    await assertDrawn(row.getByRole("button", { name: "Play Track 1", exact: true, includeHidden: true }), "shown");
    // The first cell holds the number and the play button.
    await assertDrawn(row.locator(":scope > div:first-child > span"), "hidden");
    await page.closeContext();
  });
});

/**
 * What keeps each of `texts` inside `within` from ending with an ellipsis when it does not fit,
 * or null: the text must overflow (the test makes it long), and the element holding it must be a
 * block container that hides its overflow on one line with an ellipsis (a flex or grid box draws
 * no ellipsis for text of its own).
 */
function ellipsisProblem({ within, texts }) {
  const box = document.querySelector(within);
  if (!box) return `nothing matches ${within}`;
  const walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
  const holders = new Map();
  for (let n = walker.nextNode(); n; n = walker.nextNode()) if (texts.includes(n.textContent.trim())) holders.set(n.textContent.trim(), n.parentElement);
  for (const text of texts) {
    const el = holders.get(text);
    const name = `"${text.slice(0, 30)}…"`;
    if (!el) return `${name} is not shown`;
    const style = getComputedStyle(el);
    if (!/^(block|inline-block|list-item|flow-root)$/.test(style.display)) return `${name} is in a ${style.display} box`;
    if (style.overflowX !== "hidden") return `${name} does not hide its overflow`;
    if (style.whiteSpace !== "nowrap") return `${name} wraps`;
    if (style.textOverflow !== "ellipsis") return `${name} ends with ${style.textOverflow}`;
    if (el.scrollWidth <= el.clientWidth) return `${name} fits, so this checks nothing`;
  }
  return null;
}

/** What keeps the view's backdrop from covering the page area from its top down to the player bar, or null. */
function backdropProblem() {
  const backdrop = document.querySelector("[data-testid=backdrop]");
  if (!backdrop) return "no backdrop";
  const b = backdrop.getBoundingClientRect();
  const main = document.querySelector("main").getBoundingClientRect();
  const bar = document.querySelector("footer").getBoundingClientRect();
  if (Math.abs(main.bottom - bar.top) > 1) return `the page area ends at ${main.bottom}, the player bar starts at ${bar.top}`;
  if (b.top > main.top + 1 || b.bottom < bar.top - 1) return `the backdrop covers ${b.top}..${b.bottom}, the page area ${main.top}..${bar.top}`;
  if (b.left > main.left + 1 || b.right < main.right - 1) return `the backdrop covers x ${b.left}..${b.right}, the page area ${main.left}..${main.right}`;
  return null;
}

describe("small looks", () => {
  test("the player bar's radio lines end with an ellipsis when they do not fit", async () => {
    const page = await site.open({ fixtures });
    await page.getByRole("navigation", { name: "Library" }).waitFor();
    const long = "A station name long enough that it never fits the left column of the player bar at this width";
    await page.evaluate(
      ([s, t]) => window.__zunavoAudio.player.setState({ radio: { station: s, title: t, status: "playing" } }),
      [station(7, { name: long }), `${long}: the stream title`],
    );
    await page.locator("footer").getByText(long, { exact: true }).waitFor();
    await assertNoProblem(page, ellipsisProblem, { within: "footer", texts: [long, `${long}: the stream title`] });
    await page.closeContext();
  });

  for (const panel of ["queue", "lyrics", "off"]) {
    test(`at 1600×1000 the now-playing backdrop covers the page down to the player bar (panel ${panel})`, async () => {
      const page = await site.open({ fixtures, storage: { "zuna.nowPlayingPanel": panel }, viewport: { width: 1600, height: 1000 } });
      await page.getByRole("navigation", { name: "Library" }).waitFor();
      await openNowPlaying(page, song(1, { artworkPath: "/music/cover.jpg" }));
      await page.getByRole("heading", { name: "Track 1" }).waitFor();
      await assertNoProblem(page, backdropProblem);
      await page.closeContext();
    });
  }

  test("the clean-up dialog's sparkle stands 8 px from its text", async () => {
    const page = await site.open({ fixtures });
    await page.getByRole("navigation", { name: "Library" }).waitFor();
    await nav(page, "Songs");
    await page.locator("main [role=row]", { hasText: "Track 1" }).click({ button: "right" });
    await page.getByRole("menuitem", { name: "Clean Up Tags…" }).click();
    const line = page.getByRole("dialog").getByText("Nothing to clean up.", { exact: false });
    await line.waitFor();
    const gap = await line.evaluate((p) => {
      const icon = p.querySelector("svg").getBoundingClientRect();
      const text = [...p.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== "");
      const range = document.createRange();
      range.selectNodeContents(text);
      // The first glyph's box, leading blanks collapsed or not.
      const first = [...range.getClientRects()].find((r) => r.width > 0);
      return first.left - icon.right;
    });
    assert.ok(Math.abs(gap - 8) <= 1, `the text starts ${gap} px after the icon`);
    await page.closeContext();
  });
});
