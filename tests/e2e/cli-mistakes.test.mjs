// The headless runner and the desktop program as a script writer calls them: calls the runner
// cannot carry out are refused at once with nothing made, work it starts is not cut short, the
// folders it is given are kept whole, and the 30-day chart of a zone whose summer time began
// within the month has every date. Each runs the real programs of the build.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdir, readdir } from "node:fs/promises";
import path from "node:path";
import { BIN, CLI, evaluate, launch, makeDirs, startDisplay } from "./lib/app.mjs";
import { writeToneWav } from "./lib/fixtures.mjs";

let dirs;
before(async () => {
  dirs = await makeDirs();
});
after(async () => {
  await dirs?.cleanup();
});

/** Runs `program` to its end: its exit code, output, error output and how long it took. */
function runProgram(program, args, { env = {}, cwd, dataOf = dirs } = {}) {
  const started = Date.now();
  const proc = spawn(program, args, {
    cwd,
    env: { ...process.env, XDG_DATA_HOME: dataOf.data, XDG_CACHE_HOME: dataOf.cache, ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stdout = "";
  let stderr = "";
  proc.stdout.on("data", (d) => (stdout += d));
  proc.stderr.on("data", (d) => (stderr += d));
  return new Promise((resolve, reject) => {
    proc.on("error", reject);
    proc.on("close", (code) => resolve({ code, stdout, stderr, ms: Date.now() - started }));
  });
}

const cli = (args, options) => runProgram(CLI, args, options);

/** The answer line of a runner's output. */
function answerOf(run) {
  const line = run.stdout.split("\n").find((l) => l.startsWith('{"ok":'));
  assert.ok(line, `no answer in ${run.stdout}\n${run.stderr}`);
  return JSON.parse(line);
}

test("a misspelt command, unreadable arguments and an unknown event are refused at once, with nothing made", async () => {
  const fresh = await makeDirs();
  try {
    for (const args of [
      ["songs_cont"],
      ["songs_count", '{"x":'],
      ["app_info", "[1]"],
      // Before, this waited for the whole timeout.
      ["--wait", "no-such-event", "--timeout", "300", "app_info"],
      ["--timeout", "0x10", "app_info"],
    ]) {
      const run = await cli(args, { dataOf: fresh });
      assert.equal(run.code, 2, `${args.join(" ")}: ${run.stdout}${run.stderr}`);
      assert.match(run.stderr, /^zunavo-cli: .+\nusage: zunavo-cli /, args.join(" "));
      assert.equal(run.stdout, "", args.join(" "));
      // "At once": far below the 300 s the wait was given, whatever the machine's load.
      assert.ok(run.ms < 30_000, `${args.join(" ")} took ${run.ms} ms`);
      assert.deepEqual(await readdir(fresh.data), [], `${args.join(" ")} made a data folder`);
      assert.deepEqual(await readdir(fresh.cache), [], `${args.join(" ")} made a cache folder`);
    }
    // The refusal names what --wait can wait for.
    const help = await cli(["--help"], { dataOf: fresh });
    assert.equal(help.code, 0);
    assert.match(help.stdout, /\nevents:\n.*scan-finished/s);
  } finally {
    await fresh.cleanup();
  }
});

test("the help names each command's arguments, as the commands read them", async () => {
  const fresh = await makeDirs();
  try {
    const help = await cli(["--help"], { dataOf: fresh });
    assert.equal(help.code, 0);
    const line = (name) => help.stdout.split("\n").find((l) => l.trim().split(/\s+/)[0] === name);
    assert.match(line("set_music_folder") ?? "", /^ +set_music_folder +\{path: path\}$/);
    assert.match(line("rate_song") ?? "", /^ +rate_song +\{songId: integer, stars: integer\}$/);
    assert.match(line("folder") ?? "", /\{path\?: path\}$/);
    // A call without the keys the help names is refused for the first of them.
    const refused = await cli(["rate_song", "{}"], { dataOf: fresh });
    assert.equal(refused.code, 1);
    assert.deepEqual(answerOf(refused), {
      ok: false,
      error: "invalid args `songId` for command `rate_song`: command rate_song missing required key songId",
    });
  } finally {
    await fresh.cleanup();
  }
});

test("the desktop program answers --help with its usage and starts nothing, without a display", async () => {
  const fresh = await makeDirs();
  try {
    const env = { DISPLAY: "", WAYLAND_DISPLAY: "", QT_QPA_PLATFORM: "" };
    const run = await runProgram(BIN, ["--help"], { env, dataOf: fresh });
    assert.equal(run.code, 0, run.stderr);
    assert.match(run.stdout, /^usage: zunavo \[--help\]\n/);
    assert.deepEqual(await readdir(fresh.data), []);
    assert.deepEqual(await readdir(fresh.cache), []);
  } finally {
    await fresh.cleanup();
  }
});

test("a relative music folder is stored as the whole path", async () => {
  const home = path.join(dirs.root, "home");
  await mkdir(path.join(home, "Music"), { recursive: true });
  await mkdir(path.join(home, "Tapes"), { recursive: true });
  let run = await cli(["set_music_folder", JSON.stringify({ path: "Music" })], { cwd: home });
  assert.equal(run.code, 0, run.stdout + run.stderr);
  run = await cli(["add_library_folders", JSON.stringify({ paths: ["./Tapes/"] })], { cwd: home });
  assert.equal(run.code, 0, run.stdout + run.stderr);
  const settings = answerOf(await cli(["get_settings"])).value;
  assert.equal(settings.musicFolder, path.join(home, "Music"));
  assert.deepEqual(settings.folders, [path.join(home, "Music"), path.join(home, "Tapes")]);
});

test("a rescan without --wait is not cut off with success", async () => {
  const library = await makeDirs();
  try {
    const music = path.join(library.root, "music");
    await mkdir(music);
    let run = await cli(["set_music_folder", JSON.stringify({ path: music })], { dataOf: library });
    assert.equal(run.code, 0, run.stdout + run.stderr);
    const count = 400;
    for (let i = 0; i < count; i++) await writeToneWav(path.join(music, `new ${i}.wav`), { seconds: 0.05 });

    run = await cli(["rescan_library"], { dataOf: library });
    const songs = answerOf(await cli(["songs_count"], { dataOf: library })).value;
    // Either every file came in, or the runner said it did not finish.
    assert.ok(run.code !== 0 || songs === count, `exit ${run.code} with ${songs} of ${count} songs\n${run.stderr}`);
    assert.equal(run.code, 0, run.stderr);
    assert.equal(songs, count);
  } finally {
    await library.cleanup();
  }
});

/** "+hh:mm" for a POSIX TZ offset of `minutes` (west of Greenwich counts positive there). */
function posixOffset(minutes) {
  const sign = minutes < 0 ? "-" : "+";
  const m = Math.abs(minutes);
  return `${sign}${String(Math.floor(m / 60)).padStart(2, "0")}:${String(m % 60).padStart(2, "0")}`;
}

/** The POSIX "Jn" day of a UTC date: 1 to 365, February 29 never counted. */
function julianDay(date) {
  const before = [0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334];
  return before[date.getUTCMonth()] + Math.min(date.getUTCDate(), date.getUTCMonth() === 1 ? 28 : 31);
}

const isoDate = (ms) => new Date(ms).toISOString().slice(0, 10);

test("the 30-day chart just after local midnight, in a zone whose summer time began ten days ago, has every date", async () => {
  // A zone made for the moment: summer time, one hour ahead of its winter time, began ten days
  // ago and lasts beyond today, and its clocks show about 00:20 now. Thirty days ago was then
  // about 23:20 in winter time.
  const now = Date.now();
  const utcMinutes = Math.floor((now % 86_400_000) / 60_000);
  let summerEast = (((20 - utcMinutes) % 1440) + 1440) % 1440;
  if (summerEast > 720) summerEast -= 1440;
  const winterEast = summerEast - 60;
  const began = julianDay(new Date(now - 10 * 86_400_000));
  const ends = julianDay(new Date(now + 60 * 86_400_000));
  const TZ = `<XST>${posixOffset(-winterEast)}<XDT>${posixOffset(-summerEast)},J${began}/2,J${ends}/2`;

  const run = await cli(["listening_stats", JSON.stringify({ period: "month" })], { env: { TZ } });
  assert.equal(run.code, 0, run.stderr);
  const timeline = answerOf(run).value.timeline.map((p) => p.label);

  // Every date from thirty days ago (in winter time) to today (in summer time), each once.
  const first = isoDate(now - 30 * 86_400_000 + winterEast * 60_000);
  const last = isoDate(Date.now() + summerEast * 60_000);
  const dates = [];
  for (let d = Date.parse(`${first}T12:00:00Z`); isoDate(d) <= last; d += 86_400_000) dates.push(isoDate(d));
  assert.equal(dates.length, 32, `${TZ}: thirty days ago was the evening before`);
  assert.deepEqual(timeline, dates, TZ);
});

test("the last label under the 30-day chart stays inside it in a 1,280 px window", async () => {
  const library = await makeDirs();
  const music = path.join(library.root, "music");
  await mkdir(music);
  await writeToneWav(path.join(music, "one.wav"));
  assert.equal((await cli(["set_music_folder", JSON.stringify({ path: music })], { dataOf: library })).code, 0);
  // A play today: the chart is drawn once something was played.
  assert.equal((await cli(["played", JSON.stringify({ songId: 1 })], { dataOf: library })).code, 0);
  const display = await startDisplay();
  const app = await launch(display.display, library);
  try {
    const main = await app.page("main");
    assert.equal(await evaluate(main, () => window.outerWidth), 1280);
    await main.getByRole("navigation", { name: "Library" }).getByRole("button", { name: "Listening Stats" }).click();
    await main.getByRole("radio", { name: "Last 30 days" }).click();
    const chart = main.getByRole("img", { name: "Plays per day" });
    await chart.waitFor();
    const overflow = await chart.evaluate((svg) => {
      const box = svg.getBoundingClientRect();
      return [...svg.querySelectorAll("g[data-bucket] text")].map((t) => {
        const r = t.getBoundingClientRect();
        return { text: t.textContent, left: r.left - box.left, right: box.right - r.right };
      });
    });
    assert.ok(overflow.length > 1);
    for (const label of overflow) {
      assert.ok(label.left >= 0 && label.right >= 0, `${JSON.stringify(label)} crosses the chart's edge`);
    }
  } finally {
    await app.stop();
    await display.stop();
    await library.cleanup();
  }
});
