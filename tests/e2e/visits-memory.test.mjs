// What a visit to Now Playing leaves behind in the page's process. A player is left running for
// days and its views visited again and again: once each has been seen, the memory the page's
// process holds must stay where it is, however often the user comes back to a view.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import { evaluate, launch, makeDirs, runCli, startDisplay, waitFor } from "./lib/app.mjs";
import { writeToneMp3 } from "./lib/fixtures.mjs";
import { pageMemory } from "./lib/pageMemory.mjs";

const run = promisify(execFile);

describe("visits to Now Playing", () => {
  let display, dirs, app, main, cdp;

  before(async () => {
    display = await startDisplay();
    dirs = await makeDirs();
    const album = path.join(dirs.root, "music", "Visit Band", "Visit Album");
    await mkdir(album, { recursive: true });
    await writeToneMp3(path.join(album, "01.mp3"), {
      seconds: 900, bitrate: "32k",
      tags: { title: "Visit Song", artist: "Visit Band", album_artist: "Visit Band", album: "Visit Album", track: "1" },
    });
    // A cover as large as many a real one: each copy of it decoded is 1.4 MB.
    await run("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "mandelbrot=size=600x600", "-frames:v", "1", path.join(album, "cover.jpg")]);
    await runCli(dirs, "set_music_folder", { path: path.join(dirs.root, "music") }, { wait: ["scan-finished"] });
    app = await launch(display.display, dirs);
    main = await app.page("main");
    await main.getByRole("navigation", { name: "Library" }).waitFor();
    await evaluate(main, async () => {
      const songs = await window.__zunavoShell.invoke("list_songs", { sort: "title", desc: false, offset: 0, limit: 10 });
      await window.__zunavoAudio.player.getState().playIds(songs.map((s) => s.id));
    });
    await waitFor("the song to play", () => evaluate(main, () => window.__zunavoAudio.player.getState().isPlaying));
    cdp = await main.context().newCDPSession(main);
  });

  after(async () => {
    await cdp?.detach().catch(() => {});
    await app?.stop();
    await display?.stop();
    await dirs?.cleanup();
  });

  /** Opens Now Playing, waits until all of it shows (the cassette with its cover, the spectrum, the blurred cover), and goes back to Albums. */
  async function visit() {
    await main.locator("footer").getByRole("button", { name: "Open cassette view" }).click();
    await main.locator("main .cassette-flip svg[role=img] image").waitFor({ state: "attached" });
    await main.locator("main canvas").waitFor();
    await waitFor("the blurred cover", () =>
      evaluate(main, () => {
        const backdrop = document.querySelector("[data-testid=backdrop]");
        return backdrop !== null && getComputedStyle(backdrop).backgroundImage !== "none";
      }),
    );
    // The page has drawn what it shows before it is left.
    await evaluate(main, () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await main.getByRole("navigation", { name: "Library" }).getByRole("button", { name: "Albums", exact: true }).click();
    await main.locator("main canvas").waitFor({ state: "detached" });
  }

  /** The page's memory once the script's garbage is collected (a dropped picture goes with its element). */
  async function settledMemory() {
    await cdp.send("HeapProfiler.collectGarbage");
    return pageMemory(app.proc.pid);
  }

  // Each visit used to keep a new decoded copy of the blurred cover (160 MB over these sixty),
  // then part of the decoding of the whole cover drawn small on the cassette, then the blurred
  // result of the cassette's drop-shadow filter (15 MB over sixty). What is left grows as
  // visits between Albums and Songs grow the page too, 7 to 12 MB over sixty on a busy machine.
  test("sixty visits with a cover add under 20 MB once the first ten are done, and the last thirty level off", async (t) => {
    for (let i = 0; i < 10; i++) await visit();
    const first = await settledMemory();
    for (let i = 0; i < 30; i++) await visit();
    const middle = await settledMemory();
    for (let i = 0; i < 30; i++) await visit();
    const last = await settledMemory();
    const seen = `${first.toFixed(1)} MB after 10 visits, ${middle.toFixed(1)} MB after 40, ${last.toFixed(1)} MB after 70`;
    t.diagnostic(`the page's processes: ${seen}`);
    assert.ok(last - first < 20, `the page's processes held ${seen}`);
    // A quarter of a megabyte kept per visit (a picture's layer, a canvas's surface) adds 8 MB
    // over thirty visits; what comes and goes between two measures stays well under that.
    assert.ok(last - middle < 8, `the page's processes grew on after forty visits: ${seen}`);
  });
});
