// Pages whose data goes or cannot be read while they are open: Now Playing while the playing
// song's album is deleted on disk, a folder page whose folder is deleted, and Favourites whose
// first answer fails while another program holds the library.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdir, rm } from "node:fs/promises";
import path from "node:path";
import { call, evaluate, launch, makeDirs, runCli, startDisplay, waitFor } from "./lib/app.mjs";
import { writeToneMp3 } from "./lib/fixtures.mjs";

const albums = [
  { artist: "Moon Band", album: "Moon Album", titles: ["Moon River", "Second Light", "Third Tide"] },
  { artist: "Moon Band", album: "Moon Live", titles: ["Moon River Live"] },
  { artist: "Sun Trio", album: "Sun Album", titles: ["Sunrise"] },
];

async function writeAlbum(music, { artist, album, titles }, seconds) {
  const dir = path.join(music, artist, album);
  await mkdir(dir, { recursive: true });
  for (const [i, title] of titles.entries()) {
    await writeToneMp3(path.join(dir, `${title}.mp3`), {
      seconds,
      hz: 400 + 50 * i,
      tags: { title, artist, album_artist: artist, album, track: i + 1 },
    });
  }
}

/**
 * Starts recording every error notice the page raises from now on (a notice lasts a few seconds,
 * so one raised and gone between two looks is still counted).
 */
function recordErrorNotices(page) {
  return evaluate(page, () => {
    const seen = (window.__errorNotices = []);
    const note = (el) => {
      if (el instanceof HTMLElement && el.getAttribute("role") === "alert" && el.closest("[aria-live]")) seen.push(el.textContent);
    };
    new MutationObserver((changes) => {
      for (const change of changes) for (const node of change.addedNodes) {
        note(node);
        if (node instanceof HTMLElement) node.querySelectorAll("[role=alert]").forEach(note);
      }
    }).observe(document.body, { childList: true, subtree: true });
  });
}

const errorNotices = (page) => evaluate(page, () => window.__errorNotices);

/**
 * Another program holding the library's shared-memory read locks, as a program that keeps the
 * library's log busy does: every read the program starts meanwhile fails. Released by `end()`.
 */
async function holdReadLocks(database) {
  const holder = spawn(
    "python3",
    [
      "-c",
      `
import fcntl, os, sys
fd = os.open(sys.argv[1] + "-shm", os.O_RDWR)
# The five read marks of the log's index lie at bytes 123 to 127; a reader takes one of them.
# The lock is waited for (a reader may hold a mark for a moment), not asked for again and again.
fcntl.lockf(fd, fcntl.LOCK_EX, 5, 123)
print("held", flush=True)
sys.stdin.read()
`,
      database,
    ],
    { stdio: ["pipe", "pipe", "inherit"] },
  );
  let out = "";
  holder.stdout.on("data", (d) => (out += d));
  await waitFor("the other program to hold the library", () => out.includes("held"));
  const ended = new Promise((r) => holder.on("exit", r));
  return {
    async end() {
      holder.stdin.end();
      await ended;
    },
  };
}

