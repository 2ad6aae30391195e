// The CPU the program spends while a song plays, by what the window shows: the Albums page, the
// now-playing page, and the now-playing page with the song paused. Measured in the real program
// at its default window size (1280×820) under the private X server, where the web engine has no
// GPU and paints in software. Each figure is the CPU time of the program and every process under
// it (the web engine's) over a window of wall time, in cores; the page's own share of it (script,
// and the main thread's tasks) comes from the page's performance counters over the same window.
import { execFile } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { makeDirs, sleep } from "../../tests/e2e/lib/app.mjs";
import { processFamily, start, until } from "./page.mjs";

const run = promisify(execFile);

/** Three albums of two songs: minutes of pink noise pulsing, so the spectrum moves across all its bands. */
const ALBUMS = [
  ["Bench Band", "Noise Album", 0.6],
  ["Other Band", "Second Album", 1.4],
  ["Third Band", "Third Album", 2.2],
];

/** The music folder under `dir`, made once: tagged MP3 files with an embedded cover each. */
export async function ensureNowPlayingMusic(dir) {
  const music = path.join(dir, "now-playing-music");
  const done = path.join(music, ".complete");
  if (existsSync(done)) return music;
  mkdirSync(music, { recursive: true });
  for (const [i, [artist, album, scale]] of ALBUMS.entries()) {
    const folder = path.join(music, artist, album);
    mkdirSync(folder, { recursive: true });
    const cover = path.join(dir, `now-playing-cover-${i}.jpg`);
    await run("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", `mandelbrot=size=600x600:start_scale=${scale}`, "-frames:v", "1", "-q:v", "4", cover]);
    for (let track = 1; track <= 2; track++) {
      await run("ffmpeg", [
        "-hide_banner", "-loglevel", "error", "-y",
        "-f", "lavfi", "-i", `anoisesrc=color=pink:amplitude=0.5:duration=240:seed=${10 * i + track}`,
        "-i", cover,
        "-map", "0:a", "-map", "1:v", "-af", `tremolo=f=${1 + track}:d=0.7`,
        "-c:a", "libmp3lame", "-b:a", "96k", "-c:v", "copy",
        "-id3v2_version", "3", "-metadata:s:v", "comment=Cover (front)",
        "-metadata", `title=Track ${track}`, "-metadata", `artist=${artist}`, "-metadata", `album_artist=${artist}`,
        "-metadata", `album=${album}`, "-metadata", `track=${track}`, "-metadata", "date=2001",
        path.join(folder, `0${track} Track ${track}.mp3`),
      ]);
    }
  }
  writeFileSync(done, "");
  return music;
}

/** CPU seconds (user and system, all threads) each of the processes has used so far. */
function cpuSeconds(pids, tick) {
  const out = new Map();
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      out.set(pid, (Number(fields[11]) + Number(fields[12])) / tick);
    } catch {
      // The process ended.
    }
  }
  return out;
}

/** The page's main-thread counters (seconds), from the DevTools performance domain. */
async function pageCounters(cdp) {
  const { metrics } = await cdp.send("Performance.getMetrics");
  const get = (name) => metrics.find((m) => m.name === name)?.value ?? 0;
  return { script: get("ScriptDuration"), tasks: get("TaskDuration") };
}

/** The program's CPU in cores over `seconds` of wall time, and the page's main thread over the same time. */
async function measure(app, cdp, seconds, tick) {
  const pids = processFamily(app.proc.pid);
  const page0 = await pageCounters(cdp);
  const cpu0 = cpuSeconds(pids, tick);
  const t0 = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const cpu1 = cpuSeconds(pids, tick);
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  const page1 = await pageCounters(cdp);
  let used = 0;
  for (const [pid, s] of cpu1) used += s - (cpu0.get(pid) ?? s);
  const share = (k) => (page1[k] - page0[k]) / wall;
  return { cores: used / wall, script: share("script"), mainThread: share("tasks"), wall };
}

/** Clicks the sidebar's link to a library page. */
const openLibraryPage = (page, name) =>
  page.getByRole("navigation", { name: "Library" }).getByRole("button", { name, exact: true }).click();

