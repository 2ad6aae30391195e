// Playlists in the real program on a generated, scanned library: the two seeded smart playlists,
// a normal playlist filled from the song menu and by dragging songs onto it in the sidebar, then
// reordered, trimmed, renamed and deleted; a smart playlist built and edited in its dialog; a
// mixtape made from the sidebar. Screenshots go to build/e2e-screenshots/.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import { call, launch, makeDirs, runCli, startDisplay, waitFor } from "./lib/app.mjs";

const run = promisify(execFile);

const albums = [
  { artist: "Moon Band", album: "Moon Album", year: 1996, genre: "Film", titles: ["Moon River", "Second Light", "Third Step"] },
  { artist: "Sun Trio", album: "Sun Album", year: 2004, genre: "Carnatic", titles: ["Sunrise", "Noon"] },
];

/** Tagged two-second MP3 files, one folder per artist and album. */
async function makeLibrary(root) {
  for (const a of albums) {
    const dir = path.join(root, a.artist, a.album);
    await mkdir(dir, { recursive: true });
    for (const [i, title] of a.titles.entries()) {
      await run("ffmpeg", [
        "-v", "error", "-y", "-f", "lavfi", "-i", `sine=frequency=${300 + 50 * i}:duration=2`,
        "-c:a", "libmp3lame", "-b:a", "64k", "-id3v2_version", "3",
        "-metadata", `title=${title}`, "-metadata", `artist=${a.artist}`, "-metadata", `album=${a.album}`,
        "-metadata", `track=${i + 1}`, "-metadata", `date=${a.year}`, "-metadata", `genre=${a.genre}`,
        path.join(dir, `${String(i + 1).padStart(2, "0")} ${title}.mp3`),
      ]);
    }
  }
}

