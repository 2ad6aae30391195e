#!/usr/bin/env node
// The page at 100,000 songs, measured in the real program under a private X server: the rows
// of the large-library table (longest task of a page switch, slow frames while scrolling,
// memory, launch times) and every catalogue command's time through the bridge, at rest, after
// a rating and right after a file changes on disk (once the watcher's batch has landed, every
// command once in the table's order, five times). A benchmark, not a test: it reports.
//
//   node bench/page/run.mjs [--dir DIR] [--runs N] [--no-core] [--launch-only] [--paint-only]
//                           [--now-playing-only] [--np-rounds N] [--np-cases LIST] [--json FILE]
//                           [--np-paints] [--np-size WxH] [--bin PROGRAM]
//
// Needs build/zunavo, and from a build configured with -DZUNAVO_BENCH=ON build/catalogue_bench
// (it generates the catalogue once into DIR, default /tmp/zunavo-page-bench) and
// build/minimal_page (the floor of the launch rows: the smallest Qt WebEngine page program).
// --runs is the number of timed calls per command and case (default 30); --no-core leaves out
// the core-only column (catalogue_bench's own timings on the same catalogue); --launch-only
// measures the two launch rows and nothing else; --paint-only the first-paint row alone, without
// a library (--starts N times each, default 3, the program and the floor interleaved);
// --bridge-only the commands through the bridge alone, with --only TEXT those whose label
// contains TEXT. --bin (or ZUNAVO_BIN) measures
// another build of the program (default build/zunavo), for a before/after on the same library.
// The now-playing row (CPU while a song plays, see nowplaying.mjs) uses a small library of its own
// made with build/zunavo-cli (or ZUNAVO_CLI); --now-playing-only measures it and nothing else,
// --np-rounds is its number of rounds (default 3), --np-cases a comma-separated list of its cases
// (albums, songs, overscan, album, mini, nowPlaying; default all); --np-paints also logs each
// case's layer paints over its window, by the painted rectangle's size (it costs a little CPU
// itself); --np-size sizes the main window (e.g. 1600x1000, the private display's size) first.
// --memory-only browses as the full run does up to the memory row and reports that row alone,
// with its breakdown by process and the page's own heap. Run under `taskset -c 0,1` for two cores.
import { execFile } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { ROOT, makeDirs, startDisplay } from "../../tests/e2e/lib/app.mjs";
import {
  ensureLibrary, freshCatalogue, libraryFacts, restoreSong, rewriteSong, songToRewrite,
} from "./library.mjs";
import { memoryDetails, pageMemory, pss } from "./memory.mjs";
import { NOW_PLAYING_CASES, nowPlayingReport, nowPlayingRows } from "./nowplaying.mjs";
import {
  anyPage, firstAlbumTile, firstPaint, nextEvent, openPlaylist, scrollThrough, settle, sortAlbums, start, startRecording, stopRecording,
  switchTo, timeCommand, until, wheel,
} from "./page.mjs";

const run = promisify(execFile);
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const DIR = path.resolve(option("--dir", "/tmp/zunavo-page-bench"));
const RUNS = Math.max(1, Number(option("--runs", "30")));
const LAUNCH_ONLY = args.includes("--launch-only");
const PAINT_ONLY = args.includes("--paint-only");
const BRIDGE_ONLY = args.includes("--bridge-only");
const ONLY = option("--only", "");
const STARTS = Math.max(1, Number(option("--starts", "3")));
const NOW_PLAYING_ONLY = args.includes("--now-playing-only");
const MEMORY_ONLY = args.includes("--memory-only");
const NP_ROUNDS = Math.max(1, Number(option("--np-rounds", "3")));
const NP_PAINTS = args.includes("--np-paints");
const NP_SIZE = option("--np-size", "") ? option("--np-size", "").split("x").map(Number) : null;
const NP_CASES = option("--np-cases", NOW_PLAYING_CASES.join(",")).split(",");
for (const name of NP_CASES) if (!NOW_PLAYING_CASES.includes(name)) throw new Error(`--np-cases: no case ${name}`);
const CORE = !args.includes("--no-core") && !LAUNCH_ONLY && !NOW_PLAYING_ONLY && !MEMORY_ONLY;
const JSON_OUT = option("--json", path.join(DIR, "results.json"));
const BIN = path.resolve(option("--bin", process.env.ZUNAVO_BIN ?? path.join(ROOT, "build/zunavo")));
const FLOOR_BIN = path.join(ROOT, "build/minimal_page");
const GENERATOR = path.join(ROOT, "build/catalogue_bench");
const CLI = path.resolve(process.env.ZUNAVO_CLI ?? path.join(ROOT, "build/zunavo-cli"));
const log = (text) => process.stderr.write(`[page bench] ${text}\n`);

