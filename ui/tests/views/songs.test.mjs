// The library's song list in a real browser with a stand-in bridge: a 20,000-song library is
// paged in 200-row pieces as the list scrolls, only the rows in view exist, and a song dragged
// onto a playlist in the sidebar is added to it.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { assertNoProblem, markDrawn, redrawn, settings, settled, startPage } from "../lib/browser.mjs";

const TOTAL = 20000;
const playlists = [
  { id: 5, name: "Gym", kind: "normal", rules: null, meta: null, songCount: 0 },
  { id: 6, name: "Top Rated", kind: "smart", rules: "{}", meta: null, songCount: 3 },
];
const fixtures = {
  get_settings: { value: settings("/music") },
  playlists: { value: playlists },
  albums: { value: [] },
  folder: { value: { path: null, name: "Folders", crumbs: [{ name: "Folders", path: null }], folders: [], songs: [], totalSongs: 0 } },
  songs_count: { value: TOTAL },
  playlist_add: { value: null },
};

let site;
before(async () => {
  site = await startPage();
});
after(async () => {
  await site?.stop();
});

/**
 * Answers list_songs from its own arguments: row i is song i + 1 titled "Track i", unless
 * `window.__titles[i]` says otherwise; with `window.__covers` each album has a cover.
 */
async function generatedLibrary(page) {
  await page.evaluate((total) => {
    const base = window.__fixtures;
    const make = (i) => ({
      id: i + 1, path: `/music/${i}.mp3`, title: window.__titles?.[i] ?? `Track ${i}`, artist: `Artist ${i % 97}`,
      albumArtist: null, albumId: (i % 500) + 1, album: `Album ${i % 500}`, genre: null, year: 2000, trackNumber: 1,
      discNumber: 1, duration: 180, artworkPath: window.__covers ? `/covers/${i % 500}.jpg` : null, favorite: false, playCount: 0, dateAdded: 0, missing: false, rating: 0,
      composer: null, loudness: null, peak: null, albumLoudness: null,
    });
    window.__fixtures = new Proxy(base, {
      get(target, key) {
        if (key !== "list_songs") return target[key];
        // The stand-in bridge records a call before it looks up the answer.
        const { offset, limit } = window.__calls[window.__calls.length - 1].args;
        const n = Math.max(0, Math.min(limit, total - offset));
        return { value: Array.from({ length: n }, (_, k) => make(offset + k)) };
      },
    });
  }, TOTAL);
}

async function openSongs(delays = {}) {
  const page = await site.open({ fixtures, delays });
  await page.getByRole("navigation", { name: "Library" }).waitFor();
  await generatedLibrary(page);
  await page.getByRole("button", { name: "Songs", exact: true }).click();
  await page.getByText("Track 0", { exact: true }).waitFor();
  return page;
}

const rowIndices = (page) =>
  page.$$eval("main [role=row][data-row-index]", (rows) => rows.map((r) => Number(r.getAttribute("data-row-index"))));
const offsets = async (page) => (await page.calls("list_songs")).map((c) => c.args.offset);
const pagesOf = (indices) => {
  const first = Math.floor(Math.min(...indices) / 200);
  const last = Math.floor(Math.max(...indices) / 200);
  return Array.from({ length: last - first + 1 }, (_, k) => (first + k) * 200);
};

