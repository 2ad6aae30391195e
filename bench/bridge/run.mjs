#!/usr/bin/env node
// The bridge's round trip in the real program: each command timed in the page around its own
// invoke, and of that time: until the answer reached the page's script (the first parse of a
// large text began, or a parked answer was asked for), reading a parked answer, and parsing
// (every JSON.parse of a text over 4 KiB: the channel's own message and the answer). A
// benchmark, not a test: it reports.
//
//   node bench/bridge/run.mjs [--bin FILE] [--dir DIR] [--runs N] [--covers]
//
// --bin is the program (default build/zunavo); --dir the page benchmark's library (default
// /tmp/zunavo-page-bench, made by bench/page/run.mjs; only read here: the catalogue is copied into
// a data folder of this run, without music folders, so no scan or watcher runs beside the calls).
// --covers also shows the albums grid scrolled top to bottom and reports the memory (PSS) of the
// program and its web-engine processes afterwards, with the covers the page loaded.
import { execFile } from "node:child_process";
import { copyFileSync, linkSync, mkdirSync, readFileSync, readdirSync, existsSync } from "node:fs";
import path from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const here = path.dirname(new URL(import.meta.url).pathname);
const ROOT = path.resolve(here, "../..");
process.env.ZUNAVO_BIN = path.resolve(option("--bin", path.join(ROOT, "build/zunavo")));
const DIR = path.resolve(option("--dir", "/tmp/zunavo-page-bench"));
const RUNS = Math.max(1, Number(option("--runs", "30")));
const COVERS = args.includes("--covers");
const log = (text) => process.stderr.write(`[bridge bench] ${text}\n`);

const { launch, makeDirs, startDisplay, waitFor } = await import("../../tests/e2e/lib/app.mjs");
const { libraryPaths } = await import("../page/library.mjs");

const sql = async (db, text) => (await run("sqlite3", [db, text], { maxBuffer: 64 * 1024 * 1024 })).stdout;
const quote = (text) => `'${text.replaceAll("'", "''")}'`;

/** A data folder of this run: the catalogue without music folders, covers in its own artwork folder. */
async function prepare(dirs) {
  const lib = libraryPaths(DIR);
  if (!existsSync(lib.template)) throw new Error(`${lib.template} is missing: run bench/page/run.mjs once`);
  const appData = dirs.appData;
  const artwork = path.join(appData, "artwork");
  mkdirSync(artwork, { recursive: true });
  const db = path.join(appData, "library.db");
  copyFileSync(lib.template, db);
  const oldArtwork = path.join(lib.appData, "artwork");
  for (const name of readdirSync(oldArtwork)) {
    if (name.endsWith(".jpg")) linkSync(path.join(oldArtwork, name), path.join(artwork, name));
  }
  await sql(
    db,
    `UPDATE albums SET artwork_path = replace(artwork_path, ${quote(oldArtwork)}, ${quote(artwork)});
     UPDATE songs SET artwork_path = replace(artwork_path, ${quote(oldArtwork)}, ${quote(artwork)});
     UPDATE settings SET value = '[]' WHERE key = 'library_folders';
     DELETE FROM settings WHERE key = 'music_folder';
     PRAGMA wal_checkpoint(TRUNCATE);`,
  );
}

/** Times `runs` calls of one command in the page: total and JSON parsing per call, and the answer's size. */
function timeCommand(page, command, commandArgs, runs) {
  return page.evaluate(
    async ([command, commandArgs, runs]) => {
      const shell = window.__zunavoShell;
      const parse = JSON.parse;
      const open = XMLHttpRequest.prototype.open;
      // When the answer reached the page's script: its first large parse began (the channel's
      // message) or its parked text was asked for; and how long reading that text took.
      let parsing = 0;
      let arrived = null;
      let reading = 0;
      JSON.parse = function timedParse(text, reviver) {
        const t0 = performance.now();
        try {
          return parse.call(JSON, text, reviver);
        } finally {
          if (typeof text === "string" && text.length > 4096) {
            parsing += performance.now() - t0;
            arrived ??= t0;
          }
        }
      };
      XMLHttpRequest.prototype.open = function timedOpen(...a) {
        const t0 = performance.now();
        arrived ??= t0;
        this.addEventListener("load", () => (reading += performance.now() - t0));
        return open.apply(this, a);
      };
      const total = [];
      const parses = [];
      const arrivals = [];
      const reads = [];
      let size = 0;
      try {
        for (let i = 0; i < runs; i++) {
          parsing = 0;
          reading = 0;
          arrived = null;
          const t0 = performance.now();
          const value = await shell.invoke(command, commandArgs);
          total.push(performance.now() - t0);
          parses.push(parsing);
          arrivals.push(arrived === null ? null : arrived - t0);
          reads.push(reading);
          if (i === 0) size = JSON.stringify(value).length;
          await new Promise((r) => setTimeout(r, 20));
        }
      } finally {
        JSON.parse = parse;
        XMLHttpRequest.prototype.open = open;
      }
      return { total, parses, arrivals, reads, size };
    },
    [command, commandArgs, runs],
  );
}

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}
const ms = (v) => (v >= 100 ? v.toFixed(0) : v.toFixed(1));