// ---- statistics and the report ----------------------------------------------------------------

const percentile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
};
const summary = (times) => ({ p50: percentile(times, 0.5), p95: percentile(times, 0.95), max: Math.max(...times), n: times.length });
const ms = (v) => (v === null || v === undefined ? "–" : v >= 100 ? v.toFixed(0) : v.toFixed(1));
const mb = (v) => `${v.toFixed(0)} MB`;

/** The catalogue benchmark's own figures on the same catalogue: label -> {median, max}. */
async function coreFigures() {
  const { stdout } = await run(GENERATOR, ["--keep", path.join(DIR, "catalogue"), "--runs", String(RUNS)], {
    maxBuffer: 16 * 1024 * 1024,
  }).catch((err) => ({ stdout: err.stdout ?? "" }));
  const out = new Map();
  for (const line of stdout.split("\n")) {
    const m = line.match(/^(.*?)\s+([\d.]+)\s+([\d.]+)(\s|$)/);
    if (m) out.set(m[1].trim(), { median: Number(m[2]), max: Number(m[3]) });
  }
  return out;
}

// ---- the benchmark ----------------------------------------------------------------------------

async function launchRows(display) {
  // The real program and the floor, both with empty data folders, started in turn.
  const programs = [["program", BIN], ["floor", FLOOR_BIN]].filter(([, bin]) => existsSync(bin));
  const times = Object.fromEntries(programs.map(([name]) => [name, []]));
  for (let i = 0; i < STARTS; i++)
    for (const [name, bin] of programs) {
      const dirs = await makeDirs();
      const app = await start(bin, display, dirs);
      times[name].push(await firstPaint(app, await anyPage(app)));
      await app.stop();
      await dirs.cleanup();
    }
  const rows = { program: null, floor: null, starts: times };
  for (const [name] of programs) rows[name] = percentile(times[name], 0.5);
  return rows;
}

async function main() {
  if (!existsSync(BIN)) throw new Error(`${BIN} is missing: build the program first`);
  if (PAINT_ONLY) {
    const display = await startDisplay();
    try {
      return finish({ library: { songs: 0, source: "none: first paint only" }, firstPaint: await launchRows(display.display) });
    } finally {
      await display.stop();
    }
  }
  if (NOW_PLAYING_ONLY) return nowPlayingOnly();
  const lib = await ensureLibrary(DIR, { generator: GENERATOR, log });
  const facts = await libraryFacts(lib);
  const song = await songToRewrite(lib);
  const display = await startDisplay();
  const results = { library: { songs: facts.songs, source: "catalogue generated directly (not scanned); real files for the start-up scan and the watcher" } };
  try {
    if (!BRIDGE_ONLY && !MEMORY_ONLY) {
      log("launch to first paint, empty library (program and floor)");
      results.firstPaint = await launchRows(display.display);
      if (!LAUNCH_ONLY) results.nowPlaying = await nowPlaying(display.display);
    }

    log("launch with 100,000 songs");
    freshCatalogue(lib);
    const dirs = { ...(await makeDirs()), data: lib.xdg };
    const app = await start(BIN, display.display, dirs);
    try {
      const page = await app.page("main", 120000);
      const shown = await firstAlbumTile(page);
      results.launchToAlbums = { ms: shown.at - app.spawnedAt, heardMs: shown.seen - app.spawnedAt, late: shown.late, scanRunning: shown.scanning };
      if (LAUNCH_ONLY) return finish(results);
      log("waiting for the start-up scan to end");
      await until("the start-up scan's end", () => page.evaluate(() => document.querySelector("nav [role=status]") === null), 600000, 500);
      await settle(page, 2000);
      if (BRIDGE_ONLY) {
        log("commands through the bridge");
        results.bridge = await bridgeRows(page, lib, song, facts);
        return finish(results);
      }

      log("switching pages");
      results.switches = {};
      for (const link of ["Songs", "Artists", "Albums"]) results.switches[link] = await switchTo(page, link);
      log("a new sort of the albums");
      results.albumsSort = await sortAlbums(page, "artist");
      await sortAlbums(page, "name");

      log("a tag rewritten on disk while Albums shows");
      await settle(page);
      await startRecording(page);
      const changed = nextEvent(page, "library-changed");
      await rewriteSong(lib, song, 1);
      await changed;
      await settle(page, 1500);
      results.tagRewrite = await stopRecording(page);

      log("scrolling the albums grid top to bottom");
      results.albumsScroll = await scrollThrough(page, 600);

      log("mouse wheel through Songs");
      await switchTo(page, "Songs");
      results.songsWheel = await wheel(page, 300, 3000);

      log("memory after browsing Songs, Albums, Artists and a search");
      await switchTo(page, "Albums");
      await scrollThrough(page, 120);
      await switchTo(page, "Artists");
      await scrollThrough(page, 120);
      await page.getByLabel("Search your music").fill("n");
      await until("search results", () => page.evaluate(() => document.querySelector("main [role=row][data-row-index]") !== null));
      await settle(page, 2000);
      results.memory = { ...pss(app.proc.pid), page: await pageMemory(page) };
      if (MEMORY_ONLY) return finish(results);

      log("commands through the bridge");
      results.bridge = await bridgeRows(page, lib, song, facts);
    } finally {
      await app.stop();
      restoreSong(lib, song);
      await dirs.cleanup();
    }
  } finally {
    await display.stop();
  }
  if (CORE) {
    log("the core's own figures (catalogue_bench)");
    results.core = Object.fromEntries(await coreFigures());
  }
  finish(results);
}