describe("the songs page with 20,000 songs", () => {
  test("renders only the rows in view plus the overscan, and fetches the pages they touch once", async () => {
    const page = await openSongs();
    assert.equal(await page.locator("main h1 + div").first().textContent(), "20,000 songs");
    const height = await page.locator("main [role=rowgroup]").evaluate((e) => e.getBoundingClientRect().height);
    assert.equal(height, TOTAL * 44);

    const first = await rowIndices(page);
    assert.equal(Math.min(...first), 0);
    assert.ok(first.length >= 20 && first.length <= 60, `rows at the top: ${first.length}`);
    assert.deepEqual(await offsets(page), [0]);

    // Jump deep into the list: only the rows around the new position exist and their pages load.
    await page.locator("main").evaluate((m) => (m.scrollTop = 44 * 12345));
    await page.getByText("Track 12345", { exact: true }).waitFor();
    const deep = await rowIndices(page);
    assert.ok(deep.length >= 20 && deep.length <= 60, `rows deep in the list: ${deep.length}`);
    assert.ok(Math.min(...deep) > 12300 && Math.max(...deep) < 12400, `rows ${Math.min(...deep)}..${Math.max(...deep)}`);
    for (const offset of pagesOf(deep)) assert.ok((await offsets(page)).includes(offset), `page at ${offset}`);

    // Scroll back and forth across a page boundary: nothing is fetched twice.
    for (const row of [12390, 12410, 12390, 12410]) {
      await page.locator("main").evaluate((m, top) => (m.scrollTop = top), 44 * row);
      await page.getByText(`Track ${row}`, { exact: true }).waitFor();
    }
    const all = await offsets(page);
    assert.deepEqual(all, [...new Set(all)]);
    assert.ok(all.every((o) => o % 200 === 0));
    assert.deepEqual(
      (await page.calls("list_songs")).map((c) => [c.args.sort, c.args.desc, c.args.limit]).filter(([s, d, l]) => s !== "title" || d || l !== 200),
      [],
    );
    // The test server has no favicon; that 404 is the only message allowed.
    assert.deepEqual(page.errors.filter((e) => !/status of 404/.test(e)), []);
    await page.closeContext();
  });

  test("the first rows are asked for beside the count, not once it has come", async () => {
    const page = await openSongs({ songs_count: 1500 });
    const [count] = await page.calls("songs_count");
    const [first] = await page.calls("list_songs");
    assert.equal(first.args.offset, 0);
    assert.ok(first.at - count.at < 1500, `list_songs ${first.at - count.at} ms after songs_count`);
    assert.deepEqual(await offsets(page), [0]);
    await page.closeContext();
  });

  test("a new sort empties the rows and fetches again in the new order", async () => {
    const page = await openSongs();
    await page.getByRole("combobox").selectOption("play_count");
    await page.getByText("Track 0", { exact: true }).waitFor();
    const calls = (await page.calls("list_songs")).map((c) => [c.args.sort, c.args.desc, c.args.offset]);
    assert.deepEqual(calls, [
      ["title", false, 0],
      ["play_count", true, 0],
    ]);
    assert.equal(await page.evaluate(() => localStorage.getItem("zuna.songSort")), "play_count");
    await page.closeContext();
  });
});

/**
 * What is wrong with the rows in `main`, or null: each row shows the title of its index (as
 * `titles` or the generator names it) and, where its picture has a source, its album's cover.
 */
function rowProblem(titles) {
  for (const row of document.querySelectorAll("main [role=row][data-row-index]")) {
    const i = Number(row.dataset.rowIndex);
    const title = titles[i] ?? `Track ${i}`;
    if (![...row.querySelectorAll("span")].some((e) => e.textContent === title)) return `row ${i} shows "${row.textContent}"`;
    const src = row.querySelector("img")?.getAttribute("src");
    if (src && !decodeURIComponent(src).split("?")[0].endsWith(`/covers/${i % 500}.jpg`)) return `row ${i} shows the cover ${src}`;
  }
  return null;
}

const assertRows = (page, titles = {}) => assertNoProblem(page, rowProblem, titles);

