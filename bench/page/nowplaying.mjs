// The CPU the program spends while a song plays, by what the window shows: the Albums page, the
// Songs page with the playing row on screen and with it only in the list's overscan (rendered,
// scrolled out of view), the playing song's album page with its turning cassette, the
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

/** Short quiet songs that make the Songs page longer than the window; their titles sort first. */
const FILLERS = 40;
const FILLER_ARTIST = "Filler Band";

/** The fillers under `music`, made once. */
async function ensureFillers(music) {
  const done = path.join(music, ".fillers-complete");
  if (existsSync(done)) return;
  const folder = path.join(music, FILLER_ARTIST, "Filler Album");
  mkdirSync(folder, { recursive: true });
  for (let n = 1; n <= FILLERS; n++) {
    const title = `Filler ${String(n).padStart(2, "0")}`;
    await run("ffmpeg", [
      "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo", "-t", "10",
      "-c:a", "libmp3lame", "-b:a", "32k", "-id3v2_version", "3",
      "-metadata", `title=${title}`, "-metadata", `artist=${FILLER_ARTIST}`, "-metadata", "album=Filler Album",
      "-metadata", `track=${n}`, path.join(folder, `${title}.mp3`),
    ]);
  }
  writeFileSync(done, "");
}

/** The music folder under `dir`, made once: tagged MP3 files with an embedded cover each, and the fillers. */
export async function ensureNowPlayingMusic(dir) {
  const music = path.join(dir, "now-playing-music");
  mkdirSync(music, { recursive: true });
  await ensureFillers(music);
  const done = path.join(music, ".complete");
  if (existsSync(done)) return music;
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

/**
 * What a process of the program is: "program", or the web engine's process type from its command
 * line (the page's renderer, forked from the zygote, keeps the zygote's: "zygote").
 */
function processRole(pid) {
  try {
    const args = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
    const type = args.find((a) => a.startsWith("--type="));
    return type ? type.slice("--type=".length) : "program";
  } catch {
    return "ended";
  }
}

/** The page's main-thread counters (seconds), from the DevTools performance domain. */
async function pageCounters(cdp) {
  const { metrics } = await cdp.send("Performance.getMetrics");
  const get = (name) => metrics.find((m) => m.name === name)?.value ?? 0;
  return { script: get("ScriptDuration"), tasks: get("TaskDuration"), layouts: get("LayoutCount"), styles: get("RecalcStyleCount") };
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
  const byProcess = {};
  for (const [pid, s] of cpu1) {
    const spent = s - (cpu0.get(pid) ?? s);
    used += spent;
    const role = processRole(pid);
    byProcess[role] = (byProcess[role] ?? 0) + spent / wall;
  }
  const share = (k) => (page1[k] - page0[k]) / wall;
  return { cores: used / wall, byProcess, script: share("script"), mainThread: share("tasks"), layouts: share("layouts"), styles: share("styles"), wall };
}

/**
 * Starts counting the page's layer paints by the painted rectangle's size; the answered function
 * stops counting and answers the counts, most painted first. A large picture painted on every
 * pose would mean that a moving part is not on a layer of its own.
 */
async function countPaints(cdp) {
  const painted = new Map();
  const onPaint = ({ clip }) => {
    const size = `${clip.width}×${clip.height}`;
    painted.set(size, (painted.get(size) ?? 0) + 1);
  };
  cdp.on("LayerTree.layerPainted", onPaint);
  await cdp.send("LayerTree.enable");
  return async () => {
    cdp.off("LayerTree.layerPainted", onPaint);
    await cdp.send("LayerTree.disable");
    return [...painted].sort((a, b) => b[1] - a[1]);
  };
}

/** Sizes the main window to `size` ([width, height]) through the window manager's view of it. */
async function resizeMain(app, page, [w, h]) {
  const [iw, ih] = await page.evaluate(() => [innerWidth, innerHeight]);
  const id = await until("the main window", async () => {
    for (const win of (await app.xdotool("search", "--onlyvisible", "--name", "^Zunavo$")).split("\n")) {
      if (new RegExp(`Geometry: ${iw}x${ih}`).test(await app.xdotool("getwindowgeometry", win))) return win;
    }
    return null;
  });
  await app.xdotool("windowsize", id, String(w), String(h));
  await until(`a ${w}×${h} page`, () => page.evaluate(([w, h]) => innerWidth === w && innerHeight === h, [w, h]));
}

/** Clicks the sidebar's link to a library page. */
const openLibraryPage = (page, name) =>
  page.getByRole("navigation", { name: "Library" }).getByRole("button", { name, exact: true }).click();

/**
 * The cases a round measures, in this order; `paused` follows `nowPlaying`. `mini` is the Albums
 * page with the mini player's window open beside it (closed again after the case).
 */
export const NOW_PLAYING_CASES = ["albums", "songs", "overscan", "album", "mini", "nowPlaying"];

/**
 * Scrolls the Songs page so that the playing song's row stands in the middle of the view
 * (`where` "view") or three rows below its bottom edge, rendered but out of view ("overscan"),
 * once the row has been drawn there with its bars.
 */
async function placePlayingRow(page, index, where) {
  await page.locator("main [role=rowgroup] [role=row]").first().waitFor();
  await page.evaluate(
    ([index, where]) => {
      const main = document.querySelector("main");
      const body = main.querySelector("[role=rowgroup]");
      const rowTop = body.getBoundingClientRect().top - main.getBoundingClientRect().top + main.scrollTop + index * 44;
      main.scrollTop = where === "view" ? rowTop - (main.clientHeight - 44) / 2 : rowTop - main.clientHeight - 3 * 44;
    },
    [index, where],
  );
  await until(`the playing row ${where === "view" ? "in view" : "in the overscan"}`, () =>
    page.evaluate(
      ([index, where]) => {
        const main = document.querySelector("main").getBoundingClientRect();
        const row = document.querySelector(`main [role=row][data-row-index="${index}"]`);
        if (!row?.querySelector(".eq")) return false;
        const box = row.getBoundingClientRect();
        const inView = box.bottom > main.top && box.top < main.bottom;
        return where === "view" ? inView : !inView;
      },
      [index, where],
    ),
  );
}

/**
 * Rests the pointer over the middle of the page's content, as a hand on the mouse leaves it, but
 * not on the playing song's row (there the row would show its play button instead of the bars).
 */
async function restPointer(page) {
  const [x, y] = await page.evaluate(() => {
    const main = document.querySelector("main").getBoundingClientRect();
    const x = main.left + main.width / 2;
    let y = main.top + main.height / 2;
    const playing = document.querySelector("main .eq")?.closest("[role=row]");
    if (playing?.contains(document.elementFromPoint(x, y))) y -= 3 * 44;
    return [x, y];
  });
  await page.mouse.move(x, y);
}

/**
 * The now-playing CPU rows: `rounds` times in turn each of `cases` while a song plays
 * (NOW_PLAYING_CASES: the Albums page, the Songs page with the playing row in view and only in
 * the overscan, the playing song's album page, the now-playing page and then the same paused),
 * `seconds` each, after `settleMs` for the page to come to rest; the paused figure from `pausedMs`
 * after the pause, once the spectrum has sunk and the sound graph has come to rest (it runs on
 * for a few seconds after a stop, for an echo's tail). With `paints` each measurement also logs
 * the page's layer paints over its window (which costs a little CPU of its own).
 */
export async function nowPlayingRows({
  bin, cli, display, dir, rounds = 3, seconds = 10, settleMs = 3000, pausedMs = 8000, cases = NOW_PLAYING_CASES, paints = false, size = null, log,
}) {
  const music = await ensureNowPlayingMusic(dir);
  const tick = Number((await run("getconf", ["CLK_TCK"])).stdout.trim()) || 100;
  const dirs = await makeDirs();
  const env = { ...process.env, XDG_DATA_HOME: dirs.data, XDG_CACHE_HOME: dirs.cache };
  await run(cli, ["--wait", "scan-finished", "--timeout", "120", "set_music_folder", JSON.stringify({ path: music })], { env });
  const app = await start(bin, display, dirs);
  const rows = { albums: [], songs: [], overscan: [], album: [], mini: [], playing: [], paused: [], pausedAfter: pausedMs / 1000, window: null };
  try {
    const page = await app.page("main", 120000);
    await page.getByRole("navigation", { name: "Library" }).waitFor();
    if (size) await resizeMain(app, page, size);
    rows.window = await page.evaluate(() => [innerWidth, innerHeight]);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Performance.enable");
    // The long songs in the Songs page's order, repeated, so a song plays however long the
    // rounds take, and the next song is the next row down.
    await page.evaluate(async (filler) => {
      const list = await window.__zunavoShell.invoke("list_songs", { sort: "title", desc: false, offset: 0, limit: 100 });
      const player = window.__zunavoAudio.player;
      while (player.getState().repeat !== "all") player.getState().cycleRepeat();
      await player.getState().playIds(list.filter((s) => s.artist !== filler).map((s) => s.id));
    }, FILLER_ARTIST);
    const playing = () => page.evaluate(() => window.__zunavoAudio.player.getState().isPlaying);
    await until("the song to play", async () => (await playing()) && page.evaluate(() => window.__zunavoAudio.player.getState().position > 0.5));
    /** The playing song's row index in the Songs page (sorted by title), and its title. */
    const current = () =>
      page.evaluate(async () => {
        const song = window.__zunavoAudio.player.getState().current;
        const list = await window.__zunavoShell.invoke("list_songs", { sort: "title", desc: false, offset: 0, limit: 100 });
        return { index: list.findIndex((s) => s.id === song.id), title: song.title };
      });
    const measureHere = async (into, others = []) => {
      await restPointer(page);
      await sleep(settleMs);
      if (!(await playing())) throw new Error("the song stopped playing");
      const counting = paints ? await Promise.all([["", cdp], ...others].map(async ([name, c]) => [name, await countPaints(c)])) : [];
      const m = await measure(app, cdp, seconds, tick);
      into.push(m);
      const parts = Object.entries(m.byProcess).sort((a, b) => b[1] - a[1]);
      log(`${m.cores.toFixed(3)} cores: ${parts.map(([role, c]) => `${role} ${c.toFixed(3)}`).join(", ")}`);
      for (const [name, stopCounting] of counting) {
        const counts = await stopCounting();
        const shown = counts.slice(0, 12).map(([size, n]) => `${n} × ${size}`);
        if (counts.length > shown.length) shown.push(`${counts.length - shown.length} sizes more`);
        log(`${name ? `${name}'s ` : ""}layer paints in ${seconds} s: ${shown.join(", ") || "none"}`);
      }
    };
    const footer = page.locator("footer");
    const steps = {
      albums: async () => {
        await openLibraryPage(page, "Albums");
        await page.locator("main [data-album-id]").first().waitFor();
        await measureHere(rows.albums);
      },
      songs: async () => {
        await openLibraryPage(page, "Songs");
        await placePlayingRow(page, (await current()).index, "view");
        await measureHere(rows.songs);
      },
      overscan: async () => {
        await openLibraryPage(page, "Songs");
        await placePlayingRow(page, (await current()).index, "overscan");
        await measureHere(rows.overscan);
      },
      album: async () => {
        // The song's title in the player bar opens its album, shown as a cassette (the page's
        // default) whose reels turn and whose tape winds while the song plays.
        await footer.getByRole("button", { name: (await current()).title, exact: true }).click();
        await page.locator("main [data-track] .eq").waitFor();
        await page.locator("main").getByRole("button", { name: "Cassette mode" }).click();
        await page.locator("main .cassette-flip svg[role=img]").waitFor();
        await measureHere(rows.album);
      },
      mini: async () => {
        await openLibraryPage(page, "Albums");
        await page.locator("main [data-album-id]").first().waitFor();
        await page.evaluate(() => window.__zunavoShell.invoke("toggle_mini_player"));
        const mini = await app.page("mini", 120000);
        await mini.locator("svg[role=img]").first().waitFor();
        const miniCdp = await mini.context().newCDPSession(mini);
        try {
          await measureHere(rows.mini, [["the mini player", miniCdp]]);
        } finally {
          await miniCdp.detach().catch(() => {});
          await page.evaluate(() => window.__zunavoShell.invoke("toggle_mini_player"));
          await app.waitForNoPage("mini", 120000);
        }
      },
      nowPlaying: async () => {
        // The button toggles the page: a round that starts on it (the only case) stays there.
        if (!(await page.locator("main canvas").isVisible())) await footer.getByRole("button", { name: "Open cassette view" }).click();
        await page.locator("main canvas").waitFor();
        await measureHere(rows.playing);

        await footer.getByRole("button", { name: "Pause" }).click();
        await until("the pause", async () => !(await playing()));
        await sleep(pausedMs);
        rows.paused.push(await measure(app, cdp, seconds, tick));
        await footer.getByRole("button", { name: "Play", exact: true }).click();
        await until("the song to play again", playing);
      },
    };
    for (let r = 0; r < rounds; r++) {
      log(`now playing, round ${r + 1} of ${rounds}`);
      for (const name of cases) await steps[name]();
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
    const perSecond = (k) => median(list.map((m) => m[k] ?? 0)).toFixed(1);
    return `${median(c).toFixed(2)} cores (${Math.min(...c).toFixed(2)}–${Math.max(...c).toFixed(2)}; script ${(100 * median(list.map((m) => m.script))).toFixed(1)} %, main thread ${(100 * median(list.map((m) => m.mainThread))).toFixed(1)} % of a core; ${perSecond("layouts")} layouts, ${perSecond("styles")} style passes a second)`;
  };
  const size = rows.window ? `${rows.window[0]}×${rows.window[1]}` : "?";
  const met = (ok) => (ok ? "yes" : "no");
  const lines = [];
  const albums = rows.albums.length > 0 ? median(rows.albums.map((m) => m.cores)) : null;
  if (albums !== null) lines.push(`| the Albums page while a song plays, ${size}, software rendering | ${cores(rows.albums)}; ${rows.albums.length} rounds | – | – |`);
  const lists = [
    ["songs", "the Songs page while a song plays, its row in view"],
    ["overscan", "the Songs page while a song plays, its row only in the overscan"],
    ["album", "the playing song's album page (cassette, reels turning)"],
    ["mini", "the Albums page with the mini player open beside it"],
  ];
  for (const [key, what] of lists) {
    const list = rows[key] ?? [];
    if (list.length === 0) continue;
    const ratio = albums ? median(list.map((m) => m.cores)) / albums : null;
    lines.push(`| ${what}, pointer resting on the page | ${cores(list)}${ratio !== null ? `, ${ratio.toFixed(2)} × Albums` : ""} | ≤ 1.5 × Albums | ${ratio !== null ? met(ratio <= 1.5) : "–"} |`);
  }
  if (rows.playing.length > 0) {
    const playing = median(rows.playing.map((m) => m.cores));
    const ratio = albums ? `, ${(playing / albums).toFixed(2)} × Albums` : "";
    lines.push(`| Now Playing while a song plays, ${size}, software rendering | ${cores(rows.playing)}${ratio}; ${rows.playing.length} rounds | ≤ 0.5 core | ${met(playing <= 0.5)} |`);
  }
  if (rows.paused.length > 0) {
    const paused = median(rows.paused.map((m) => m.cores));
    lines.push(`| Now Playing, the song paused (from ${rows.pausedAfter ?? "?"} s after the pause) | ${cores(rows.paused)} | ≤ 0.05 core | ${met(paused <= 0.05)} |`);
  }
  return lines;
}
