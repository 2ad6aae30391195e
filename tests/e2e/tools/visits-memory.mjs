// Measures what going back and forth between two pages leaves in the page's process: a library of
// twelve albums with covers, ten round trips to warm up, then `count` more; prints one JSON
// line with the page's memory (Pss_Anon + Pss_Shmem after a forced collection, MB) after each,
// with the script's heap and the document's node and listener counts.
//
//   ZUNAVO_BIN=… ZUNAVO_CLI=… node tests/e2e/tools/visits-memory.mjs <trip> [count]
//
// <trip> is one of: albums-songs (the album grid as covers), cassettes-songs (the album grid as
// cassettes), mixtape-songs (a mixtape's page), or "pages:A,B" for two sidebar pages whose
// headings are their names. Runs of two builds side by side compare them.
import { execFile } from "node:child_process";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import { BIN, evaluate, launch, makeDirs, runCli, startDisplay, waitFor } from "../lib/app.mjs";
import { writeToneMp3 } from "../lib/fixtures.mjs";
import { pageMemory } from "../lib/pageMemory.mjs";

const run = promisify(execFile);
const [trip = "albums-songs", countArg = "60"] = process.argv.slice(2);
const count = Number(countArg);
const TRIPS = ["albums-songs", "cassettes-songs", "mixtape-songs"];
// Or any two pages of the sidebar, as "pages:Artists,Listening Stats".
const named = trip.startsWith("pages:") ? trip.slice(6).split(",") : null;
if ((!TRIPS.includes(trip) && named?.length !== 2) || !(count > 0)) {
  console.error(`usage: visits-memory.mjs <${TRIPS.join("|")}> [count]`);
  process.exit(2);
}

const display = await startDisplay();
const dirs = await makeDirs();
let app;
try {
  const music = path.join(dirs.root, "music");
  for (let a = 1; a <= 12; a++) {
    const dir = path.join(music, `Band ${a}`, `Album ${a}`);
    await mkdir(dir, { recursive: true });
    for (let t = 1; t <= 3; t++)
      await writeToneMp3(path.join(dir, `0${t}.mp3`), {
        seconds: 2, bitrate: "32k",
        tags: { title: `Song ${a}.${t}`, artist: `Band ${a}`, album_artist: `Band ${a}`, album: `Album ${a}`, track: String(t) },
      });
    await run("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", `mandelbrot=size=600x600:start_scale=${0.5 + a / 10}`, "-frames:v", "1", path.join(dir, "cover.jpg")]);
  }
  await runCli(dirs, "set_music_folder", { path: music }, { wait: ["scan-finished"] });
  if (trip === "mixtape-songs") {
    const { stdout } = await runCli(dirs, "new_playlist", { name: "Road", kind: "mixtape" });
    const id = JSON.parse(stdout).value.id;
    const { stdout: songs } = await runCli(dirs, "list_songs", { sort: "title", desc: false, offset: 0, limit: 10 });
    await runCli(dirs, "playlist_add", { playlistId: id, songIds: JSON.parse(songs).value.map((s) => s.id) });
  }
  app = await launch(display.display, dirs);
  const main = await app.page("main");
  const sidebar = main.getByRole("navigation", { name: "Library" });
  await sidebar.waitFor();
  const cdp = await main.context().newCDPSession(main);
  const drawn = () => evaluate(main, () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

  const openNamed = async (name) => {
    await sidebar.getByRole("button", { name, exact: true }).click();
    await main.waitForFunction((n) => document.querySelector("main h1")?.textContent === n, name);
    await drawn();
  };
  const openSongs = async () => {
    await sidebar.getByRole("button", { name: "Songs", exact: true }).click();
    await main.locator("main [data-testid=song-list] [data-row-index]").first().waitFor();
    await drawn();
  };
  const openOther = async () => {
    if (trip === "mixtape-songs") {
      await sidebar.getByRole("button", { name: /^Road/ }).click();
      await main.locator("main button[aria-label='Edit label'] svg[role=img]").waitFor();
    } else {
      await sidebar.getByRole("button", { name: "Albums", exact: true }).click();
      await main.locator("main [aria-label='Play Album 12']").waitFor({ state: "attached" });
      await waitFor("the covers", () => evaluate(main, () => [...document.querySelectorAll("main img")].every((i) => i.complete)));
    }
    await drawn();
  };

  await openOther();
  if (trip === "cassettes-songs") {
    await main.getByRole("button", { name: "Cassettes", exact: true }).click();
    await main.locator("main svg[role=img]").first().waitFor();
  }
  // The process's memory beside the script's heap and the document's nodes and listeners, which
  // tell what grows from what only the engine holds.
  const memory = async () => {
    await cdp.send("HeapProfiler.collectGarbage");
    const { usedSize } = await cdp.send("Runtime.getHeapUsage");
    const { nodes, jsEventListeners } = await cdp.send("Memory.getDOMCounters");
    return { mb: Number((await pageMemory(app.proc.pid)).toFixed(1)), heapMb: Number((usedSize / 2 ** 20).toFixed(1)), nodes, listeners: jsEventListeners };
  };
  const trips = async (n) => {
    for (let i = 0; i < n; i++) {
      await (named ? openNamed(named[0]) : openSongs());
      await (named ? openNamed(named[1]) : openOther());
    }
  };
  await trips(10);
  const first = await memory();
  await trips(Math.floor(count / 2));
  const middle = await memory();
  await trips(count - Math.floor(count / 2));
  const last = await memory();
  console.log(JSON.stringify({ bin: BIN, trip, count, first, middle, last, growth: Number((last.mb - first.mb).toFixed(1)) }));
} finally {
  await app?.stop();
  await display.stop();
  await dirs.cleanup();
}
