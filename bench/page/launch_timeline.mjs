#!/usr/bin/env node
// Where the time of a launch on the page benchmark's 100,000-song library goes: starts the real
// program on a fresh copy of the catalogue, waits for the first album tile and prints what the
// page knows of its own start (navigation, the scripts and answers it read, its marks and
// paints) against the program's start, with the frame that drew the first tile last (and when
// the bench heard of it, see firstAlbumTile in page.mjs).
//
//   node bench/page/launch_timeline.mjs [--dir DIR] [--starts N] [--again] [--bin PROGRAM]
//
// --again starts the program once on the fresh catalogue first, closes it and measures the next
// start on the same data (a start after a run), as a user starts the program day after day.
// Lines the program prints on its error stream that start with "TL " are listed too (a build
// with timing prints of its own).
import { existsSync } from "node:fs";
import path from "node:path";
import { ROOT, makeDirs, startDisplay } from "../../tests/e2e/lib/app.mjs";
import { ensureLibrary, freshCatalogue } from "./library.mjs";
import { firstAlbumTile, start } from "./page.mjs";

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const DIR = path.resolve(option("--dir", "/tmp/zunavo-page-bench"));
const STARTS = Math.max(1, Number(option("--starts", "1")));
const AGAIN = args.includes("--again");
const BIN = path.resolve(option("--bin", process.env.ZUNAVO_BIN ?? path.join(ROOT, "build/zunavo")));
const GENERATOR = path.join(ROOT, "build/catalogue_bench");
const log = (text) => process.stderr.write(`[launch timeline] ${text}\n`);

/** The page's own record of its start, in epoch milliseconds. */
const pageEntries = (page) =>
  page.evaluate(() => {
    const origin = performance.timeOrigin;
    const rows = [["page: time origin", origin]];
    const nav = performance.getEntriesByType("navigation")[0];
    if (nav) {
      rows.push(["page: document response end", origin + nav.responseEnd]);
      rows.push(["page: DOM interactive", origin + nav.domInteractive]);
      rows.push(["page: DOMContentLoaded end", origin + nav.domContentLoadedEventEnd]);
    }
    for (const r of performance.getEntriesByType("resource")) {
      const name = r.name.replace(/^zunavo:\/\/app/, "");
      rows.push([`page: ${name} asked`, origin + r.startTime]);
      rows.push([`page: ${name} read (${Math.round(r.transferSize || r.decodedBodySize || 0)} B)`, origin + r.responseEnd]);
    }
    for (const e of [...performance.getEntriesByType("paint"), ...performance.getEntriesByType("mark")])
      rows.push([`page: ${e.name}`, origin + e.startTime]);
    return rows;
  });

async function launch(display, dirs, lib) {
  const app = await start(BIN, display, dirs);
  try {
    const page = await app.page("main", 120000);
    const shown = await firstAlbumTile(page);
    const rows = await pageEntries(page);
    rows.push([`first album tile drawn${shown.late ? " (found drawn)" : ""} (scan ${shown.scanning ? "running" : "not running"})`, shown.at]);
    rows.push(["first album tile heard of by the bench", shown.seen]);
    for (const line of app.stderr.split("\n")) {
      const m = line.match(/^TL (.*?) ?([\d.]+)$/);
      if (m) rows.push([`core: ${m[1]}`, Number(m[2])]);
    }
    rows.sort((a, b) => a[1] - b[1]);
    return { ms: Math.round(shown.at - app.spawnedAt), seenMs: shown.seen - app.spawnedAt, rows: rows.map(([what, at]) => [what, at - app.spawnedAt]) };
  } finally {
    await app.stop();
  }
}

async function main() {
  if (!existsSync(BIN)) throw new Error(`${BIN} is missing: build the program first`);
  const lib = await ensureLibrary(DIR, { generator: GENERATOR, log });
  const display = await startDisplay();
  try {
    for (let i = 0; i < STARTS; i++) {
      freshCatalogue(lib);
      const dirs = { ...(await makeDirs()), data: lib.xdg };
      try {
        if (AGAIN) {
          log("a first start on the fresh catalogue");
          await launch(display.display, dirs, lib);
        }
        const { ms, seenMs, rows } = await launch(display.display, dirs, lib);
        console.log(`\nlaunch ${i + 1}${AGAIN ? " (a start after a run)" : ""}: first album tile at ${ms} ms (heard of by the bench at ${seenMs} ms)`);
        for (const [what, at] of rows) console.log(`${String(Math.round(at)).padStart(7)} ms  ${what}`);
      } finally {
        await dirs.cleanup();
      }
    }
  } finally {
    await display.stop();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