/** The now-playing CPU row on its own small library. */
const nowPlaying = (display) => nowPlayingRows({ bin: BIN, cli: CLI, display, dir: DIR, rounds: NP_ROUNDS, cases: NP_CASES, paints: NP_PAINTS, size: NP_SIZE, log });

async function nowPlayingOnly() {
  mkdirSync(DIR, { recursive: true });
  const display = await startDisplay();
  try {
    finish({ nowPlaying: await nowPlaying(display.display) });
  } finally {
    await display.stop();
  }
}

function finish(results) {
  mkdirSync(path.dirname(JSON_OUT), { recursive: true });
  writeFileSync(JSON_OUT, JSON.stringify(results, null, 2));
  report(results);
}

/** Issue's commands, as the page calls them. */
function commandCases(facts) {
  const last = Math.max(0, facts.songs - 200);
  const cases = [
    ["search, 1 letter", "search_library", { query: "n" }, 'search_library "n"'],
    ["search, 4 letters", "search_library", { query: "nigh" }, 'search_library "nigh"'],
  ];
  for (const sort of ["title", "artist", "album", "year", "duration", "date_added", "play_count"])
    cases.push([`list_songs ${sort}, last page`, "list_songs", { sort, desc: false, offset: last, limit: 200 }, `list_songs ${sort} asc @${last}`]);
  for (const sort of ["name", "artist", "year", "recent"]) cases.push([`albums ${sort}`, "albums", { sort }, `albums ${sort}`]);
  cases.push(
    ["artists", "artists", {}, "artists"],
    ["composers", "composers", {}, "composers"],
    ["folder, top level", "folder", { path: null }, "folder (top)"],
    [`artist page (id ${facts.artist})`, "artist", { id: facts.artist }, null],
    ["find_duplicates", "find_duplicates", {}, "find_duplicates"],
    ["playlists", "playlists", {}, null],
  );
  for (const period of ["month", "year", "all"]) cases.push([`listening_stats ${period}`, "listening_stats", { period }, `listening_stats ${period}`]);
  cases.push(["app_info", "app_info", {}, null]);
  return cases;
}

