// The library's grids and the sidebar's folder list in a real browser with a stand-in bridge:
// with 10,000 albums (and thousands of artists and folders) only the rows near the view exist,
// every tile stands in its own slot of the grid with the right record after scrolling,
// resizing and a library change, a fling draws stand-ins until it stops, and the keyboard
// focus survives scrolling.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { assertNoProblem, markDrawn, redrawn, settings, startPage } from "../lib/browser.mjs";

const ALBUMS = 10000;
const ARTISTS = 3000;
const FOLDERS = 5000;

const albums = Array.from({ length: ALBUMS }, (_, i) => ({
  id: i + 1, name: `Album ${i}`, artist: `Artist ${i % 97}`, artistId: null, year: 2000 + (i % 20), artworkPath: null,
  songCount: 10, duration: 2400,
}));
const artists = Array.from({ length: ARTISTS }, (_, i) => ({
  id: i + 1, name: `Artist ${i}`, songCount: 3, albumCount: 1, artworkPath: null,
}));
const folders = Array.from({ length: FOLDERS }, (_, i) => ({
  path: `/music/Folder ${i}`, name: `Folder ${i}`, songCount: i + 1, isLibraryFolder: false, artworkPath: null,
}));
const rootPage = { path: null, name: "Folders", crumbs: [{ name: "Folders", path: null }], folders, songs: [], totalSongs: 12345 };
const fixtures = {
  get_settings: { value: settings("/music") },
  playlists: { value: [{ id: 5, name: "Gym", kind: "normal", rules: null, meta: null, songCount: 2 }] },
  albums: { value: albums },
  artists: { value: artists },
  composers: { value: artists.slice(0, 500).map((a) => ({ ...a, name: `Composer ${a.id - 1}` })) },
  folder: { value: rootPage },
  songs_count: { value: 0 },
};

let site;
before(async () => {
  site = await startPage();
});
after(async () => {
  await site?.stop();
});

/**
 * What is wrong with the grid in `main` against the list the bridge answers now (the
 * command's value, or its `field`), or null: every tile in its slot (columns of at least
 * `min` px filling the width, 20 px apart, rows 28 px apart) showing the record of its index,
 * every slot in view filled, and no more than the rows in view plus two on each side.
 */
function gridProblem({ command, field, min }) {
  const answer = window.__fixtures[command].value;
  const items = field ? answer[field] : answer;
  const main = document.querySelector("main");
  const tiles = [...main.querySelectorAll("[data-grid-index]")];
  if (tiles.length === 0) return "no tiles";
  const body = tiles[0].parentElement;
  const b = body.getBoundingClientRect();
  const m = main.getBoundingClientRect();
  const columns = Math.max(1, Math.floor((b.width + 20) / (min + 20)));
  const width = (b.width - (columns - 1) * 20) / columns;
  const height = tiles[0].offsetHeight;
  const stride = height + 28;
  const rows = Math.ceil(items.length / columns);
  if (Math.abs(b.height - (rows * stride - 28)) > 1) return `body ${b.height} px high for ${rows} rows of ${stride} px`;
  for (const tile of tiles) {
    const i = Number(tile.dataset.gridIndex);
    const r = tile.getBoundingClientRect();
    const want = { left: b.left + (i % columns) * (width + 20), top: b.top + Math.floor(i / columns) * stride };
    if (Math.abs(r.left - want.left) > 1 || Math.abs(r.top - want.top) > 1 || Math.abs(r.width - width) > 1)
      return `tile ${i} at ${r.left},${r.top} (${r.width} wide), not ${want.left},${want.top} (${width})`;
    if (tile.offsetHeight !== height) return `tile ${i} is ${tile.offsetHeight} px high, not ${height}`;
    const name = items[i]?.name;
    if (![...tile.querySelectorAll("*")].some((e) => e.textContent === name)) return `tile ${i} shows "${tile.textContent}", not "${name}"`;
  }
  const firstRow = Math.max(0, Math.floor((m.top - b.top) / stride));
  const lastRow = Math.min(rows - 1, Math.floor((m.bottom - b.top) / stride));
  const shown = new Set(tiles.map((t) => Number(t.dataset.gridIndex)));
  for (let i = firstRow * columns; i < Math.min(items.length, (lastRow + 1) * columns); i++)
    if (!shown.has(i)) return `tile ${i} in view is missing`;
  const bound = (lastRow - firstRow + 1 + 4) * columns + 1;
  if (tiles.length > bound) return `${tiles.length} tiles for ${lastRow - firstRow + 1} rows in view (at most ${bound})`;
  return null;
}