describe("playlists", () => {
  let display, dirs, app, main;
  const errors = [];
  const sidebar = () => main.getByRole("navigation", { name: "Library" });
  const heading = () => main.locator("main h1").first().textContent();
  const rowTitles = () =>
    main.$$eval("main [role=row][data-row-index]", (rows) =>
      rows.sort((a, b) => a.dataset.rowIndex - b.dataset.rowIndex).map((r) => r.querySelector("span.truncate")?.textContent));
  const playlistNamed = async (name) => {
    const all = await call(main, "playlists");
    return all.value.find((p) => p.name === name);
  };
  const entries = async (name) => {
    const page = await call(main, "playlist", { id: (await playlistNamed(name)).id });
    return page.value.songs.map((s) => s.title);
  };
  const openPlaylist = async (name) => {
    await sidebar().getByRole("button", { name: new RegExp(`^${name}`) }).click();
    await main.waitForFunction((n) => document.querySelector("main h1")?.textContent === n, name);
  };
  /** Drags the row titled `title` in the main list to `target` and lets go. */
  const dragRow = async (title, target) => {
    const from = await main.locator("main [role=row]", { hasText: title }).first().boundingBox();
    const to = await target.boundingBox();
    await main.mouse.move(from.x + 300, from.y + from.height / 2);
    await main.mouse.down();
    await main.mouse.move(from.x + 300, from.y + from.height / 2 + 8, { steps: 2 });
    await main.mouse.move(to.x + Math.min(to.width / 2, 300), to.y + to.height / 2, { steps: 8 });
    await main.mouse.up();
  };
  const newFromSidebar = async (item) => {
    await main.getByRole("button", { name: "New playlist" }).click();
    await main.getByRole("menuitem", { name: item }).click();
  };

  before(async () => {
    display = await startDisplay();
    dirs = await makeDirs();
    const music = path.join(dirs.root, "Music");
    await makeLibrary(music);
    await runCli(dirs, "set_music_folder", { path: music }, { wait: "scan-finished" });
    app = await launch(display.display, dirs);
    main = await app.page("main");
    main.on("console", (msg) => msg.type() === "error" && errors.push(`console: ${msg.text()}`));
    main.on("pageerror", (err) => errors.push(`page: ${err}`));
    await sidebar().waitFor();
  });

  after(async () => {
    await app?.stop();
    await display?.stop();
    await dirs?.cleanup();
  });

  test("the seeded smart playlists list the newly scanned and the played songs", async () => {
    await openPlaylist("Recently Added");
    await main.getByText("5 songs", { exact: false }).first().waitFor();
    assert.equal((await rowTitles()).length, 5);
    await app.screenshot(main, "playlists-recently-added");

    const noon = (await call(main, "playlist", { id: (await playlistNamed("Recently Added")).id })).value.songs.find((s) => s.title === "Noon");
    assert.deepEqual(await call(main, "played", { songId: noon.id }), { ok: true, value: null });
    await openPlaylist("Most Played");
    await main.getByText("1 song ·", { exact: false }).waitFor();
    assert.deepEqual(await rowTitles(), ["Noon"]);
  });

  test("a normal playlist: created, filled by menu and by drag, reordered, trimmed, renamed, deleted", async () => {
    await newFromSidebar("New Playlist…");
    await main.getByRole("dialog", { name: "New Playlist" }).getByPlaceholder("Name").fill("  Road Trip ");
    await main.getByRole("dialog").getByRole("button", { name: "Create" }).click();
    await main.getByText("This playlist is empty").waitFor();
    assert.equal(await heading(), "Road Trip");
    await app.screenshot(main, "playlists-empty");

    // By the song menu.
    await sidebar().getByRole("button", { name: "Songs", exact: true }).click();
    await main.locator("main [role=row]", { hasText: "Sunrise" }).click({ button: "right" });
    await main.getByRole("menuitem", { name: "Add to Playlist" }).hover();
    await main.getByRole("menuitem", { name: "Road Trip" }).click();
    await main.getByText('Added "Sunrise" to Road Trip').waitFor();
    // By dragging onto the playlist in the sidebar, the same song twice.
    const target = main.locator("nav [data-drop-playlist]", { hasText: "Road Trip" });
    for (const [i, title] of ["Moon River", "Third Step", "Moon River"].entries()) {
      await dragRow(title, target);
      await main.getByText(`Added "${title}" to Road Trip`).first().waitFor();
      await waitFor(`entry ${i + 2} added`, async () => (await playlistNamed("Road Trip")).songCount === i + 2);
    }
    assert.deepEqual(await entries("Road Trip"), ["Sunrise", "Moon River", "Third Step", "Moon River"]);

    // Reorder: the fourth row onto the first.
    await openPlaylist("Road Trip");
    await main.getByText("4 songs ·", { exact: false }).waitFor();
    const rows = main.locator("main [role=row][data-row-index]");
    const fourth = await rows.nth(3).boundingBox();
    const first = await main.locator("main [role=row][data-row-index='0']").boundingBox();
    await main.mouse.move(fourth.x + 300, fourth.y + 20);
    await main.mouse.down();
    await main.mouse.move(fourth.x + 300, fourth.y + 10, { steps: 2 });
    await main.mouse.move(first.x + 300, first.y + 20, { steps: 8 });
    await main.mouse.up();
    await main.waitForFunction(() => document.querySelector("main [data-row-index='0']")?.textContent.includes("Moon River"));
    assert.deepEqual(await entries("Road Trip"), ["Moon River", "Sunrise", "Moon River", "Third Step"]);
    assert.deepEqual(await rowTitles(), ["Moon River", "Sunrise", "Moon River", "Third Step"]);
    await app.screenshot(main, "playlists-reordered");

    // Remove the second "Moon River" only.
    await main.locator("main [role=row][data-row-index='2']").click({ button: "right" });
    await main.getByRole("menuitem", { name: "Remove from Playlist" }).click();
    await main.getByText("3 songs ·", { exact: false }).waitFor();
    assert.deepEqual(await rowTitles(), ["Moon River", "Sunrise", "Third Step"]);

    // Rename.
    await main.getByRole("button", { name: "Rename" }).click();
    const rename = main.getByRole("dialog", { name: "Rename Playlist" });
    await rename.getByPlaceholder("Name").fill("Long Drive");
    await rename.getByPlaceholder("Name").press("Enter");
    await main.waitForFunction(() => document.querySelector("main h1")?.textContent === "Long Drive");
    await sidebar().getByRole("button", { name: /^Long Drive/ }).waitFor();

    // Delete goes back to the previous page and leaves the sidebar.
    await main.getByRole("button", { name: "Delete" }).click();
    const confirm = main.getByRole("dialog", { name: "Delete Playlist" });
    await confirm.getByText('Delete "Long Drive"? Your music files are not affected.').waitFor();
    await app.screenshot(main, "playlists-delete-confirm");
    await confirm.getByRole("button", { name: "Delete" }).click();
    await sidebar().getByRole("button", { name: /^Long Drive/ }).waitFor({ state: "detached" });
    assert.notEqual(await heading(), "Long Drive");
    assert.equal(await playlistNamed("Long Drive"), undefined);
  });

  test("a smart playlist built in its dialog, then its rules edited", async () => {
    await newFromSidebar("New Smart Playlist…");
    const dialog = main.getByRole("dialog", { name: "New Smart Playlist" });
    await dialog.getByPlaceholder("Name, e.g. 1990s Tamil").fill("Nineties");
    await app.screenshot(main, "playlists-smart-dialog");
    await dialog.getByRole("button", { name: "Create" }).click();
    await main.waitForFunction(() => document.querySelector("main h1")?.textContent === "Nineties");
    assert.equal(await main.getByText("Smart Playlist", { exact: true }).count(), 1);
    assert.deepEqual((await rowTitles()).sort(), ["Moon River", "Second Light", "Third Step"]);
    await app.screenshot(main, "playlists-smart");

    // Edit: any of year ≤ 1999 or genre is Carnatic, newest first.
    await main.getByRole("button", { name: "Edit Rules" }).click();
    const edit = main.getByRole("dialog", { name: "Edit Smart Playlist" });
    await edit.getByRole("button", { name: "Remove rule" }).first().click();
    await edit.getByRole("button", { name: "Add rule" }).click();
    await edit.getByLabel("Value").nth(1).fill("Carnatic");
    await edit.getByLabel("Match").selectOption("any");
    await edit.getByLabel("Order by").selectOption("year");
    await edit.getByRole("button", { name: "Save" }).click();
    await main.getByText("5 songs ·", { exact: false }).waitFor();
    const titles = await rowTitles();
    assert.deepEqual(titles.slice(0, 2).sort(), ["Noon", "Sunrise"]);
    assert.equal(await heading(), "Nineties");

  });

  test("a mixtape is made from the sidebar", async () => {
    await newFromSidebar("New Mixtape…");
    await main.getByRole("dialog", { name: "New Mixtape" }).getByPlaceholder("Name").fill("Side Story");
    await main.getByRole("dialog").getByRole("button", { name: "Create" }).click();
    await sidebar().getByRole("button", { name: /^Side Story/ }).waitFor();
    assert.equal((await playlistNamed("Side Story")).kind, "mixtape");
    assert.deepEqual(errors, []);
  });
});