async function bridgeRows(page, lib, song, facts) {
  const call = (command, a) => page.evaluate(([c, a]) => window.__zunavoShell.invoke(c, a), [command, a]);
  // Playlists of the sizes the table names: a normal one of 500 songs and two smart ones.
  const normal = await call("new_playlist", { name: "Bench 500", kind: "normal", rules: null });
  await call("playlist_add", { playlistId: normal.id, songIds: Array.from({ length: 500 }, (_, i) => 1 + ((i * 97) % facts.songs)), side: null });
  const smart = (name, rules, limit) =>
    call("new_playlist", { name, kind: "smart", rules: JSON.stringify({ match: "all", rules, sort: "rating", limit }) });
  const big = await smart("Nineties", [{ field: "year", op: "gte", value: 1990 }, { field: "year", op: "lte", value: 1999 }], null);
  const top = await smart("Top rated", [{ field: "rating", op: "gte", value: 4 }], 500);
  // The sidebar lists the new playlists once the page hears of a change.
  await page.evaluate(() => window.__zunavoShell.emit("library-changed"));
  await until("the new playlists in the sidebar", () =>
    page.evaluate(() => [...document.querySelectorAll("nav[aria-label=Library] button")].some((b) => b.textContent.trim().startsWith("Nineties"))),
  );
  await settle(page, 2000);
  // The big smart playlist opened as a user opens it: from the Albums page, until its first songs show.
  const openBig = async () => {
    await switchTo(page, "Albums");
    return openPlaylist(page, "Nineties");
  };
  const openLabel = `smart playlist (${big.songCount} songs)`;
  const opens = openLabel.includes(ONLY) ? { rest: [], change: [] } : null;
  for (let r = 0; opens && r < RUNS; r++) opens.rest.push(await openBig());

  const cases = commandCases(facts);
  cases.push(
    ["normal playlist of 500", "playlist", { id: normal.id }, null],
    [`smart playlist (${big.songCount} songs)`, "playlist", { id: big.id }, null],
    [`smart "Top rated" (${top.songCount} songs)`, "playlist", { id: top.id }, null],
  );
  const rows = [];
  for (const [label, command, a, coreLabel] of cases.filter(([label]) => label.includes(ONLY))) {
    const rest = await timeCommand(page, command, a, RUNS);
    const rating = await timeCommand(page, command, a, RUNS, { command: "rate_song", args: { songId: 2 } });
    rows.push({ label, command, coreLabel, rest: summary(rest), rating: summary(rating), change: [] });
  }
  // After a file change: the first round of calls once the watcher's batch has landed.
  for (let n = 0; n < 5; n++) {
    const changed = nextEvent(page, "library-changed");
    await rewriteSong(lib, song, n + 2);
    await changed;
    for (const row of rows) {
      const [a] = cases.filter((c) => c[0] === row.label).map((c) => c[2]);
      row.change.push(...(await timeCommand(page, row.command, a, 1)));
    }
    if (opens) opens.change.push(await openBig());
    await settle(page, 1000);
  }
  for (const row of rows) row.change = summary(row.change);
  const smartRow = rows.find((row) => row.label === openLabel);
  if (smartRow && opens) {
    const shown = (list) => summary(list.map((o) => o.shown));
    const longest = (list) => Math.max(...list.map((o) => o.longestTask));
    smartRow.open = { rest: shown(opens.rest), change: shown(opens.change), longestTask: Math.max(longest(opens.rest), longest(opens.change)) };
  }
  return rows;
}