const assertGrid = (page, grid) => assertNoProblem(page, gridProblem, grid);

const scrollMain = (page, top) => page.locator("main").evaluate((m, t) => (m.scrollTop = t === "end" ? m.scrollHeight : t), top);
const tileCount = (page) => page.locator("main [data-grid-index]").count();

const grids = [
  { name: "album covers", link: "Albums", first: "Album 0", grid: { command: "albums", min: 168 } },
  { name: "album cassettes", link: "Albums", first: "Album 0", grid: { command: "albums", min: 220 }, storage: { "zuna.albumGrid": "cassettes" } },
  { name: "artists", link: "Artists", first: "Artist 0", grid: { command: "artists", min: 140 } },
  { name: "music directors", link: "Music Directors", first: "Composer 0", grid: { command: "composers", min: 140 } },
  { name: "folders", link: "Folders", first: "Folder 0", grid: { command: "folder", field: "folders", min: 168 } },
];

async function openGrid({ link, first, storage }) {
  const page = await site.open({ fixtures, storage });
  const nav = page.getByRole("navigation", { name: "Library" });
  await nav.waitFor();
  await nav.getByRole("button", { name: link, exact: true }).click();
  await page.locator("main").getByText(first, { exact: true }).first().waitFor();
  return page;
}

describe("windowed grids", () => {
  for (const c of grids) {
    test(`${c.name}: right after opening, scrolling to the middle and to the end, and resizing`, async () => {
      const page = await openGrid(c);
      await assertGrid(page, c.grid);
      for (const top of [20000, 123456, "end", 0]) {
        await scrollMain(page, top);
        await assertGrid(page, c.grid);
      }
      await scrollMain(page, 50000);
      await page.setViewportSize({ width: 900, height: 700 });
      await assertGrid(page, c.grid);
      await page.setViewportSize({ width: 1600, height: 1000 });
      await assertGrid(page, c.grid);
      assert.deepEqual(page.errors.filter((e) => !/status of 404/.test(e)), []);
      await page.closeContext();
    });
  }

  test("10,000 albums: the tiles in the page stay few while the wheel runs through the grid", async () => {
    const page = await openGrid(grids[0]);
    const box = await page.locator("main").boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    let most = 0;
    for (let i = 0; i < 30; i++) {
      await page.mouse.wheel(0, 3000);
      most = Math.max(most, await tileCount(page));
    }
    await assertGrid(page, grids[0].grid);
    assert.ok(most > 0 && most <= 80, `${most} tiles at most`);
    assert.ok((await page.locator("main").evaluate((m) => m.scrollTop)) > 50000);
    await page.closeContext();
  });

  test("a fling draws stand-ins for the tiles that fly past, then the tiles where it stops", async () => {
    const page = await openGrid(grids[0]);
    const seen = await page.locator("main").evaluate(async (main) => {
      let frames = 0;
      for (let n = 1; n <= 40; n++) {
        main.scrollTop = n * 3000;
        await new Promise((r) => requestAnimationFrame(r));
        if (main.querySelector("[data-grid-index] [data-placeholder]")) frames++;
      }
      return frames;
    });
    assert.ok(seen > 0, "no stand-ins while flinging");
    await assertGrid(page, grids[0].grid);
    assert.equal(await page.locator("main [data-placeholder]").count(), 0);
    await page.closeContext();
  });

  test("a library change redraws the tiles in view in their new order and keeps the scroll position", async () => {
    const page = await openGrid(grids[0]);
    await scrollMain(page, 40000);
    await assertGrid(page, grids[0].grid);
    const before = await page.evaluate(() => {
      const tiles = [...document.querySelectorAll("main [data-album-id]")];
      // Mark the pictures to see which of them the change leaves in place.
      tiles.forEach((t) => (t.querySelector("[data-testid=artwork-tile]").__mark = t.dataset.albumId));
      return { top: document.querySelector("main").scrollTop, ids: tiles.map((t) => Number(t.dataset.albumId)) };
    });
    // The core now answers without the first album and with one album in view renamed.
    const renamed = before.ids[Math.floor(before.ids.length / 2)];
    await page.evaluate((id) => {
      const list = window.__fixtures.albums.value.slice(1);
      window.__fixtures.albums = { value: list.map((a) => (a.id === id ? { ...a, name: `${a.name} (live)` } : a)) };
    }, renamed);
    await page.send("library-changed", null);
    await page.locator("main").getByText(`Album ${renamed - 1} (live)`, { exact: true }).waitFor();
    await assertGrid(page, grids[0].grid);
    const after = await page.evaluate(() => ({
      top: document.querySelector("main").scrollTop,
      kept: [...document.querySelectorAll("main [data-album-id]")].filter(
        (t) => t.querySelector("[data-testid=artwork-tile]").__mark === t.dataset.albumId,
      ).length,
    }));
    assert.equal(after.top, before.top);
    // Every album still in view kept its element: tiles follow their album, not their slot.
    assert.ok(after.kept >= before.ids.length - 5, `${after.kept} of ${before.ids.length} kept`);
    await page.closeContext();
  });

  test("a library change draws again only the tiles of the albums that changed", async () => {
    const page = await openGrid(grids[0]);
    await scrollMain(page, 40000);
    await assertGrid(page, grids[0].grid);
    const ids = await page.$$eval("main [data-album-id]", (tiles) => tiles.map((t) => Number(t.dataset.albumId)));
    // Each round renames one album in view; the rest of the answer is new objects of equal records.
    for (const id of [ids[3], ids[ids.length - 4]]) {
      await markDrawn(page, "main [data-album-id]");
      await page.evaluate((renamed) => {
        const list = window.__fixtures.albums.value;
        window.__fixtures.albums = { value: list.map((a) => (a.id === renamed ? { ...a, name: `${a.name} (live)` } : { ...a })) };
      }, id);
      await page.send("library-changed", null);
      await page.locator("main").getByText(`Album ${id - 1} (live)`, { exact: true }).waitFor();
      await assertGrid(page, grids[0].grid);
      assert.deepEqual(await redrawn(page, "main [data-album-id]", "data-album-id"), [String(id)]);
    }
    await page.closeContext();
  });

  test("an artist tile keeps the keyboard focus while scrolled away, and Tab walks on into the next rows", async () => {
    const page = await openGrid(grids[2]);
    const grid = page.locator("main [data-grid-index]");
    const focused = () => page.evaluate(() => Number(document.activeElement.closest("main [data-grid-index]")?.dataset.gridIndex));
    await page.locator("main [data-grid-index='0'] button").focus();
    await scrollMain(page, 200000);
    await assertGrid(page, grids[2].grid);
    assert.equal(await focused(), 0);
    assert.equal(await page.locator("main [data-grid-index='0']").count(), 1);

    await scrollMain(page, 0);
    await assertGrid(page, grids[2].grid);
    const last = Math.max(...(await grid.evaluateAll((tiles) => tiles.map((t) => Number(t.dataset.gridIndex)))));
    await page.locator(`main [data-grid-index='${last}'] button`).focus();
    for (let i = 1; i <= 12; i++) {
      // The focused tile scrolls into view and the rows after it are drawn before the next key.
      await page.locator(`main [data-grid-index='${last + i}']`).waitFor();
      await page.keyboard.press("Tab");
      assert.equal(await focused(), last + i);
    }
    await page.closeContext();
  });
});

