// Where the mini player's CPU goes: the program's threads (by process kind and thread name) while
// a song plays on the Albums page, with the mini player closed and open, in turn; "new" marks a
// process that started with the mini player (its renderer). A diagnostic, not a test.
//   node tests/e2e/tools/mini-threads.mjs [seconds] [rounds]   (ZUNAVO_BIN picks the build)
// SETTLE=ms waits that long after the mini player opens (default 1500). TRACE=categories instead
// traces the mini player's page for `seconds` and lists the events by time spent (TOP=n rows;
// SEQ=name,name lists those events of its renderer in order). EXPERIMENTS='[[name, body], ...]'
// instead runs each function body in the open mini player's page (it answers a stop function)
// and reports the program's CPU under each (the song paused unless PLAYING=1; PER_THREAD=1 for
// the threads).
// Its waits are real time on purpose: CPU is sampled over spans of the wall clock, and a window
// is given time to settle before a span starts. It is run by hand, never by the suite.
import { execFile } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import { call, evaluate, launch, makeDirs, runCli, startDisplay, sleep } from "../lib/app.mjs";
import { writeToneMp3 } from "../lib/fixtures.mjs";

const run = promisify(execFile);
const SECONDS = Number(process.argv[2] ?? 6);
const ROUNDS = Number(process.argv[3] ?? 3);

function family(pid) {
  const parent = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {}
  }
  const all = new Set([pid]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [c, p] of parent) if (!all.has(c) && all.has(p)) { all.add(c); grew = true; }
  }
  return all;
}

function kind(pid, main) {
  if (pid === main) return "browser";
  try {
    const cmd = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
    const type = cmd.find((a) => a.startsWith("--type="));
    return type ? type.slice(7) : "other";
  } catch { return "gone"; }
}

/** CPU ticks per "pid kind/thread" key. */
function threads(pid) {
  const out = new Map();
  for (const p of family(pid)) {
    const k = kind(p, pid);
    let tasks = [];
    try { tasks = readdirSync(`/proc/${p}/task`); } catch { continue; }
    for (const t of tasks) {
      try {
        const stat = readFileSync(`/proc/${p}/task/${t}/stat`, "utf8");
        const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
        const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
        const key = `${k}:${p}/${comm}`;
        out.set(key, (out.get(key) ?? 0) + Number(f[11]) + Number(f[12]));
      } catch {}
    }
  }
  return out;
}

