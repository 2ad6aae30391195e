#!/usr/bin/env node
// Where the page's main thread spends a step of the page benchmark: starts the real program on
// the benchmark's 100,000-song library, waits for the start-up scan to end, then runs each
// step under the page's CPU profiler (Chrome DevTools protocol) and prints the step's longest
// task and slow frames, and the functions with the most time of their own and in total.
//
//   node bench/page/profile.mjs [--dir DIR] [--top N] [--save FOLDER] [--trace] [STEP...]
//
// Steps: songs, artists, albums (page switches), sort (Albums by artist), rewrite (a tag
// rewritten on disk while Albums shows), scroll-albums, wheel-songs, smart (a smart playlist of
// the nineties' songs, some 15,000, opened from Albums), search-after-change (the first search
// after a file change while that playlist shows; with --trace --over 2 its tasks from 2 ms). All of them by default, in that order. --save writes each step's profile as STEP.cpuprofile (DevTools opens them).
// With --trace the steps run under the timeline trace instead, and each task over 50 ms on
// the page's main thread is printed with the time of the events inside it (style, layout,
// paint, script, parsing), which the CPU profile shows only as "(program)".
// A page built without minifying (vite build --minify false) gives readable names.
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { ROOT, makeDirs, startDisplay } from "../../tests/e2e/lib/app.mjs";
import { ensureLibrary, freshCatalogue, restoreSong, rewriteSong, songToRewrite } from "./library.mjs";
import {
  nextEvent, openPlaylist, scrollThrough, settle, sortAlbums, start, startRecording, stopRecording, switchTo, timeCommand, until, wheel,
} from "./page.mjs";

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  if (i < 0 || i + 1 >= args.length) return fallback;
  const value = args[i + 1];
  args.splice(i, 2);
  return value;
};
const DIR = path.resolve(option("--dir", "/tmp/zunavo-page-bench"));
const TOP = Number(option("--top", "25"));
const SAVE = option("--save", null);
const OVER_MS = Number(option("--over", "50"));
const TRACE = args.includes("--trace");
if (TRACE) args.splice(args.indexOf("--trace"), 1);
const STEPS = args.length > 0 ? args : ["songs", "artists", "albums", "sort", "rewrite", "scroll-albums", "wheel-songs", "smart"];
const log = (text) => process.stderr.write(`[page profile] ${text}\n`);

/** Self and total milliseconds per function (name, file, line) of a CPU profile. */
function functionTimes(profile) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const parent = new Map();
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
  const self = new Map();
  profile.samples.forEach((id, i) => self.set(id, (self.get(id) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000));
  const label = (n) => {
    const f = n.callFrame;
    const file = f.url ? path.basename(f.url) : "";
    return `${f.functionName || "(anonymous)"}${file ? ` ${file}:${f.lineNumber + 1}:${f.columnNumber + 1}` : ""}`;
  };
  const rows = new Map();
  const row = (key) => rows.get(key) ?? rows.set(key, { self: 0, total: 0 }).get(key);
  for (const [id, ms] of self) {
    const node = byId.get(id);
    row(label(node)).self += ms;
    // A function counts once per sample in its total, however often it recurses.
    const seen = new Set();
    for (let at = id; at !== undefined; at = parent.get(at)) {
      const key = label(byId.get(at));
      if (seen.has(key)) continue;
      seen.add(key);
      row(key).total += ms;
    }
  }
  return rows;
}

/** A trace of the page's timeline, recorded between `begin` and the returned function. */
async function startTrace(cdp) {
  const events = [];
  const collect = ({ value }) => events.push(...value);
  cdp.on("Tracing.dataCollected", collect);
  await cdp.send("Tracing.start", {
    categories: "devtools.timeline,disabled-by-default-devtools.timeline,toplevel,v8.execute,blink.user_timing",
    transferMode: "ReportEvents",
  });
  return async () => {
    const done = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
    await cdp.send("Tracing.end");
    await done;
    cdp.off("Tracing.dataCollected", collect);
    return events;
  };
}

