// Long files joined end to end, played in the real program: a 10-hour MP3 at 44.1 kHz with a
// 48 kHz part at its end, and a 30-minute one whose 48 kHz body follows a 44.1 kHz intro. Each
// starts within moments of the command, as a plain MP3 does, writes nothing near the playback
// folder's cap, shows its whole length, plays on from a seek near its end through the change of
// rate to its end, then the next song starts; the play is counted once.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { open, readFile, readdir, stat } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import { call, evaluate, launch, runCli, startDisplay, waitFor } from "./lib/app.mjs";
import { writeSoxTone } from "./lib/fixtures.mjs";
import { makeMusicDirs, songsByTitle } from "./lib/library.mjs";
import { notices, watchNotices } from "./lib/player.mjs";

const run = promisify(execFile);
const CAP = 3 * 1024 ** 3;

/** Encodes `seconds` of a tone as MP3 with neither a Xing header nor, untitled, a tag. */
async function encode(file, { seconds, rate, channels, kbps, title }) {
  const metadata = title ? ["-metadata", `title=${title}`] : ["-id3v2_version", "0"];
  await run("ffmpeg", [
    "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", `sine=f=440:d=${seconds}:r=${rate},volume=0.3`,
    "-ac", String(channels), "-c:a", "libmp3lame", "-b:a", `${kbps}k`, "-write_xing", "0", ...metadata, file,
  ]);
  return readFile(file);
}

/** Writes `head`, then `body` `times` over, then `tail`, without holding the whole file. */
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

/** The bytes of the files below `folder`. */
async function folderBytes(folder) {
  const entries = await readdir(folder, { recursive: true, withFileTypes: true }).catch(() => []);
  let total = 0;
  for (const e of entries.filter((e) => e.isFile()))
    total += (await stat(path.join(e.parentPath ?? e.path, e.name)).catch(() => ({ size: 0 }))).size;
  return total;
}

