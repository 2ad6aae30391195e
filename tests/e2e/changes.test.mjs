// Files the web view cannot follow to their end, played in the real program: MP3s joined end to
// end (stereo, then mono; 44.1 kHz, then 48 kHz), a chain of two Ogg streams of other channels
// and rate and a chain of an Opus and a Vorbis stream, where the web view stops at the change; and
// a FLAC and an M4A cut short, whose headers tell the whole song's length, where it fails at the
// cut. Each plays to its stored length, then the next song starts, with no error notice and the
// song counted once; with repeat one, a cut file starts over.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import { call, evaluate, launch, runCli, startDisplay, waitFor } from "./lib/app.mjs";
import { writeSoxTone } from "./lib/fixtures.mjs";
import { makeMusicDirs, songsByTitle } from "./lib/library.mjs";
import { notices, watchNotices } from "./lib/player.mjs";

const run = promisify(execFile);

/** Encodes `seconds` of a tone with the given ffmpeg options; returns the file's bytes. */
async function encode(file, { seconds, rate, channels, hz, title }, options) {
  const metadata = title ? ["-metadata", `title=${title}`] : [];
  await run("ffmpeg", [
    "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
    `sine=f=${hz}:d=${seconds}:r=${rate},volume=0.5`,
    "-ac", String(channels), ...options, ...metadata, file,
  ]);
  return readFile(file);
}

