// Pages of records the library loses while they are open: an album page whose folder is deleted
// on disk, with the watcher on, stops offering its songs and says the album is gone; the Queue
// page stops listing queued songs whose files were deleted once the library is scanned again.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdir, rm } from "node:fs/promises";
import path from "node:path";
import { call, launch, makeDirs, runCli, startDisplay } from "./lib/app.mjs";
import { writeToneMp3 } from "./lib/fixtures.mjs";

// The artist's folder keeps another album, so only the album's own folder goes.
const albums = [
  { artist: "Moon Band", album: "Moon Album", titles: ["Moon River", "Second Light"] },
  { artist: "Moon Band", album: "Moon Live", titles: ["Moon River Live"] },
  { artist: "Sun Trio", album: "Sun Album", titles: ["Sunrise"] },
  // Long enough that the first song is still the current one however slow the machine.
  { artist: "Six Trio", album: "Six Album", titles: ["Track A", "Track B", "Track C", "Track D", "Track E", "Track F"], seconds: 30 },
];

describe("a page whose songs are deleted on disk", () => {
  let display, dirs, app, main, music;

  before(async () => {
    display = await startDisplay();
    dirs = await makeDirs();
    music = path.join(dirs.root, "Music");
    for (const a of albums) {
      const dir = path.join(music, a.artist, a.album);
      await mkdir(dir, { recursive: true });
      for (const [i, title] of a.titles.entries()) {
        await writeToneMp3(path.join(dir, `${title}.mp3`), {
          seconds: a.seconds ?? 2,
          hz: 400 + 50 * i,
          tags: { title, artist: a.artist, album_artist: a.artist, album: a.album, track: i + 1 },
        });
      }
    }
    await runCli(dirs, "set_music_folder", { path: music }, { wait: "scan-finished" });
    app = await launch(display.display, dirs);
    main = await app.page("main");
  });

  after(async () => {
    await app?.stop();
    await display?.stop();
    await dirs?.cleanup();
  });

  test("an open album page shows the album is gone once its folder is deleted", async () => {
    const page = main.locator("main");
    await main.getByRole("navigation", { name: "Library" }).getByRole("button", { name: "Albums", exact: true }).click();
    await page.locator("[data-album-id]").filter({ has: main.getByText("Moon Album", { exact: true }) }).click();
    await page.getByRole("heading", { name: "Moon Album", level: 1 }).waitFor();
    await page.getByText("Second Light").first().waitFor();

    await rm(path.join(music, "Moon Band", "Moon Album"), { recursive: true });

    // The watcher finds the songs gone; the page's refresh hears the album is no more.
    await page.getByText("Album not found", { exact: true }).waitFor();
    assert.equal(await page.getByText("Second Light").count(), 0);
    assert.equal(await page.getByRole("button", { name: "Play", exact: true }).count(), 0);
    assert.equal(await page.getByRole("heading", { name: "Moon Album" }).count(), 0);
    assert.doesNotMatch(app.stderr, /Uncaught/);
  });

  test("the Queue page stops listing queued songs deleted on disk once the library is scanned", async () => {
    const page = main.locator("main");
    await main.getByRole("navigation", { name: "Library" }).getByRole("button", { name: "Albums", exact: true }).click();
    await page.locator("[data-album-id]").filter({ has: main.getByText("Six Album", { exact: true }) }).click();
    await page.getByRole("heading", { name: "Six Album", level: 1 }).waitFor();
    await page.getByRole("button", { name: "Play", exact: true }).click();
    await main.waitForFunction(() => document.querySelector("footer")?.textContent?.includes("Track A"));
    await main.locator("footer").getByRole("button", { name: "Pause" }).click();
    await main.locator("footer").getByRole("button", { name: "Queue" }).click();
    await page.getByText("Song 1 of 6 songs · 5 songs up next", { exact: true }).waitFor();

    const dir = path.join(music, "Six Trio", "Six Album");
    await rm(path.join(dir, "Track C.mp3"));
    await rm(path.join(dir, "Track E.mp3"));
    assert.equal((await call(main, "rescan_library")).ok, true);

    await page.getByText("Song 1 of 4 songs · 3 songs up next", { exact: true }).waitFor();
    const rows = page.locator("[role=row][data-row-index]");
    assert.deepEqual(
      // Rows reuse their elements as the list scrolls: their order is their index, not the DOM's.
      await rows.evaluateAll((all) =>
        all.sort((a, b) => a.dataset.rowIndex - b.dataset.rowIndex).map((r) => r.textContent.match(/Track [A-F]/)[0]),
      ),
      ["Track A", "Track B", "Track D", "Track F"],
    );
    // The last row is the queue's sixth song: a double click plays that one.
    await rows.filter({ hasText: "Track F" }).dblclick();
    await main.waitForFunction(() => document.querySelector("footer")?.textContent?.includes("Track F"));
    await page.getByText("Song 4 of 4 songs · 0 songs up next", { exact: true }).waitFor();
    assert.doesNotMatch(app.stderr, /Uncaught/);
  });
});
