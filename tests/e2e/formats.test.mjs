// What the program's own web view can play: one generated file of every format the library reads
// is loaded in an <audio> element through the local-file scheme. The core must make a playable
// copy exactly for the formats that do not play, and every copy must play.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import { HANG_LIMIT_MS, ROOT, call, evaluate, launch, makeDirs, runCli, startDisplay } from "./lib/app.mjs";

const run = promisify(execFile);

/** Loads a file muted in a fresh <audio> and tells whether it plays, fails, or hangs. */
function plays(page, file) {
  return evaluate(
    page,
    ([file, limit]) =>
      new Promise((resolve) => {
        const a = new Audio();
        a.muted = true;
        let done = false;
        const finish = (ok, why) => {
          if (done) return;
          done = true;
          a.pause();
          a.removeAttribute("src");
          a.load();
          resolve({ ok, why });
        };
        a.addEventListener("error", () => finish(false, a.error ? a.error.message || `code ${a.error.code}` : "error"));
        a.addEventListener("timeupdate", () => {
          if (a.currentTime > 0.2) finish(true, "");
        });
        // Only a hang ends this way; a loaded machine may take long to start playing.
        setTimeout(() => finish(false, "timed out"), limit);
        a.src = window.__zunavoShell.assetUrl(file);
        a.play().catch((e) => finish(false, String(e && e.name)));
      }),
    [file, HANG_LIMIT_MS],
  );
}

describe("formats in the program's web view", () => {
  let display, dirs, app, main, table;

  before(async () => {
    display = await startDisplay();
    dirs = await makeDirs();
    const music = path.join(dirs.root, "music");
    await mkdir(music);
    const { stdout } = await run("sh", [path.join(ROOT, "tests/audio/make_fixtures.sh"), music]);
    // The library reads these extensions; the fixtures also hold a CAF file for the core's own
    // tests, which the scanner never imports.
    const accepted = new Set([".mp3", ".m4a", ".aac", ".wav", ".ogg", ".aif", ".aiff", ".flac"]);
    table = stdout
      .trim()
      .split("\n")
      .map((line) => line.split("\t"))
      .map(([format, name]) => ({ format, file: path.join(music, name) }))
      .filter(({ file }) => accepted.has(path.extname(file)));
    assert.deepEqual(new Set(table.map(({ file }) => path.extname(file))), accepted);
    await runCli(dirs, "set_music_folder", { path: music }, { wait: "scan-finished" });
    app = await launch(display.display, dirs);
    main = await app.page("main");
  });

  after(async () => {
    await app?.stop();
    await display?.stop();
    await dirs?.cleanup();
  });

  test("a copy is made exactly for what does not play, and every copy plays", async () => {
    const listed = await call(main, "list_songs", { sort: "title", desc: false, offset: 0, limit: 200 });
    assert.equal(listed.ok, true, JSON.stringify(listed));
    const idByPath = new Map(listed.value.map((s) => [s.path, s.id]));

    const rows = [];
    for (const { format, file } of table) {
      const id = idByPath.get(file);
      assert.ok(id, `${format} was not imported`);
      const original = await plays(main, file);
      const answer = await call(main, "playback_file", { songId: id });
      assert.equal(answer.ok, true, `${format}: ${JSON.stringify(answer)}`);
      const copied = answer.value !== file;
      const fromCopy = copied ? await plays(main, answer.value) : null;
      rows.push({ format, plays: original.ok, why: original.why, copied, copyPlays: fromCopy?.ok ?? null });
    }
    console.log(rows.map((r) => `${r.format}: plays=${r.plays}${r.why ? ` (${r.why})` : ""} copy=${r.copied} copyPlays=${r.copyPlays}`).join("\n"));

    for (const r of rows) {
      assert.equal(r.copied, !r.plays, `${r.format}: the core's copy rule disagrees with the web view`);
      if (r.copied) assert.equal(r.copyPlays, true, `${r.format}: its playable copy does not play`);
    }
  });
});