describe("songs that change format or end early", () => {
  let display, dirs, app, main, byTitle;

  before(async () => {
    display = await startDisplay();
    dirs = await makeMusicDirs();
    const music = dirs.music;
    const tmp = (name) => path.join(dirs.work, name);

    const mp3 = ["-c:a", "libmp3lame", "-b:a", "128k"];
    await writeFile(
      path.join(music, "joined.mp3"),
      Buffer.concat([
        await encode(tmp("a.mp3"), { seconds: 4, rate: 44100, channels: 2, hz: 440, title: "Joined" }, mp3),
        await encode(tmp("b.mp3"), { seconds: 8, rate: 44100, channels: 1, hz: 660 }, mp3),
      ]),
    );
    await writeFile(
      path.join(music, "rates.mp3"),
      Buffer.concat([
        await encode(tmp("c.mp3"), { seconds: 6, rate: 44100, channels: 2, hz: 440, title: "Rates" }, mp3),
        await encode(tmp("d.mp3"), { seconds: 6, rate: 48000, channels: 2, hz: 660 }, mp3),
      ]),
    );
    const vorbis = ["-c:a", "libvorbis"];
    await writeFile(
      path.join(music, "chained.ogg"),
      Buffer.concat([
        await encode(tmp("a.ogg"), { seconds: 4, rate: 44100, channels: 2, hz: 440, title: "Chained" }, vorbis),
        await encode(tmp("b.ogg"), { seconds: 8, rate: 22050, channels: 1, hz: 660 }, vorbis),
      ]),
    );
    await writeFile(
      path.join(music, "codecs.ogg"),
      Buffer.concat([
        await encode(tmp("c.ogg"), { seconds: 4, rate: 48000, channels: 2, hz: 440, title: "Codecs" }, ["-c:a", "libopus"]),
        await encode(tmp("d.ogg"), { seconds: 8, rate: 44100, channels: 2, hz: 660 }, vorbis),
      ]),
    );
    const flac = await encode(tmp("whole.flac"), { seconds: 8, rate: 44100, channels: 2, hz: 550, title: "Cut FLAC" }, ["-c:a", "flac"]);
    await writeFile(path.join(music, "cut.flac"), flac.subarray(0, flac.length >> 1));
    const m4a = await encode(tmp("whole.m4a"), { seconds: 8, rate: 44100, channels: 2, hz: 550, title: "Cut M4A" }, [
      "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart",
    ]);
    await writeFile(path.join(music, "cut.m4a"), m4a.subarray(0, m4a.length >> 1));
    await writeSoxTone(path.join(music, "next.wav"), { seconds: 60, hz: 880, rate: 44100 });

    await runCli(dirs, "set_music_folder", { path: music }, { wait: "scan-finished" });
    app = await launch(display.display, dirs);
    main = await app.page("main");
    byTitle = await songsByTitle(main);

    await evaluate(main, async () => {
      // Each play the page reports, by song id.
      const bridge = await window.__zunavoShell.ready();
      const invoke = bridge.invoke.bind(bridge);
      window.__played = [];
      bridge.invoke = (callId, command, args) => {
        if (command === "played") window.__played.push((typeof args === "string" ? JSON.parse(args) : args).songId);
        return invoke(callId, command, args);
      };
      // The furthest each song got while it was the current one.
      window.__reached = {};
      window.__zunavoAudio.player.subscribe((s) => {
        if (!s.current) return;
        window.__reached[s.current.id] = Math.max(window.__reached[s.current.id] ?? 0, s.position);
      });
    });
    // Every error notice shown.
    await watchNotices(main);
  });

  after(async () => {
    await app?.stop();
    await display?.stop();
    await dirs?.cleanup();
  });

  const cases = [
    ["MP3s joined end to end, stereo then mono", "Joined", 12],
    ["MP3s joined end to end, 44.1 kHz then 48 kHz", "Rates", 12],
    ["a chain of Ogg streams, the second of other channels and rate", "Chained", 12],
    ["a chain of an Opus stream, then a Vorbis one", "Codecs", 12],
    ["a FLAC cut short", "Cut FLAC", 4],
    ["an M4A cut short", "Cut M4A", 4],
  ];
  for (const [what, title, listed] of cases) {
    test(`${what}: plays to its stored length, then the next song, counted once`, async () => {
      const song = byTitle[title];
      assert.ok(song, `${title} was not imported`);
      assert.ok(Math.abs(song.duration - listed) < 0.5, `${title} is stored at ${song.duration} s`);
      const count = async () => (await call(main, "get_songs", { ids: [song.id] })).value[0].playCount;
      assert.equal(await count(), 0);

      await evaluate(main, () => window.__notices.clear());
      await evaluate(main, (ids) => window.__zunavoAudio.player.getState().playIds(ids), [song.id, byTitle.next.id]);
      await main.waitForFunction((title) => {
        const s = window.__zunavoAudio.player.getState();
        return s.current?.title === title && s.isPlaying;
      }, title);
      // The next song takes over and plays.
      await main.waitForFunction(() => {
        const s = window.__zunavoAudio.player.getState();
        return s.current?.title === "next" && s.isPlaying && s.position > 0.5;
      });

      const reached = await evaluate(main, (id) => window.__reached[id] ?? 0, song.id);
      assert.ok(
        reached >= song.duration - 1 && reached <= song.duration + 1,
        `${title} played to ${reached} s of ${song.duration} s`,
      );
      assert.deepEqual(await notices(main), []);
      await waitFor(`${title} to be counted`, async () => (await count()) >= 1);
      assert.equal(await count(), 1);
      assert.deepEqual(await evaluate(main, (id) => window.__played.filter((p) => p === id), song.id), [song.id]);
      await evaluate(main, () => window.__zunavoAudio.player.getState().toggle());
    });
  }

  // With repeat one, a cut file that fails at its cut starts again from its beginning.
  for (const title of ["Cut FLAC", "Cut M4A"]) {
    test(`repeat one on ${title}: heard again from its start after its cut`, async () => {
      const song = byTitle[title];
      assert.ok(song, `${title} was not imported`);
      await evaluate(main, () => window.__notices.clear());
      await evaluate(main, ([id, next]) => {
        const player = window.__zunavoAudio.player;
        while (player.getState().repeat !== "one") player.getState().cycleRepeat();
        // When the song came near its cut, and when it was heard from its start again after it.
        window.__loop = { nearCut: null, again: null };
        window.__loopWatch = player.subscribe((s) => {
          if (s.current?.id !== id || !s.isPlaying) return;
          const now = performance.now();
          // The position is told four times a second: the last before the cut (at about 3.9 s)
          // can be as early as 3.6 s.
          if (s.position >= 3 && window.__loop.nearCut === null) window.__loop.nearCut = now;
          else if (window.__loop.nearCut !== null && s.position > 0.3 && s.position < 2) window.__loop.again ??= now;
        });
        player.getState().playIds([id, next]);
      }, [song.id, byTitle.next.id]);
      await main.waitForFunction(() => window.__loop.again !== null, null, { timeout: 30000 });
      const { nearCut, again } = await evaluate(main, () => window.__loop);
      // The cut is about 0.9 s after the mark; the song plays again from 0.3 s on.
      console.log(`${title}: heard again ${((again - nearCut) / 1000).toFixed(2)} s after 3 s of 3.9`);
      const s = await evaluate(main, () => {
        const st = window.__zunavoAudio.player.getState();
        return { index: st.index, title: st.current?.title, isPlaying: st.isPlaying };
      });
      assert.deepEqual(s, { index: 0, title, isPlaying: true });
      assert.deepEqual(await notices(main), []);
      await evaluate(main, () => {
        window.__loopWatch();
        const player = window.__zunavoAudio.player;
        while (player.getState().repeat !== "off") player.getState().cycleRepeat();
        player.getState().toggle();
      });
    });
  }
});
