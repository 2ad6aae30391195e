// A test's library: folders to make songs in, the songs as the runner and the page list them,
// a new mixtape opened at its label editor, and the library file read by another program.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { copyFile, mkdir, mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { call, evaluate, makeDirs, runCli } from "./app.mjs";

const run = promisify(execFile);

/**
 * makeDirs, with two empty folders below its root: `dirs.music`, the music folder to be, and
 * `dirs.work`, for the sources the songs are made from.
 */
export async function makeMusicDirs() {
  const dirs = await makeDirs();
  dirs.music = path.join(dirs.root, "music");
  dirs.work = path.join(dirs.root, "work");
  await mkdir(dirs.music);
  await mkdir(dirs.work);
  return dirs;
}

/**
 * Sets `music` as the library's folder with the runner, waits for the scan, and gives the songs
 * the runner lists: a Map from file name to song.
 */
export async function scannedSongs(dirs, music) {
  await runCli(dirs, "set_music_folder", { path: music }, { wait: "scan-finished" });
  const { stdout } = await runCli(dirs, "list_songs", { sort: "title", desc: false, offset: 0, limit: 100 });
  const answer = JSON.parse(stdout.trim().split("\n").at(-1));
  assert.equal(answer.ok, true, stdout);
  return new Map(answer.value.map((s) => [path.basename(s.path), s]));
}

/** The library's songs as the page lists them: an object from title to song. */
export async function songsByTitle(page) {
  const ids = (await call(page, "list_song_ids", { sort: "title", desc: false })).value;
  const songs = (await call(page, "get_songs", { ids })).value;
  return Object.fromEntries(songs.map((s) => [s.title, s]));
}

/** Makes a mixtape `name` from the sidebar, opens its page and its label editor; gives its id. */
export async function openNewMixtapeLabel(page, name) {
  await page.getByRole("button", { name: "New playlist" }).click();
  await page.getByRole("menuitem", { name: "New Mixtape…" }).click();
  await page.getByRole("dialog", { name: "New Mixtape" }).getByPlaceholder("Name").fill(name);
  await page.getByRole("dialog").getByRole("button", { name: "Create" }).click();
  await page.getByRole("navigation", { name: "Library" }).getByRole("button", { name: new RegExp(`^${name}`) }).click();
  await page.waitForFunction((name) => document.querySelector("main h1")?.textContent === name, name);
  const id = (await call(page, "playlists")).value.find((p) => p.name === name).id;
  await page.getByRole("button", { name: "Label", exact: true }).click();
  await page.getByRole("region", { name: "Label editor" }).waitFor();
  return id;
}

/**
 * Types `text` into the open label editor in one go, as a paste does; with `leaveFor`, clicks the
 * sidebar's entry of that name in the same task, well inside the label's save wait.
 */
export function typeLabel(page, text, { leaveFor = null } = {}) {
  return evaluate(
    page,
    ([text, leaveFor]) => {
      const input = document.querySelector('section[aria-label="Label editor"] input');
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      setValue.call(input, text);
      input.dispatchEvent(new Event("input", { bubbles: true }));
      if (leaveFor === null) return;
      const entry = [...document.querySelectorAll('nav[aria-label="Library"] button, nav[aria-label="Library"] a')].find(
        (b) => b.textContent.trim().startsWith(leaveFor),
      );
      entry.click();
    },
    [text, leaveFor],
  );
}

/**
 * The names of the playlists in a copy of library.db made without its log and the log's index:
 * what the file itself holds, as it would be after the log was lost.
 */
export async function playlistsInLibraryFileAlone(dirs) {
  const folder = await mkdtemp(path.join(os.tmpdir(), "zunavo-copy-"));
  try {
    const copy = path.join(folder, "library.db");
    await copyFile(path.join(dirs.appData, "library.db"), copy);
    const { stdout } = await run("sqlite3", [copy, "SELECT name FROM playlists ORDER BY id"]);
    return stdout.trim().split("\n");
  } finally {
    await rm(folder, { recursive: true, force: true });
  }
}