describe("pages whose data goes while they are open", () => {
  let display, dirs, app, main, music;
  const nav = (name) => main.getByRole("navigation", { name: "Library" }).getByRole("button", { name, exact: true }).click();
  const page = () => main.locator("main");

  before(async () => {
    display = await startDisplay();
    dirs = await makeDirs();
    music = path.join(dirs.root, "Music");
    // Long enough that the playing song is still the current one however slow the machine.
    for (const a of albums) await writeAlbum(music, a, 40);
    await runCli(dirs, "set_music_folder", { path: music }, { wait: "scan-finished" });
    app = await launch(display.display, dirs);
    main = await app.page("main");
    await main.getByRole("navigation", { name: "Library" }).waitFor();
  });

  after(async () => {
    await app?.stop();
    await display?.stop();
    await dirs?.cleanup();
  });

  test("a failed first load of Favourites offers Try Again, which then shows the song", async () => {
    const songs = await call(main, "list_songs", { sort: "title", desc: false, offset: 0, limit: 10 });
    const sunrise = songs.value.find((s) => s.title === "Sunrise");
    assert.equal((await call(main, "favorite_toggle", { songId: sunrise.id })).ok, true);

    const other = await holdReadLocks(path.join(dirs.appData, "library.db"));
    try {
      await nav("Favourites");
      await page().getByRole("alert").getByText("This page couldn't be loaded.").waitFor();
    } finally {
      await other.end();
    }
    assert.equal(await page().getByText("Sunrise").count(), 0);
    await page().getByRole("button", { name: "Try Again" }).click();
    await page().locator("[role=row]", { hasText: "Sunrise" }).waitFor();
    assert.equal(await page().getByRole("alert").count(), 0);
  });

  test("a folder page whose folder is deleted says it is gone", async () => {
    await nav("Folders");
    await page().getByRole("link", { name: /Moon Band/ }).click();
    await page().getByRole("link", { name: /Moon Live/ }).click();
    await page().getByRole("heading", { name: "Moon Live", level: 1 }).waitFor();
    await page().getByText("Moon River Live").first().waitFor();

    await rm(path.join(music, "Moon Band", "Moon Live"), { recursive: true });

    await page().getByText("Folder not found", { exact: true }).waitFor();
    assert.equal(await page().getByText("No music here yet").count(), 0);
    assert.equal(await page().getByText("Moon River Live").count(), 0);
    assert.equal(await page().getByRole("button", { name: "Play", exact: true }).count(), 0);
  });

  test("Now Playing stays quiet after its album is deleted and the library changes twice", async () => {
    await nav("Albums");
    await page().locator("[data-album-id]", { hasText: "Moon Album" }).click();
    await page().getByRole("heading", { name: "Moon Album", level: 1 }).waitFor();
    await page().getByRole("button", { name: "Play", exact: true }).click();
    await main.waitForFunction(() => document.querySelector("footer")?.textContent?.includes("Moon River"));
    await evaluate(main, () => {
      const player = window.__zunavoAudio.player;
      while (player.getState().repeat !== "one") player.getState().cycleRepeat();
    });
    await main.getByRole("button", { name: "Open cassette view" }).click();
    const queue = page().locator("section[aria-label=Queue]");
    await queue.getByRole("button", { name: "Play Second Light" }).waitFor();
    await queue.getByRole("button", { name: "Play Third Tide" }).waitFor();
    await recordErrorNotices(main);

    // The sidebar lists the library's folders; each change shows there once the page has heard
    // it, and the page's own answers for that change come at the same time.
    const sidebarFolder = (name) =>
      main.getByRole("navigation", { name: "Library" }).getByRole("button", { name: new RegExp(`^${name}`) });
    // The first change: the band's folder deleted with the album (and whatever else of the band
    // is left), so it leaves the sidebar.
    await rm(path.join(music, "Moon Band"), { recursive: true });
    await sidebarFolder("Moon Band").waitFor({ state: "detached" });
    // The second change: an album added.
    await writeAlbum(music, { artist: "Star Duo", album: "Star Album", titles: ["Starlight"] }, 2);
    await sidebarFolder("Star Duo").waitFor();
    // Any answer the page asked for at that change has come by the time one asked after it has.
    assert.equal((await call(main, "album", { id: 0 })).ok, false);
    assert.deepEqual(await errorNotices(main), []);

    // The song stays on the page by what the player holds of it; Up Next lists only itself.
    await page().getByRole("heading", { name: "Moon River", level: 1 }).waitFor();
    await waitFor("Up Next to drop the deleted songs", async () => (await queue.getByRole("button", { name: /^Play / }).count()) === 1);
    assert.equal(await queue.getByRole("button", { name: "Play Moon River" }).count(), 1);
    assert.doesNotMatch(app.stderr, /Uncaught/);
  });
});