describe("rows as the list scrolls and the library changes", () => {
  test("rows scrolled into view take over the elements of rows that left and show their own song", async () => {
    const page = await openSongs();
    await page.evaluate(() => (window.__covers = true));
    // A new sort asks for the rows again, now with covers.
    await page.getByRole("combobox").selectOption("artist");
    await page.getByText("Track 0", { exact: true }).waitFor();
    await assertRows(page);
    let reused = 0;
    for (const rows of [3, 7, 12, 25, 40, 2]) {
      await page.evaluate(() => {
        for (const row of document.querySelectorAll("main [role=row][data-row-index]")) row.__index = row.dataset.rowIndex;
      });
      const top = await page.locator("main").evaluate((m, by) => (m.scrollTop += by * 44), rows);
      const first = Math.floor(Math.max(0, top - 200) / 44);
      await page.locator(`main [data-row-index='${first + 5}']`).waitFor();
      await assertRows(page);
      reused += await page.evaluate(
        () => [...document.querySelectorAll("main [role=row][data-row-index]")].filter((r) => r.__index && r.__index !== r.dataset.rowIndex).length,
      );
    }
    // The check above is about reused elements: rows did move into elements of others.
    assert.ok(reused > 0, "no row element was reused");
    await page.closeContext();
  });

  test("a library change draws again only the rows whose song changed", async () => {
    const page = await openSongs();
    await page.locator("main").evaluate((m) => (m.scrollTop = 44 * 190));
    // The rows in view span two pages of the list: both are drawn before the change, and both are asked again.
    await page.getByText("Track 195", { exact: true }).waitFor();
    await page.getByText("Track 205", { exact: true }).waitFor();
    for (const renamed of [192, 205]) {
      await markDrawn(page, "main [role=row][data-row-index]");
      await page.evaluate((i) => (window.__titles = { ...window.__titles, [i]: `Track ${i} (live)` }), renamed);
      await page.send("library-changed", null);
      await page.getByText(`Track ${renamed} (live)`, { exact: true }).waitFor();
      await assertRows(page, await page.evaluate(() => window.__titles));
      assert.deepEqual(await redrawn(page, "main [role=row][data-row-index]", "data-row-index"), [String(renamed)]);
    }
    await page.closeContext();
  });
});

describe("dragging songs onto playlists", () => {
  async function dragRowTo(page, title, target) {
    const row = page.locator("main [role=row]", { hasText: title }).first();
    const from = await row.boundingBox();
    const to = await target.boundingBox();
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + from.width / 2 + 10, from.y + from.height / 2, { steps: 2 });
    await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 5 });
  }

  test("a drop on a normal playlist adds the song; a smart playlist takes nothing", async () => {
    const page = await openSongs();
    const gym = page.locator("[data-drop-playlist='5']");
    await dragRowTo(page, "Track 3", gym);
    const label = page.getByTestId("drag-label");
    assert.equal(await label.textContent(), "Track 3Add to playlist");
    assert.match(await gym.getAttribute("class"), /outline-amber/);
    await page.mouse.up();
    await page.getByText('Added "Track 3" to Gym').waitFor();
    assert.deepEqual((await page.calls("playlist_add")).map((c) => c.args), [{ playlistId: 5, songIds: [4], side: null }]);
    assert.equal(await label.count(), 0);
    // The click after the release does not select the row under the pointer.
    assert.equal(await page.locator("main [role=row][aria-selected=true]").count(), 0);

    await dragRowTo(page, "Track 4", page.getByRole("button", { name: /^Top Rated/ }));
    assert.equal(await label.textContent(), "Track 4");
    await page.mouse.up();
    await label.waitFor({ state: "detached" });
    await settled(page);
    assert.equal((await page.calls("playlist_add")).length, 1);
    await page.closeContext();
  });

  test("a press that moves less than 5 px is a click that selects the row", async () => {
    const page = await openSongs();
    const row = page.locator("main [role=row]", { hasText: "Track 2" }).first();
    const box = await row.boundingBox();
    await page.mouse.move(box.x + 200, box.y + 20);
    await page.mouse.down();
    await page.mouse.move(box.x + 203, box.y + 22);
    await page.mouse.up();
    assert.equal(await row.getAttribute("aria-selected"), "true");
    assert.equal(await page.getByTestId("drag-label").count(), 0);
    await page.closeContext();
  });
});
