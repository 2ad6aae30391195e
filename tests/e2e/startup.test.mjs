// The albums page a start shows first, after the library changed while the program was closed
// (by the headless runner's scan) and while it ran: always the library as it is, never the
// albums of an earlier run. The music folder is moved away before each checked start, so no
// start-up scan or watcher corrects what the first view showed.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir, rename, rm } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import { call, launch, makeDirs, ROOT, startDisplay, waitFor } from "./lib/app.mjs";

const run = promisify(execFile);
const CLI = process.env.ZUNAVO_CLI ?? path.join(ROOT, "build/zunavo-cli");

/** Two short tagged MP3 files of `album` by `artist` under `root`. */
async function makeAlbum(root, artist, album) {
  const dir = path.join(root, artist, album);
  await mkdir(dir, { recursive: true });
  for (const [i, title] of ["One", "Two"].entries())
    await run("ffmpeg", [
      "-v", "error", "-y", "-f", "lavfi", "-i", `sine=frequency=${440 + 60 * i}:duration=1`, "-c:a", "libmp3lame", "-b:a", "64k",
      "-metadata", `title=${album} ${title}`, "-metadata", `artist=${artist}`, "-metadata", `album=${album}`,
      "-metadata", `track=${i + 1}`, path.join(dir, `${i + 1} ${title}.mp3`),
    ]);
}

describe("the first albums of a start", () => {
  let display, dirs, music, away, env;
  let app = null;

  /** The album names the albums page shows once its first tiles are drawn. */
  async function firstAlbums() {
    app = await launch(display.display, dirs);
    const main = await app.page("main");
    await main.locator("main [data-album-id]").first().waitFor();
    return (await main.locator("main [data-album-id] .font-medium").allTextContents()).sort();
  }

  async function stop() {
    await app?.stop();
    app = null;
  }

  before(async () => {
    display = await startDisplay();
    dirs = await makeDirs();
    music = path.join(dirs.root, "Music");
    away = path.join(dirs.root, "Moved");
    await makeAlbum(music, "Moon Band", "Moon Album");
    await makeAlbum(music, "Sun Trio", "Sun Album");
    env = { ...process.env, XDG_DATA_HOME: dirs.data, XDG_CACHE_HOME: dirs.cache };
    await run(CLI, ["--wait", "scan-finished", "--timeout", "60", "set_music_folder", JSON.stringify({ path: music })], { env });
  });

  after(async () => {
    await stop();
    await display?.stop();
    await dirs?.cleanup();
  });

  test("a library changed by another program while closed", async () => {
    try {
      assert.deepEqual(await firstAlbums(), ["Moon Album", "Sun Album"]);
    } finally {
      await stop();
    }

    await rm(path.join(music, "Moon Band"), { recursive: true });
    await makeAlbum(music, "Star Choir", "Star Album");
    await run(CLI, ["--wait", "scan-finished", "--timeout", "60", "rescan_library"], { env });
    await rename(music, away);
    try {
      assert.deepEqual(await firstAlbums(), ["Star Album", "Sun Album"]);
    } finally {
      await stop();
      await rename(away, music);
    }
  });

  test("a library changed while the program ran", async () => {
    try {
      app = await launch(display.display, dirs);
      const main = await app.page("main");
      await main.locator("main [data-album-id]").first().waitFor();
      await rm(path.join(music, "Sun Trio"), { recursive: true });
      await makeAlbum(music, "Rain Duo", "Rain Album");
      // A scan asked for by the page; the page draws the albums again when it ends.
      const scanned = await call(main, "rescan_library");
      assert.ok(scanned.ok, JSON.stringify(scanned));
      await waitFor("the albums of the rescanned library", async () => {
        const names = await main.locator("main [data-album-id] .font-medium").allTextContents();
        return names.sort().join("|") === "Rain Album|Star Album";
      });
    } finally {
      await stop();
    }

    await rename(music, away);
    try {
      assert.deepEqual(await firstAlbums(), ["Rain Album", "Star Album"]);
    } finally {
      await stop();
      await rename(away, music);
    }
  });
});