const seenPids = new Set();
async function sample(pid, seconds) {
  const a = threads(pid);
  const before = new Set(seenPids);
  const t0 = performance.now();
  await sleep(seconds * 1000);
  const b = threads(pid);
  const wall = (performance.now() - t0) / 1000;
  const d = new Map();
  for (const [k, v] of b) {
    const p = Number(k.match(/:(\d+)\//)[1]);
    seenPids.add(p);
    const name = (before.size && !before.has(p) ? "new " : "") + k.replace(/:\d+\//, ":").replace(/\d+$/, "#");
    d.set(name, (d.get(name) ?? 0) + (v - (a.get(k) ?? 0)) / 100 / wall);
  }
  return d;
}

const display = await startDisplay();
const dirs = await makeDirs();
const album = path.join(dirs.root, "music", "Beside Band", "Beside Album");
await mkdir(album, { recursive: true });
await writeToneMp3(path.join(album, "01.mp3"), {
  seconds: 240, hz: 440, bitrate: "32k",
  tags: { title: "Beside Song", artist: "Beside Band", album_artist: "Beside Band", album: "Beside Album", track: "1" },
});
await run("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "mandelbrot=size=300x300", "-frames:v", "1", path.join(album, "cover.jpg")]);
await runCli(dirs, "set_music_folder", { path: path.join(dirs.root, "music") }, { wait: ["scan-finished"] });
const app = await launch(display.display, dirs);
try {
  const main = await app.page("main");
  await main.getByRole("navigation", { name: "Library" }).waitFor();
  await evaluate(main, async () => {
    const player = window.__zunavoAudio.player;
    while (player.getState().repeat !== "all") player.getState().cycleRepeat();
    const songs = await window.__zunavoShell.invoke("list_songs", { sort: "title", desc: false, offset: 0, limit: 10 });
    await player.getState().playIds(songs.map((s) => s.id));
  });
  await main.getByRole("navigation", { name: "Library" }).getByRole("button", { name: "Albums", exact: true }).click();
  await main.locator("main [data-album-id]").first().waitFor();
  if (process.env.TRACE) {
    await call(main, "toggle_mini_player");
    const mini = await app.page("mini");
    await mini.getByRole("img", { name: /Cassette/ }).waitFor();
    await sleep(2000);
    const cdp = await mini.context().newCDPSession(mini);
    const events = [];
    cdp.on("Tracing.dataCollected", ({ value }) => events.push(...value));
    const done = new Promise((r) => cdp.once("Tracing.tracingComplete", r));
    await cdp.send("Tracing.start", { categories: process.env.TRACE, transferMode: "ReportEvents" });
    await sleep(SECONDS * 1000);
    await cdp.send("Tracing.end");
    await done;
    const names = new Map();
    for (const e of events) if (e.ph === "M" && e.name === "thread_name") names.set(`${e.pid}/${e.tid}`, e.args.name);
    const pname = new Map();
    for (const e of events) if (e.ph === "M" && e.name === "process_name") pname.set(e.pid, e.args.name);
    const agg = new Map();
    for (const e of events) {
      if (e.ph !== "X" || !e.dur) continue;
      const key = `${pname.get(e.pid) ?? e.pid}:${names.get(`${e.pid}/${e.tid}`) ?? e.tid} ${e.name}`;
      const a = agg.get(key) ?? { n: 0, ms: 0, self: 0 };
      a.n++; a.ms += e.dur / 1000; agg.set(key, a);
    }
    if (process.env.SEQ) {
      const want = new Set(process.env.SEQ.split(","));
      const t0 = Math.min(...events.filter((e) => e.ts).map((e) => e.ts));
      for (const e of events.filter((e) => e.ph === "X" && want.has(e.name) && pname.get(e.pid) === "Renderer").sort((a, b) => a.ts - b.ts))
        console.log(((e.ts - t0) / 1000).toFixed(0).padStart(6), (e.dur / 1000).toFixed(2).padStart(6), e.name);
    }
    const rows = [...agg].sort((x, y) => y[1].ms - x[1].ms).slice(0, Number(process.env.TOP ?? 60));
    for (const [k, a] of rows) console.log(`${(a.ms / SECONDS).toFixed(2).padStart(7)} ms/s ${String(a.n).padStart(5)} ${k}`);
    process.exit(0);
  }
  if (process.env.EXPERIMENTS) {
    if (!process.env.PLAYING) await evaluate(main, () => window.__zunavoAudio.player.getState().toggle());
    await call(main, "toggle_mini_player");
    const mini = await app.page("mini");
    await mini.getByRole("img", { name: /Cassette/ }).waitFor();
    const list = JSON.parse(process.env.EXPERIMENTS);
    const res = new Map(list.map(([n]) => [n, []]));
    for (let r = 0; r < ROUNDS; r++)
      for (const [name, code] of list) {
        await evaluate(mini, (code) => { window.__stop?.(); window.__stop = new Function(code)(); }, code);
        await sleep(1000);
        const d = await sample(app.proc.pid, SECONDS);
        res.get(name).push([...d.values()].reduce((a, b) => a + b, 0));
        if (process.env.PER_THREAD && r === ROUNDS - 1)
          console.log(name, [...d].filter(([, v]) => v > 0.001).sort((x, y) => y[1] - x[1]).map(([k, v]) => `${k} ${v.toFixed(3)}`).join("; "));
      }
    const res0 = (page) => evaluate(page, () => [performance.getEntriesByType("resource").map((e) => e.name.split("/").pop()), [...document.querySelectorAll("link[rel=modulepreload]")].map((l) => l.href)]);
    console.log("mini res", JSON.stringify(await res0(mini)), "main res", JSON.stringify(await res0(main)));
    console.log("mini", await evaluate(mini, () => [innerWidth, innerHeight, devicePixelRatio]), "main", await evaluate(main, () => [innerWidth, innerHeight, devicePixelRatio]));
    for (const [n, v] of res) console.log(n.padEnd(30), v.map((x) => x.toFixed(3)).join(" "));
    process.exit(0);
  }
  const sum = { alone: new Map(), mini: new Map() };
  const add = (into, d) => { for (const [k, v] of d) into.set(k, (into.get(k) ?? 0) + v / ROUNDS); };
  for (let r = 0; r < ROUNDS; r++) {
    await sleep(1500);
    add(sum.alone, await sample(app.proc.pid, SECONDS));
    await call(main, "toggle_mini_player");
    const mini = await app.page("mini");
    await mini.getByRole("img", { name: /Cassette/ }).waitFor();
    await sleep(Number(process.env.SETTLE ?? 1500));
    add(sum.mini, await sample(app.proc.pid, SECONDS));
    await call(main, "toggle_mini_player");
    await app.waitForNoPage("mini");
  }
  const keys = new Set([...sum.alone.keys(), ...sum.mini.keys()]);
  const rows = [...keys].map((k) => [k, sum.alone.get(k) ?? 0, sum.mini.get(k) ?? 0]).filter(([, a, m]) => a > 0.001 || m > 0.001);
  rows.sort((x, y) => y[2] - y[1] - (x[2] - x[1]));
  const total = (m) => [...m.values()].reduce((a, b) => a + b, 0);
  console.log(`total: alone ${total(sum.alone).toFixed(3)} mini ${total(sum.mini).toFixed(3)} (${(total(sum.mini) / total(sum.alone)).toFixed(2)} times)`);
  for (const [k, a, m] of rows) console.log(`${k.padEnd(48)} ${a.toFixed(3)} ${m.toFixed(3)} ${(m - a >= 0 ? "+" : "") + (m - a).toFixed(3)}`);
} finally {
  await app.stop();
  await display.stop();
  await dirs.cleanup();
}
