// The playlist page and the smart playlist dialog in a real browser with a stand-in bridge:
// rows dragged within a normal playlist are moved in the core and shown in the core's new order,
// and a smart playlist is built from the sidebar's "+" menu.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { settings, startPage } from "../lib/browser.mjs";

const song = (i) => ({
  id: i, path: `/music/${i}.mp3`, title: `Track ${i}`, artist: "Artist", albumArtist: null, albumId: 1, album: "Album",
  genre: null, year: 1995, trackNumber: i, discNumber: 1, duration: 200, artworkPath: null, favorite: false, playCount: 0,
  dateAdded: 0, missing: false, rating: 0, composer: null, loudness: null, peak: null, albumLoudness: null,
});
const gym = { id: 5, name: "Gym", kind: "normal", rules: null, meta: null, songCount: 6 };
const pageOf = (ids) => ({
  playlist: gym,
  songs: ids.map(song),
  entryIds: ids.map((i) => 100 + i),
  sides: ids.map(() => "A"),
});
const fixtures = {
  get_settings: { value: settings("/music") },
  playlists: { value: [gym] },
  albums: { value: [] },
  folder: { value: { path: null, name: "Folders", crumbs: [{ name: "Folders", path: null }], folders: [], songs: [], totalSongs: 0 } },
  playlist: { value: pageOf([1, 2, 3, 4, 5, 6]) },
  genre_names: { value: ["Carnatic", "Film"] },
};

let site;
before(async () => {
  site = await startPage();
});
after(async () => {
  await site?.stop();
});

const titles = (page) => page.$$eval("main [role=row][data-row-index]", (rows) =>
  rows.sort((a, b) => a.dataset.rowIndex - b.dataset.rowIndex).map((r) => r.querySelector("span.truncate")?.textContent));

async function openGym() {
  const page = await site.open({ fixtures });
  await page.getByRole("navigation", { name: "Library" }).getByText("Gym").click();
  await page.getByText("Track 6", { exact: true }).waitFor();
  return page;
}

describe("a normal playlist's page", () => {
  test("dragging the fifth row onto the second moves entry 4 to 1 and shows the core's new order", async () => {
    const page = await openGym();
    assert.equal(await page.locator("main h1 + div").first().textContent(), "6 songs · 20 min");
    // The core answers the move; the reload then reads the order the core now keeps.
    await page.evaluate((next) => {
      window.__fixtures.playlist_move = { value: null };
      window.__fixtures.playlist = { value: next };
    }, pageOf([1, 5, 2, 3, 4, 6]));
    const from = await page.locator("main [role=row][data-row-index='4']").boundingBox();
    const to = await page.locator("main [role=row][data-row-index='1']").boundingBox();
    await page.mouse.move(from.x + 300, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + 300, from.y + from.height / 2 - 10, { steps: 2 });
    await page.mouse.move(to.x + 300, to.y + to.height / 2, { steps: 6 });
    await page.mouse.up();
    await page.waitForFunction(() => window.__calls.filter((c) => c.command === "playlist").length >= 2);
    await page.waitForFunction(() => document.querySelector("main [data-row-index='1']")?.textContent.includes("Track 5"));
    assert.deepEqual((await page.calls("playlist_move")).map((c) => c.args), [{ playlistId: 5, from: 4, to: 1 }]);
    assert.deepEqual(await titles(page), ["Track 1", "Track 5", "Track 2", "Track 3", "Track 4", "Track 6"]);
    await page.closeContext();
  });

  test("a refused move is an error notice and the page shows the order the core kept", async () => {
    const page = await openGym();
    await page.evaluate(() => {
      window.__fixtures.playlist_move = { error: "Position out of range" };
    });
    const from = await page.locator("main [role=row][data-row-index='0']").boundingBox();
    const to = await page.locator("main [role=row][data-row-index='2']").boundingBox();
    await page.mouse.move(from.x + 300, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + 300, from.y + from.height / 2 + 10, { steps: 2 });
    await page.mouse.move(to.x + 300, to.y + to.height / 2, { steps: 6 });
    await page.mouse.up();
    await page.getByText("Position out of range").waitFor();
    await page.waitForFunction(() => window.__calls.filter((c) => c.command === "playlist").length >= 2);
    assert.deepEqual(await titles(page), ["Track 1", "Track 2", "Track 3", "Track 4", "Track 5", "Track 6"]);
    await page.closeContext();
  });
});

describe("the smart playlist dialog", () => {
  test("builds rules in the browser and opens the new playlist", async () => {
    const page = await site.open({ fixtures });
    const created = { id: 9, name: "Film songs", kind: "smart", rules: "{}", meta: null, songCount: 0 };
    await page.evaluate((p) => {
      window.__fixtures.new_playlist = { value: p };
      window.__fixtures.playlists = { value: [window.__fixtures.playlists.value[0], p] };
      window.__fixtures.playlist = { value: { playlist: p, songs: [], entryIds: [], sides: [] } };
    }, created);
    await page.getByRole("button", { name: "New playlist" }).click();
    await page.getByText("New Smart Playlist…").click();
    const dialog = page.getByRole("dialog", { name: "New Smart Playlist" });
    await dialog.getByPlaceholder("Name, e.g. 1990s Tamil").fill("Film songs");
    await dialog.getByRole("button", { name: "Remove rule" }).nth(1).click();
    await dialog.getByRole("button", { name: "Add rule" }).click();
    await dialog.getByLabel("Value").nth(1).fill("Film");
    await dialog.getByLabel("Order by").selectOption("play_count");
    await dialog.getByRole("button", { name: "Create" }).click();
    await page.getByText("No songs match yet").waitFor();
    const [call] = await page.calls("new_playlist");
    assert.equal(call.args.name, "Film songs");
    assert.deepEqual(JSON.parse(call.args.rules), {
      match: "all",
      rules: [{ field: "year", op: "gte", value: 1990 }, { field: "genre", op: "is", value: "Film" }],
      sort: "play_count",
      limit: null,
    });
    assert.equal(await page.getByRole("dialog").count(), 0);
    for (const name of ["Edit Rules", "Rename", "Delete"]) assert.equal(await page.getByRole("button", { name }).isEnabled(), true);
    await page.closeContext();
  });
});