/** The PSS of the program and every process below it, in MB. */
async function pss(pid) {
  const { stdout } = await run("ps", ["-e", "-o", "pid=,ppid="]);
  const children = new Map();
  for (const line of stdout.trim().split("\n")) {
    const [p, pp] = line.trim().split(/\s+/).map(Number);
    if (!children.has(pp)) children.set(pp, []);
    children.get(pp).push(p);
  }
  const all = [];
  const walk = (p) => {
    all.push(p);
    for (const c of children.get(p) ?? []) walk(c);
  };
  walk(pid);
  let kb = 0;
  let programKb = 0;
  for (const p of all) {
    try {
      const m = readFileSync(`/proc/${p}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+) kB/m);
      if (m) kb += Number(m[1]);
      if (m && p === pid) programKb = Number(m[1]);
    } catch {
      // The process ended meanwhile.
    }
  }
  return { mb: kb / 1024, program: programKb / 1024, processes: all.length };
}

/** Shows the albums grid and scrolls it top to bottom, waiting at each screen for its covers. */
async function browseCovers(page) {
  await page.evaluate(async () => {
    // Without music folders the welcome screen shows first.
    const skip = [...document.querySelectorAll("button")].find((b) => b.textContent.includes("Skip for now"));
    if (skip) {
      skip.click();
      while (!document.querySelector("nav[aria-label=Library]")) await new Promise((r) => setTimeout(r, 50));
    }
    const button = [...document.querySelectorAll("nav[aria-label=Library] button")].find((b) => b.textContent.trim() === "Albums");
    button.click();
  });
  await page.waitForSelector("main [data-album-id]");
  return page.evaluate(async () => {
    const tiles = () => [...document.querySelectorAll("main [data-album-id]")];
    const scroller = (() => {
      for (let el = tiles()[0]; el; el = el.parentElement) if (el.scrollHeight > el.clientHeight + 10) return el;
      return document.scrollingElement;
    })();
    const loaded = new Set();
    let step = 0;
    for (let top = 0; top < scroller.scrollHeight && step < 400; top += scroller.clientHeight * 4, step++) {
      scroller.scrollTop = top;
      // Each screen's covers: wait until every tile asked for its picture and has it (tiles
      // wait a moment on screen before they ask), ten seconds at most.
      const end = performance.now() + 10000;
      for (;;) {
        await new Promise((r) => setTimeout(r, 100));
        const imgs = [...document.querySelectorAll("main img")];
        if ((imgs.length > 0 && imgs.every((i) => i.getAttribute("src") && i.complete)) || performance.now() > end) {
          for (const i of imgs) if (i.naturalWidth > 0) loaded.add(i.currentSrc);
          break;
        }
      }
    }
    const sample = [...document.querySelectorAll("main img")].find((i) => i.naturalWidth > 0);
    return { screens: step, covers: loaded.size, natural: sample ? `${sample.naturalWidth}x${sample.naturalHeight}` : null, src: sample?.currentSrc ?? null };
  });
}

const display = await startDisplay();
const dirs = await makeDirs();
let app;
try {
  log(`preparing a data folder from ${DIR}`);
  await prepare(dirs);
  log(`starting ${process.env.ZUNAVO_BIN}`);
  app = await launch(display.display, dirs);
  const page = await app.page("main");
  await page.evaluate(() => window.__zunavoShell.invoke("app_info"));
  const cases = [
    ["app_info", "app_info", {}],
    ["search, 1 letter", "search_library", { query: "a" }],
    ["artists", "artists", {}],
    ["folder, top level", "folder", { path: null }],
    ["albums name", "albums", { sort: "name" }],
    ["albums year", "albums", { sort: "year" }],
  ];
  const rows = [];
  for (const [label, command, a] of cases) {
    log(label);
    await timeCommand(page, command, a, 3);
    const r = await timeCommand(page, command, a, RUNS);
    rows.push({ label, ...r });
  }
  console.log(`Bridge round trip: ${path.relative(ROOT, process.env.ZUNAVO_BIN)}, ${RUNS} calls each (ms; parsing = JSON.parse of texts over 4 KiB in the page)`);
  console.log("");
  console.log("| command | answer | round trip p50 / p95 / max | p50 of: until the answer reaches the page's script / reading a parked answer / parsing |");
  console.log("|---|---|---|---|");
  for (const r of rows) {
    const kib = r.size >= 1024 ? `${(r.size / 1024).toFixed(0)} KiB` : `${r.size} B`;
    const arrivals = r.arrivals.filter((a) => a !== null);
    const arrival = arrivals.length ? ms(percentile(arrivals, 50)) : "–";
    console.log(`| ${r.label} | ${kib} | ${ms(percentile(r.total, 50))} / ${ms(percentile(r.total, 95))} / ${ms(Math.max(...r.total))} | ${arrival} / ${ms(percentile(r.reads, 50))} / ${ms(percentile(r.parses, 50))} |`);
  }
  if (COVERS) {
    log("scrolling the albums grid");
    const browsed = await browseCovers(page);
    const memory = await waitFor("the memory figure", async () => pss(app.proc.pid));
    console.log("");
    console.log(`Albums grid scrolled in ${browsed.screens} steps: ${browsed.covers} distinct covers shown (a sample decoded at ${browsed.natural}, ${browsed.src}); PSS ${memory.mb.toFixed(0)} MB over ${memory.processes} processes (the program ${memory.program.toFixed(0)} MB, its web-engine processes the rest)`);
  }
} finally {
  await app?.stop();
  await display.stop();
  await dirs.cleanup();
}