/** CPU seconds the process has used. */
async function cpuSeconds(pid) {
  const fields = (await readFile(`/proc/${pid}/stat`, "utf8")).split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

describe("long joined MP3s", () => {
  let display, dirs, app, main, byTitle, playback;

  before(async () => {
    display = await startDisplay();
    dirs = await makeMusicDirs();
    const tmp = (name) => path.join(dirs.work, name);
    // Ten hours: a titled minute, 599 more minutes of the same frames, then 6 s at 48 kHz.
    const minute = { seconds: 60, rate: 44100, channels: 1, kbps: 32 };
    await writeJoined(
      path.join(dirs.music, "ten hours.mp3"),
      await encode(tmp("head.mp3"), { ...minute, title: "Ten hours" }),
      await encode(tmp("minute.mp3"), minute),
      599,
      await encode(tmp("tail.mp3"), { seconds: 6, rate: 48000, channels: 2, kbps: 64 }),
    );
    // Thirty minutes: a 30 s intro at 44.1 kHz, then a 48 kHz body at 128 kb/s.
    const body = { seconds: 60, rate: 48000, channels: 2, kbps: 128 };
    await writeJoined(
      path.join(dirs.music, "thirty minutes.mp3"),
      await encode(tmp("intro.mp3"), { seconds: 30, rate: 44100, channels: 2, kbps: 128, title: "Thirty minutes" }),
      await encode(tmp("body.mp3"), body),
      29,
      await encode(tmp("end.mp3"), { ...body, seconds: 30 }),
    );
    await writeSoxTone(path.join(dirs.music, "next.wav"), { seconds: 60, hz: 880, rate: 44100 });

    await runCli(dirs, "set_music_folder", { path: dirs.music }, { wait: "scan-finished" });
    app = await launch(display.display, dirs);
    main = await app.page("main");
    byTitle = await songsByTitle(main);
    playback = path.join(dirs.cache, "com.orvik.zunavo", "playback");
    await evaluate(main, async () => {
      const bridge = await window.__zunavoShell.ready();
      const invoke = bridge.invoke.bind(bridge);
      window.__played = [];
      bridge.invoke = (callId, command, args) => {
        if (command === "played") window.__played.push((typeof args === "string" ? JSON.parse(args) : args).songId);
        return invoke(callId, command, args);
      };
      window.__reached = {};
      window.__zunavoAudio.player.subscribe((s) => {
        if (!s.current) return;
        window.__reached[s.current.id] = Math.max(window.__reached[s.current.id] ?? 0, s.position);
      });
    });
    await watchNotices(main);
  });

  after(async () => {
    await app?.stop();
    await display?.stop();
    await dirs?.cleanup();
  });

  // Where each is sought to and how far it must then play on before the next seek: across the
  // change of rate, then from more than the 30 s that count a play before the end to the end.
  const cases = [
    ["a 10-hour MP3 with a 48 kHz part at its end", "Ten hours", 36006, []],
    ["a 30-minute MP3, a 44.1 kHz intro before a 48 kHz body", "Thirty minutes", 1800, [[25, 32]]],
  ];
  for (const [what, title, seconds, across] of cases) {
    test(`${what}: starts at once, plays whole, counted once`, async () => {
      const song = byTitle[title];
      assert.ok(song, `${title} was not imported`);
      await evaluate(main, () => window.__notices.clear());
      const cpuBefore = await cpuSeconds(app.proc.pid);

      const waited = await evaluate(main, async ([id, next, title]) => {
        const player = window.__zunavoAudio.player;
        const from = performance.now();
        await player.getState().playIds([id, next]);
        // Sound (the song's time runs), or an error notice, which changes nothing in the
        // player's store and is looked for as time goes on.
        const how = await new Promise((resolve) => {
          const check = () => {
            const s = player.getState();
            if (s.current?.id === id && s.isPlaying && s.position > 0.1) return "sounded";
            return [...window.__notices.keys()].some((text) => text.includes(title)) ? "failed" : null;
          };
          const settle = () => {
            const r = check();
            if (!r) return;
            stop();
            clearInterval(poll);
            resolve(r);
          };
          const stop = player.subscribe(settle);
          const poll = setInterval(settle, 50);
        });
        return { how, seconds: (performance.now() - from) / 1000 };
      }, [song.id, byTitle.next.id, title]);
      const cpu = (await cpuSeconds(app.proc.pid)) - cpuBefore;
      const written = await folderBytes(playback);
      console.log(`${title}: first sound after ${waited.seconds.toFixed(2)} s, ${cpu.toFixed(2)} s of CPU, playback folder ${written} bytes`);
      assert.equal(waited.how, "sounded", JSON.stringify(await notices(main)));
      assert.ok(waited.seconds < 3, `${title} sounded ${waited.seconds} s after the command`);
      // Nothing of an MP3 needs converting: no copy, let alone one near the folder's cap.
      const fileBytes = (await stat(song.path)).size;
      assert.ok(written < Math.min(fileBytes, CAP), `the playback folder holds ${written} bytes`);

      // The bar shows the whole song.
      const shown = await evaluate(main, () => window.__zunavoAudio.player.getState().duration);
      assert.ok(Math.abs(shown - seconds) < seconds * 0.01, `${title} is shown at ${shown} s`);

      for (const [from, to] of across) {
        await evaluate(main, (t) => window.__zunavoAudio.player.getState().seek(t), from);
        await main.waitForFunction((to) => window.__zunavoAudio.player.getState().position >= to, to, { timeout: 60000 });
      }
      // On from before the end, through the change of rate for the first, to the next song.
      await evaluate(main, (t) => window.__zunavoAudio.player.getState().seek(t), shown - 35);
      await main.waitForFunction(() => {
        const s = window.__zunavoAudio.player.getState();
        return s.current?.title === "next" && s.isPlaying && s.position > 0.5;
      }, null, { timeout: 60000 });
      const reached = await evaluate(main, (id) => window.__reached[id] ?? 0, song.id);
      assert.ok(reached >= shown - 1, `${title} played to ${reached} s of ${shown} s`);
      assert.deepEqual(await notices(main), []);
      const count = async () => (await call(main, "get_songs", { ids: [song.id] })).value[0].playCount;
      await waitFor(`${title} to be counted`, async () => (await count()) >= 1);
      assert.equal(await count(), 1);
      assert.deepEqual(await evaluate(main, (id) => window.__played.filter((p) => p === id), song.id), [song.id]);
      await evaluate(main, () => window.__zunavoAudio.player.getState().toggle());
    });
  }
});
