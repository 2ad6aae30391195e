// The sidebar's folder list in the real program as the library changes under it: a collection
// folder deleted on disk while the watcher is on leaves the list shorter and the window drawn.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdir, readFile, rm } from "node:fs/promises";
import path from "node:path";
import { call, collect, evaluate, launch, makeDirs, runCli, startDisplay, waitFor, waitForCollected } from "./lib/app.mjs";
import { writeToneMp3 } from "./lib/fixtures.mjs";

const COLLECTIONS = ["Film Songs", "Live", "Remixes", "Studio"];

let display, dirs, app, main, music;
before(async () => {
  display = await startDisplay();
  dirs = await makeDirs();
  music = path.join(dirs.root, "Music");
  for (const [i, name] of COLLECTIONS.entries()) {
    await mkdir(path.join(music, name), { recursive: true });
    await writeToneMp3(path.join(music, name, "01 Song.mp3"), { seconds: 2, hz: 330 + 40 * i, tags: { title: `${name} song` } });
  }
  await runCli(dirs, "set_watch_enabled", { enabled: true });
  await runCli(dirs, "set_music_folder", { path: music }, { wait: "scan-finished" });
  app = await launch(display.display, dirs);
  main = await app.page("main");
});
after(async () => {
  await app?.stop();
  await display?.stop();
  await dirs?.cleanup();
});

/** The folders the sidebar links to: each link's title is its folder's path. */
const sidebarFolders = () =>
  main
    .getByRole("navigation", { name: "Library" })
    .locator("button[title]")
    .evaluateAll((links) => links.map((link) => link.title));
const rootEmpty = () => evaluate(main, () => (document.getElementById("root")?.childElementCount ?? 0) === 0);

test("a collection folder deleted on disk leaves the sidebar shorter and the window drawn", async () => {
  await waitFor("the collections in the sidebar", async () => (await sidebarFolders()).length === COLLECTIONS.length);
  assert.deepEqual(await sidebarFolders(), COLLECTIONS.map((name) => path.join(music, name)));

  await rm(path.join(music, "Studio"), { recursive: true });
  // Until the list is shorter, or the page has failed in the trying.
  await waitFor(
    "the sidebar to lose the folder",
    async () => /Uncaught/.test(app.stderr) || (await rootEmpty()) || (await sidebarFolders()).length < COLLECTIONS.length,
  );

  assert.doesNotMatch(app.stderr, /Uncaught/);
  assert.equal(await rootEmpty(), false);
  assert.deepEqual(await sidebarFolders(), ["Film Songs", "Live", "Remixes"].map((name) => path.join(music, name)));
});

test("a folder added in the real dialog turns three collections into two library folders, window drawn", async () => {
  const chosen = path.join(dirs.root, "Chosen");
  await mkdir(chosen);
  await writeToneMp3(path.join(chosen, "01 Sunrise.mp3"), { seconds: 2, hz: 660, tags: { title: "Sunrise" } });
  await main.getByRole("navigation").getByRole("button", { name: "Settings", exact: true }).click();
  await collect(main, "scan-finished");
  await main.getByRole("button", { name: "Add Folder…" }).click();
  await app.answerDialog("Add folders to your library", { text: chosen });
  await waitForCollected(main, "scan-finished");
  await waitFor(
    "the sidebar to list the library folders",
    async () => /Uncaught/.test(app.stderr) || (await rootEmpty()) || (await sidebarFolders()).length === 2,
  );

  assert.doesNotMatch(app.stderr, /Uncaught/);
  assert.equal(await rootEmpty(), false);
  assert.deepEqual(await sidebarFolders(), [music, chosen]);
  const ids = (await call(main, "list_song_ids", { sort: "title", desc: false })).value;
  const titles = (await call(main, "get_songs", { ids })).value.map((song) => song.title);
  assert.ok(titles.includes("Sunrise"), titles.join(", "));
});

test("an error of the page is written to the program's log file", async () => {
  // The same path as a part of the page that fails to draw: an error on the page's console.
  const text = `A part failed to draw ${Date.now()}`;
  await evaluate(main, (t) => console.error(new Error(t).stack), text);
  const log = path.join(dirs.appData, "zunavo.log");
  const logged = async () => (await readFile(log, "utf8").catch(() => "")).split("\n").find((l) => l.includes(text));
  await waitFor("the page's error in zunavo.log", async () => (await logged()) !== undefined);
  assert.match(await logged(), / js: Error: A part failed to draw/);
});