describe("the sidebar's folder list", () => {
  test("5,000 folders: only the links near the view exist, each in its place, and the playlists follow the list", async () => {
    const page = await site.open({ fixtures });
    const nav = page.getByRole("navigation", { name: "Library" });
    await nav.getByText("Folder 0", { exact: true }).waitFor();
    const links = nav.locator("button[title^='/music/Folder ']");
    assert.ok((await links.count()) <= 40, `${await links.count()} folder links`);

    const scroller = nav.locator(".overflow-y-auto");
    const gym = nav.getByRole("button", { name: /^Gym/ });
    const listTop = await nav.getByText("Folder 0", { exact: true }).evaluate((e) => e.closest("button").getBoundingClientRect().top);
    // The playlists stand below the whole list: 5,000 links 32 px high and 2 px apart.
    const gymTop = (await gym.boundingBox()).y;
    assert.ok(Math.abs(gymTop - listTop - (FOLDERS * 34 - 2)) < 80, `Gym at ${gymTop - listTop} px below the list's top`);

    await scroller.evaluate((s, top) => (s.scrollTop = top), listTop + 2500 * 34);
    const link = nav.getByText("Folder 2500", { exact: true });
    await link.waitFor();
    assert.ok((await links.count()) <= 60, `${await links.count()} folder links`);
    const places = await links.evaluateAll((ls) => ls.map((l) => [Number(l.title.split(" ").pop()), l.getBoundingClientRect().top]));
    const [n0, top0] = places[0];
    for (const [n, top] of places) assert.ok(Math.abs(top - top0 - (n - n0) * 34) < 1, `Folder ${n} at ${top}`);

    await link.click();
    assert.equal(await link.evaluate((e) => e.closest("button").getAttribute("aria-current")), "page");
    await page.locator("main h1", { hasText: "Folders" }).waitFor();
    await page.closeContext();
  });
});