/** Each task over 50 ms on the page's main thread, with its events' own times by name. */
function printLongTasks(name, recorded, events) {
  process.stdout.write(`\n== ${name}: ${JSON.stringify(recorded)}\n`);
  const main = events.find((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain");
  if (!main) return;
  const mine = events
    .filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === "X" && e.dur !== undefined)
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const tasks = mine.filter((e) => e.name === "ThreadControllerImpl::RunTask" || e.name === "RunTask");
  const t0 = tasks[0]?.ts ?? 0;
  for (const task of tasks.filter((t) => t.dur > OVER_MS * 1000)) {
    const end = task.ts + task.dur;
    const inside = mine.filter((e) => e !== task && e.ts >= task.ts && e.ts + e.dur <= end);
    // An event's own time: its length less that of the events directly inside it.
    const own = new Map();
    const stack = [];
    for (const e of inside) {
      while (stack.length > 0 && e.ts >= stack[stack.length - 1].ts + stack[stack.length - 1].dur) stack.pop();
      const label = e.name === "FunctionCall" || e.name === "EvaluateScript" ? `${e.name} ${e.args?.data?.functionName ?? ""} ${e.args?.data?.url?.split("/").pop() ?? ""}` : e.name;
      own.set(label, (own.get(label) ?? 0) + e.dur);
      if (stack.length > 0) {
        const up = stack[stack.length - 1];
        own.set(up.label, own.get(up.label) - e.dur);
      }
      stack.push({ ts: e.ts, dur: e.dur, label });
    }
    const parts = [...own].filter(([, us]) => us >= 2000).sort((a, b) => b[1] - a[1]);
    process.stdout.write(`  at ${((task.ts - t0) / 1000).toFixed(0)} ms, task ${(task.dur / 1000).toFixed(0)} ms: ${parts.map(([l, us]) => `${l.trim()} ${(us / 1000).toFixed(0)}`).join(", ")}\n`);
  }
}

function printTimes(name, recorded, profile) {
  const rows = [...functionTimes(profile)].filter(([key]) => key !== "(root)");
  const line = (v) => v.toFixed(1).padStart(8);
  process.stdout.write(`\n== ${name}: ${JSON.stringify(recorded)}\n`);
  process.stdout.write(`   self ms  total ms  function\n`);
  for (const [key, t] of rows.sort((a, b) => b[1].self - a[1].self).slice(0, TOP))
    process.stdout.write(`${line(t.self)}  ${line(t.total)}  ${key}\n`);
  process.stdout.write(`   -- by total --\n`);
  for (const [key, t] of rows.sort((a, b) => b[1].total - a[1].total).slice(0, TOP))
    process.stdout.write(`${line(t.self)}  ${line(t.total)}  ${key}\n`);
}

/** The smart playlist of the nineties' songs, made once and listed in the sidebar. */
async function smartPlaylist(page) {
  const listed = () =>
    page.evaluate(() => [...document.querySelectorAll("nav[aria-label=Library] button")].some((b) => b.textContent.trim().startsWith("Nineties")));
  if (await listed()) return;
  const rules = { match: "all", rules: [{ field: "year", op: "gte", value: 1990 }, { field: "year", op: "lte", value: 1999 }], sort: "rating", limit: null };
  await page.evaluate((rules) => window.__zunavoShell.invoke("new_playlist", { name: "Nineties", kind: "smart", rules: JSON.stringify(rules) }), rules);
  // The sidebar lists the new playlist once the page hears of a change.
  await page.evaluate(() => window.__zunavoShell.emit("library-changed"));
  await until("the new playlist in the sidebar", listed);
  await settle(page, 2000);
}

async function main() {
  const lib = await ensureLibrary(DIR, { generator: path.join(ROOT, "build/catalogue_bench"), log });
  const song = await songToRewrite(lib);
  const display = await startDisplay();
  freshCatalogue(lib);
  const dirs = { ...(await makeDirs()), data: lib.xdg };
  const app = await start(path.join(ROOT, "build/zunavo"), display.display, dirs);
  let rewrites = 0;
  try {
    const page = await app.page("main", 120000);
    await until("the first album tile", () => page.evaluate(() => document.querySelector("main [data-album-id]") !== null));
    log("waiting for the start-up scan to end");
    await until("the start-up scan's end", () => page.evaluate(() => document.querySelector("nav [role=status]") === null), 600000, 500);
    await settle(page, 2000);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Profiler.enable");
    await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
    let stopTrace = null;
    // Each step calls begin() once it is set up: the measured part starts there.
    const begin = async () => {
      if (TRACE) stopTrace = await startTrace(cdp);
      else await cdp.send("Profiler.start");
    };
    const steps = {
      songs: () => switchTo(page, "Songs"),
      artists: () => switchTo(page, "Artists"),
      albums: () => switchTo(page, "Albums"),
      sort: async () => {
        await switchTo(page, "Albums");
        await begin();
        const result = await sortAlbums(page, "artist");
        await sortAlbums(page, "name");
        return result;
      },
      rewrite: async () => {
        await switchTo(page, "Albums");
        await settle(page);
        await begin();
        await startRecording(page);
        const changed = nextEvent(page, "library-changed");
        await rewriteSong(lib, song, ++rewrites);
        await changed;
        await settle(page, 1500);
        return stopRecording(page);
      },
      "scroll-albums": async () => {
        await switchTo(page, "Albums");
        await begin();
        return scrollThrough(page, 600);
      },
      "wheel-songs": async () => {
        await switchTo(page, "Songs");
        await begin();
        return wheel(page, 300, 3000);
      },
      // The first search after a file changes on disk while the smart playlist shows: the
      // page reloads the playlist as the search is asked for.
      "search-after-change": async () => {
        await smartPlaylist(page);
        await switchTo(page, "Albums");
        await openPlaylist(page, "Nineties");
        await settle(page, 1000);
        await begin();
        const changed = nextEvent(page, "library-changed");
        await rewriteSong(lib, song, ++rewrites);
        await changed;
        const [ms] = await timeCommand(page, "search_library", { query: "n" }, 1);
        await settle(page, 1000);
        return { searchMs: ms };
      },
      smart: async () => {
        await smartPlaylist(page);
        await switchTo(page, "Albums");
        await begin();
        return openPlaylist(page, "Nineties");
      },
    };
    for (const name of STEPS) {
      if (!steps[name]) throw new Error(`no step ${name}`);
      log(name);
      // Page switches are profiled whole; the other steps start the profiler once they are set up.
      if (["songs", "artists", "albums"].includes(name)) await begin();
      const recorded = await steps[name]();
      if (TRACE) {
        printLongTasks(name, recorded, await stopTrace());
        continue;
      }
      const { profile } = await cdp.send("Profiler.stop");
      printTimes(name, recorded, profile);
      if (SAVE) {
        mkdirSync(SAVE, { recursive: true });
        writeFileSync(path.join(SAVE, `${name}.cpuprofile`), JSON.stringify(profile));
      }
    }
  } finally {
    await app.stop();
    if (rewrites > 0) restoreSong(lib, song);
    await dirs.cleanup();
    await display.stop();
  }
}

main().catch((err) => {
  process.stderr.write(`${err.stack ?? err}\n`);
  process.exit(1);
});
