// A real pointer over the real program: the X server's pointer, moved with xdotool, over an album
// tile of a scanned library shows the tile's play button, and moving away hides it again. (Under
// Xvfb the web view reports no primary pointer that can point finely, but one that can hover.)
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import { evaluate, launch, makeDirs, runCli, startDisplay } from "./lib/app.mjs";

const run = promisify(execFile);

/** One album of one tagged two-second MP3. */
async function makeLibrary(root) {
  const dir = path.join(root, "Tide Band", "Tide Album");
  await mkdir(dir, { recursive: true });
  await run("ffmpeg", [
    "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "libmp3lame", "-b:a", "64k",
    "-metadata", "title=Low Tide", "-metadata", "artist=Tide Band", "-metadata", "album_artist=Tide Band",
    "-metadata", "album=Tide Album", "-metadata", "track=1", path.join(dir, "01 Low Tide.mp3"),
  ]);
}

describe("a real pointer over an album tile", () => {
  let display, dirs, app, main, windowId;

  before(async () => {
    display = await startDisplay();
    dirs = await makeDirs();
    const music = path.join(dirs.root, "Music");
    await makeLibrary(music);
    await runCli(dirs, "set_music_folder", { path: music }, { wait: "scan-finished" });
    app = await launch(display.display, dirs);
    main = await app.page("main");
    [windowId] = (await app.xdotool("search", "--onlyvisible", "--name", "^Zunavo$")).split("\n").filter(Boolean);
    assert.ok(windowId, "the main window is mapped");
  });

  after(async () => {
    await app?.stop();
    await display?.stop();
    await dirs?.cleanup();
  });

  /** Moves the X pointer to (x, y) of the main window and waits until the page has seen it get there. */
  async function pointTo(x, y) {
    await evaluate(main, () => {
      window.__pointerAt = null;
      window.addEventListener("mousemove", (e) => (window.__pointerAt = { x: e.clientX, y: e.clientY }), { once: true });
    });
    await app.xdotool("mousemove", "--window", windowId, String(Math.round(x)), String(Math.round(y)));
    await main.waitForFunction(() => window.__pointerAt !== null).catch(() => {
      throw new Error(`the page saw no pointer move to (${x}, ${y}) of the window`);
    });
    return evaluate(main, () => window.__pointerAt);
  }

  /** Waits until the button's computed opacity is `want`; one that never gets there fails with the one it has. */
  async function assertOpacity(button, want) {
    const reached = await main
      .waitForFunction(([b, w]) => Number(getComputedStyle(b).opacity) === w, [await button.elementHandle(), want])
      .then(
        () => true,
        () => false,
      );
    if (!reached) assert.equal(await button.evaluate((b) => Number(getComputedStyle(b).opacity)), want);
  }

  test("shows the tile's play button while the pointer is over the tile", async () => {
    await main.getByRole("navigation", { name: "Library" }).getByRole("button", { name: "Albums", exact: true }).click();
    const tile = main.locator("main [data-album-id]", { hasText: "Tide Album" });
    await tile.waitFor();
    const play = main.getByRole("button", { name: "Play Tide Album", exact: true });

    // Where the page's origin lies in the window (the web view may not fill it from its corner).
    const probe = { x: 300, y: 40 };
    const seen = await pointTo(probe.x, probe.y);
    const offset = { x: probe.x - seen.x, y: probe.y - seen.y };

    // At rest, away from the tile, the button is not drawn.
    const title = await main.locator("main h1").boundingBox();
    await pointTo(title.x + 5 + offset.x, title.y + title.height / 2 + offset.y);
    await assertOpacity(play, 0);

    // Over the tile's picture it fades in, whole.
    const box = await tile.boundingBox();
    await pointTo(box.x + box.width / 3 + offset.x, box.y + box.width / 3 + offset.y);
    await assertOpacity(play, 1);
    assert.equal(await play.evaluate((b) => getComputedStyle(b).visibility), "visible");
    await app.screenshot(main, "hover-album-tile");

    // And away from the tile it goes again.
    await pointTo(title.x + 5 + offset.x, title.y + title.height / 2 + offset.y);
    await assertOpacity(play, 0);
  });
});
