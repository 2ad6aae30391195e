#!/usr/bin/env node
// How long a long joined MP3 takes to sound in the real program, what it costs the program's
// process in CPU and what it leaves in the playback folder: a 10-hour MP3 at 44.1 kHz with a
// 48 kHz part at its end, and a 30-minute one whose 48 kHz body follows a 44.1 kHz intro (files
// made with ffmpeg, scanned by the headless runner). Each song is played from the page as a
// click plays it; a song that fails instead is reported with its notice.
//
//   ZUNAVO_BIN=build/zunavo node bench/page/joined_first_sound.mjs
import { execFile } from "node:child_process";
import { open, readFile, readdir, stat } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import { BIN, evaluate, launch, runCli, startDisplay } from "../../tests/e2e/lib/app.mjs";
import { makeMusicDirs, songsByTitle } from "../../tests/e2e/lib/library.mjs";
import { notices, watchNotices } from "../../tests/e2e/lib/player.mjs";

const run = promisify(execFile);

async function encode(file, { seconds, rate, channels, kbps, title }) {
  const metadata = title ? ["-metadata", `title=${title}`] : ["-id3v2_version", "0"];
  await run("ffmpeg", [
    "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", `sine=f=440:d=${seconds}:r=${rate},volume=0.3`,
    "-ac", String(channels), "-c:a", "libmp3lame", "-b:a", `${kbps}k`, "-write_xing", "0", ...metadata, file,
  ]);
  return readFile(file);
}

async function writeJoined(file, head, body, times, tail) {
  const out = await open(file, "w");
  try {
    await out.write(head);
    for (let i = 0; i < times; i++) await out.write(body);
    await out.write(tail);
  } finally {
    await out.close();
  }
}

async function folderBytes(folder) {
  const entries = await readdir(folder, { recursive: true, withFileTypes: true }).catch(() => []);
  let total = 0;
  for (const e of entries.filter((e) => e.isFile()))
    total += (await stat(path.join(e.parentPath ?? e.path, e.name)).catch(() => ({ size: 0 }))).size;
  return total;
}

async function cpuSeconds(pid) {
  const fields = (await readFile(`/proc/${pid}/stat`, "utf8")).split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

const display = await startDisplay();
const dirs = await makeMusicDirs();
let app;
try {
  const tmp = (name) => path.join(dirs.work, name);
  const minute = { seconds: 60, rate: 44100, channels: 1, kbps: 32 };
  await writeJoined(
    path.join(dirs.music, "ten hours.mp3"),
    await encode(tmp("head.mp3"), { ...minute, title: "Ten hours" }),
    await encode(tmp("minute.mp3"), minute),
    599,
    await encode(tmp("tail.mp3"), { seconds: 6, rate: 48000, channels: 2, kbps: 64 }),
  );
  const body = { seconds: 60, rate: 48000, channels: 2, kbps: 128 };
  await writeJoined(
    path.join(dirs.music, "thirty minutes.mp3"),
    await encode(tmp("intro.mp3"), { seconds: 30, rate: 44100, channels: 2, kbps: 128, title: "Thirty minutes" }),
    await encode(tmp("body.mp3"), body),
    29,
    await encode(tmp("end.mp3"), { ...body, seconds: 30 }),
  );
  await runCli(dirs, "set_music_folder", { path: dirs.music }, { wait: "scan-finished" });
  app = await launch(display.display, dirs);
  const main = await app.page("main");
  const byTitle = await songsByTitle(main);
  const playback = path.join(dirs.cache, "com.orvik.zunavo", "playback");
  await watchNotices(main);
  console.log(`program: ${BIN}`);
  for (const title of ["Thirty minutes", "Ten hours"]) {
    await evaluate(main, () => window.__notices.clear());
    const cpuBefore = await cpuSeconds(app.proc.pid);
    const outcome = await evaluate(main, async (id) => {
      const player = window.__zunavoAudio.player;
      const from = performance.now();
      await player.getState().playIds([id]);
      const how = await new Promise((resolve) => {
        const check = () => {
          const s = player.getState();
          if (s.current?.id === id && s.isPlaying && s.position > 0.1) return "sounded";
          if (window.__notices.size > 0) return "failed";
          return null;
        };
        const stop = player.subscribe(() => {
          const r = check();
          if (r) {
            stop();
            clearInterval(poll);
            resolve(r);
          }
        });
        // A notice changes nothing in the player's store: it is looked for as time goes on.
        const poll = setInterval(() => {
          const r = check();
          if (r) {
            stop();
            clearInterval(poll);
            resolve(r);
          }
        }, 50);
      });
      return { how, seconds: (performance.now() - from) / 1000 };
    }, byTitle[title].id);
    const cpu = (await cpuSeconds(app.proc.pid)) - cpuBefore;
    console.log(
      `${title}: ${outcome.how} after ${outcome.seconds.toFixed(2)} s, ${cpu.toFixed(2)} s of CPU, ` +
        `playback folder ${(await folderBytes(playback)) / 1e6} MB${outcome.how === "failed" ? `: ${JSON.stringify(await notices(main))}` : ""}`,
    );
    if (outcome.how === "sounded") await evaluate(main, () => window.__zunavoAudio.player.getState().toggle());
  }
} finally {
  await app?.stop();
  await display.stop();
  await dirs.cleanup();
}