/**
 * The now-playing CPU row: `rounds` times in turn the Albums page while playing, the now-playing
 * page while playing and paused, `seconds` each, after `settleMs` for the page to come to rest;
 * the paused figure from `pausedMs` after the pause, once the spectrum has sunk and the sound
 * graph has come to rest (it runs on for a few seconds after a stop, for an echo's tail).
 */
export async function nowPlayingRows({ bin, cli, display, dir, rounds = 3, seconds = 10, settleMs = 3000, pausedMs = 8000, log }) {
  const music = await ensureNowPlayingMusic(dir);
  const tick = Number((await run("getconf", ["CLK_TCK"])).stdout.trim()) || 100;
  const dirs = await makeDirs();
  const env = { ...process.env, XDG_DATA_HOME: dirs.data, XDG_CACHE_HOME: dirs.cache };
  await run(cli, ["--wait", "scan-finished", "--timeout", "120", "set_music_folder", JSON.stringify({ path: music })], { env });
  const app = await start(bin, display, dirs);
  const rows = { albums: [], playing: [], paused: [], pausedAfter: pausedMs / 1000, window: null };
  try {
    const page = await app.page("main", 120000);
    await page.getByRole("navigation", { name: "Library" }).waitFor();
    rows.window = await page.evaluate(() => [innerWidth, innerHeight]);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Performance.enable");
    // Every song, repeated, so a song plays however long the rounds take.
    await page.evaluate(async () => {
      const list = await window.__zunavoShell.invoke("list_songs", { sort: "title", desc: false, offset: 0, limit: 100 });
      const player = window.__zunavoAudio.player;
      while (player.getState().repeat !== "all") player.getState().cycleRepeat();
      await player.getState().playIds(list.map((s) => s.id));
    });
    const playing = () => page.evaluate(() => window.__zunavoAudio.player.getState().isPlaying);
    await until("the song to play", async () => (await playing()) && page.evaluate(() => window.__zunavoAudio.player.getState().position > 0.5));
    const footer = page.locator("footer");
    for (let r = 0; r < rounds; r++) {
      log(`now playing, round ${r + 1} of ${rounds}`);
      await openLibraryPage(page, "Albums");
      await page.locator("main [data-album-id]").first().waitFor();
      await sleep(settleMs);
      rows.albums.push(await measure(app, cdp, seconds, tick));

      await footer.getByRole("button", { name: "Open cassette view" }).click();
      await page.locator("main canvas").waitFor();
      await sleep(settleMs);
      if (!(await playing())) throw new Error("the song stopped playing");
      rows.playing.push(await measure(app, cdp, seconds, tick));

      await footer.getByRole("button", { name: "Pause" }).click();
      await until("the pause", async () => !(await playing()));
      await sleep(pausedMs);
      rows.paused.push(await measure(app, cdp, seconds, tick));
      await footer.getByRole("button", { name: "Play", exact: true }).click();
      await until("the song to play again", playing);
    }
  } finally {
    await app.stop();
    await dirs.cleanup();
  }
  return rows;
}

/** The row's lines for the report: the median and the spread of each figure. */
export function nowPlayingReport(rows) {
  const median = (v) => [...v].sort((a, b) => a - b)[Math.floor((v.length - 1) / 2)];
  const cores = (list) => {
    const c = list.map((m) => m.cores);
    return `${median(c).toFixed(2)} cores (${Math.min(...c).toFixed(2)}–${Math.max(...c).toFixed(2)}; script ${(100 * median(list.map((m) => m.script))).toFixed(1)} %, main thread ${(100 * median(list.map((m) => m.mainThread))).toFixed(1)} % of a core)`;
  };
  const playing = median(rows.playing.map((m) => m.cores));
  const paused = median(rows.paused.map((m) => m.cores));
  const size = rows.window ? `${rows.window[0]}×${rows.window[1]}` : "?";
  const met = (ok) => (ok ? "yes" : "no");
  return [
    `| Now Playing while a song plays, ${size}, software rendering | ${cores(rows.playing)}; Albums while playing ${cores(rows.albums)}; ${rows.playing.length} rounds | ≤ 0.8 core | ${met(playing <= 0.8)} |`,
    `| Now Playing, the song paused (from ${rows.pausedAfter ?? "?"} s after the pause) | ${cores(rows.paused)} | ≤ 0.05 core | ${met(paused <= 0.05)} |`,
  ];
}