function report(r) {
  const goal = (ok) => (ok ? "yes" : "no");
  const lines = [];
  if (r.library) lines.push(`Page benchmark: ${r.library.songs.toLocaleString("en")} songs (${r.library.source}).`, "");
  lines.push("| what | measured | goal | met |", "|---|---|---|---|");
  for (const [link, s] of Object.entries(r.switches ?? {}))
    lines.push(`| switch to ${link}${link === "Albums" ? " (its list kept from the start)" : ""} | content ${ms(s.shown)} ms, longest task ${ms(s.longestTask)} ms, worst frame ${ms(s.worstFrame)} ms | no task over 50 ms, content < 300 ms | ${goal(s.longestTask <= 50 && s.shown < 300)} |`);
  if (r.albumsSort)
    lines.push(`| Albums in a new sort (the whole list asked for again) | content ${ms(r.albumsSort.shown)} ms, longest task ${ms(r.albumsSort.longestTask)} ms | no task over 50 ms, content < 300 ms | ${goal(r.albumsSort.longestTask <= 50 && r.albumsSort.shown < 300)} |`);
  const frames = (s) => `${s.over50} of ${s.frames} frames over 50 ms (${s.over100} over 100), worst ${ms(s.worstFrame)} ms, longest task ${ms(s.longestTask)} ms`;
  if (r.songsWheel) lines.push(`| mouse-wheel through Songs (300 × 3,000 px) | ${frames(r.songsWheel)} | no frame over 50 ms | ${goal(r.songsWheel.over50 === 0)} |`);
  if (r.albumsScroll) lines.push(`| scroll the Albums grid top to bottom | ${frames(r.albumsScroll)} | no frame over 50 ms | ${goal(r.albumsScroll.over50 === 0)} |`);
  if (r.tagRewrite) lines.push(`| a tag rewritten on disk while Albums shows | longest task ${ms(r.tagRewrite.longestTask)} ms | < 50 ms | ${goal(r.tagRewrite.longestTask < 50)} |`);
  if (r.memory) lines.push(`| memory after browsing Songs, Albums, Artists, a search | ${mb(r.memory.total)} PSS (program ${mb(r.memory.program)}, ${r.memory.processes} processes) | ≤ 500 MB | ${goal(r.memory.total <= 500)} |`);
  const details = r.memory ? memoryDetails(r.memory) : [];
  if (r.launchToAlbums) lines.push(`| launch to albums shown, library of 100k | ${ms(r.launchToAlbums.ms)} ms drawn${r.launchToAlbums.late ? " (found drawn)" : ""}, ${ms(r.launchToAlbums.heardMs)} ms heard of by the bench (scan ${r.launchToAlbums.scanRunning ? "still running" : "not running"}) | < 1.5 s, scan still running | ${goal(r.launchToAlbums.ms < 1500 && r.launchToAlbums.scanRunning)} |`);
  if (r.nowPlaying) lines.push(...nowPlayingReport(r.nowPlaying));
  const fp = r.firstPaint;
  if (fp) lines.push(`| launch to first paint, empty library | ${ms(fp.program)} ms vs ${fp.floor ? `${ms(fp.floor)} ms for a minimal Qt WebEngine page (${(fp.program / fp.floor).toFixed(2)} ×)` : "no minimal page (build/minimal_page missing)"} | ≤ 1.25 × that minimal page | ${fp.floor ? goal(fp.program <= 1.25 * fp.floor) : "–"} |`);
  const search = r.bridge?.find((b) => b.label === "search, 1 letter");
  if (search) lines.push(`| \`search_library\` 1 letter through the bridge | p50 ${ms(search.rest.p50)} ms, p95 ${ms(search.rest.p95)} ms | p95 < 20 ms | ${goal(search.rest.p95 < 20)} |`);
  // A first call: the first after the start-up scan (the slowest at rest) and every first call
  // after a file change.
  for (const label of ["search, 1 letter", "find_duplicates", "listening_stats month"]) {
    const b = r.bridge?.find((row) => row.label === label);
    if (!b) continue;
    const worst = Math.max(b.rest.max, b.change.max);
    lines.push(`| \`${label}\`, first call (after the scan, after a file change) | after a file change p50 ${ms(b.change.p50)} ms, max ${ms(b.change.max)} ms; worst at rest ${ms(b.rest.max)} ms | < 50 ms | ${goal(worst < 50)} |`);
  }
  const smart = r.bridge?.find((b) => b.label.startsWith("smart playlist ("));
  if (smart?.open) {
    // Content on screen: from the click on the playlist to its first song rows drawn; the whole
    // answer through the bridge (every record parsed) beside it.
    const o = smart.open;
    const worst = Math.max(o.rest.p95, o.change.p95);
    lines.push(`| ${smart.label}: content on screen | opened from Albums: p50 ${ms(o.rest.p50)} ms, p95 ${ms(o.rest.p95)} ms; after a file change p95 ${ms(o.change.p95)} ms; longest task ${ms(o.longestTask)} ms. Whole answer through the bridge: at rest p50 ${ms(smart.rest.p50)} ms, p95 ${ms(smart.rest.p95)} ms; after a rating p95 ${ms(smart.rating.p95)} ms; after a file change p95 ${ms(smart.change.p95)} ms | < 300 ms, no task over 50 ms | ${goal(worst < 300 && o.longestTask <= 50)} |`);
  }
  lines.push(...details, "");
  if (r.bridge) {
    lines.push(`Commands through the bridge (ms; ${RUNS} calls at rest and after a rating; after a file change, each command once after the watcher's batch, 5 times):`, "");
    lines.push("| command | at rest p50 / p95 / max | after a rating p50 / p95 / max | after a file change p50 / p95 / max | core median / max |", "|---|---|---|---|---|");
    const three = (s) => `${ms(s.p50)} / ${ms(s.p95)} / ${ms(s.max)}`;
    for (const b of r.bridge) {
      const core = b.coreLabel && r.core?.[b.coreLabel];
      lines.push(`| ${b.label} | ${three(b.rest)} | ${three(b.rating)} | ${three(b.change)} | ${core ? `${ms(core.median)} / ${ms(core.max)}` : "–"} |`);
    }
  }
  process.stdout.write(`${lines.join("\n")}\n`);
}

main().catch((err) => {
  process.stderr.write(`${err.stack ?? err}\n`);
  process.exit(1);
});
