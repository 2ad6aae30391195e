// Waits for another program, in the real program: a tag edit waiting for another program's write
// leaves the page's reads answered; a damaged library's message names every file that holds it.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import { call, evaluate, launch, makeDirs, runCli, startDisplay, waitFor } from "./lib/app.mjs";
import { writeToneMp3 } from "./lib/fixtures.mjs";

const run = promisify(execFile);

/** One value the sqlite3 shell reads from the library (the program may have it open). */
async function query(file, sql) {
  const { stdout } = await run("sqlite3", [file, sql]);
  return stdout.trim();
}

/**
 * Another program writing the library: a sqlite3 shell inside a write transaction that has
 * written, until end() commits it.
 */
async function openWriter(file) {
  const shell = spawn("sqlite3", [file], { stdio: ["pipe", "pipe", "pipe"] });
  let out = "";
  shell.stdout.on("data", (d) => (out += d));
  shell.stderr.on("data", (d) => (out += d));
  shell.stdin.write(".timeout 15000\nBEGIN IMMEDIATE; UPDATE songs SET play_count = play_count + 1; SELECT 'writing';\n");
  await waitFor("the other program's write", () => /^writing$/m.test(out));
  const ended = new Promise((r) => shell.on("exit", r));
  return {
    async end() {
      shell.stdin.end("COMMIT;\n.quit\n");
      await ended;
    },
  };
}

describe("a tag edit waiting for another program's write", () => {
  let display, dirs, app, main, song, file;

  before(async () => {
    display = await startDisplay();
    dirs = await makeDirs();
    const music = path.join(dirs.root, "Music");
    await mkdir(music, { recursive: true });
    await writeToneMp3(path.join(music, "one.mp3"), { seconds: 1, tags: { title: "Before" } });
    await runCli(dirs, "set_music_folder", { path: music }, { wait: "scan-finished" });
    file = path.join(dirs.appData, "library.db");
    song = Number(await query(file, "SELECT id FROM songs"));
    app = await launch(display.display, dirs);
    main = await app.page("main");
  });

  after(async () => {
    await app?.stop();
    await display?.stop();
    await dirs?.cleanup();
  });

  test("leaves the page's reads answered at once, and goes in once the other write ends", async () => {
    const other = await openWriter(file);
    try {
      // The edit is asked for and left waiting; its answer is kept in the page.
      await evaluate(main, (id) => {
        window.__waitsEdit = null;
        window.__zunavoShell
          .invoke("write_tags", { songIds: [id], patch: { title: "After" } })
          .then((value) => (window.__waitsEdit = { ok: true, value }), (error) => (window.__waitsEdit = { ok: false, error: String(error) }));
      }, song);
      // Reads for three seconds while the other program still writes: each answers within a
      // second (a read queued behind the waiting edit took as long as the other write), and the
      // edit is still waiting at the end.
      const readsUntil = Date.now() + 3_000;
      const slowest = { ms: 0 };
      let reads = 0;
      while (Date.now() < readsUntil) {
        const asked = Date.now();
        const answer = await call(main, "songs_count");
        slowest.ms = Math.max(slowest.ms, Date.now() - asked);
        assert.equal(answer.ok, true, JSON.stringify(answer));
        reads += 1;
      }
      assert.ok(slowest.ms < 1_000, `the slowest of ${reads} reads took ${slowest.ms} ms`);
      assert.equal(await evaluate(main, () => window.__waitsEdit), null, "the edit did not wait for the other write");
    } finally {
      await other.end();
    }
    const edit = await waitFor("the edit's answer", () => evaluate(main, () => window.__waitsEdit));
    assert.deepEqual(edit, { ok: true, value: { written: 1, failed: [] } });
    assert.equal(await query(file, `SELECT title FROM songs WHERE id = ${song}`), "After");
  });
});

describe("marks made while another program holds the library for longer than a write waits", () => {
  let display, dirs, app, main, song, file;

  before(async () => {
    display = await startDisplay();
    dirs = await makeDirs();
    const music = path.join(dirs.root, "Music");
    await mkdir(music, { recursive: true });
    await writeToneMp3(path.join(music, "held.mp3"), { seconds: 1, tags: { title: "Held" } });
    await runCli(dirs, "set_music_folder", { path: music }, { wait: "scan-finished" });
    file = path.join(dirs.appData, "library.db");
    song = Number(await query(file, "SELECT id FROM songs"));
    app = await launch(display.display, dirs);
    main = await app.page("main");
  });

  after(async () => {
    await app?.stop();
    await display?.stop();
    await dirs?.cleanup();
  });

  test("are answered in words, and nothing of them is stored", async () => {
    const busy = "Another program is changing the library; try again once it has finished";
    await main.getByRole("navigation", { name: "Library" }).getByRole("button", { name: "Songs", exact: true }).click();
    const row = main.getByRole("row").filter({ hasText: "Held" });
    await row.getByRole("radio", { name: "4 stars" }).waitFor();
    const other = await openWriter(file);
    let answers;
    try {
      await row.getByRole("radio", { name: "4 stars" }).click();
      answers = await evaluate(main, (id) => {
        const ask = (command, args) =>
          window.__zunavoShell.invoke(command, args).then(
            () => "answered",
            (error) => String(error),
          );
        return Promise.all([ask("favorite_toggle", { songId: id }), ask("played", { songId: id }), ask("new_playlist", { name: "Held up", kind: "normal" })]);
      }, song);
      await waitFor("the rating's notice", () => evaluate(main, (busy) => document.body.innerText.includes(busy), busy));
      assert.equal(await evaluate(main, () => document.body.innerText.includes("database is locked")), false);
      assert.equal(await row.getByRole("radiogroup").getAttribute("aria-label"), "Not rated");
    } finally {
      await other.end();
    }
    assert.deepEqual(answers, [busy, busy, busy]);
    assert.equal(await query(file, `SELECT rating || ' ' || favorite || ' ' || play_count FROM songs WHERE id = ${song}`), "0 0 1");
    assert.equal(await query(file, "SELECT count(*) FROM playlists WHERE name = 'Held up'"), "0");
  });
});

describe("a damaged library", () => {
  let dirs;

  before(async () => {
    dirs = await makeDirs();
    await mkdir(dirs.appData, { recursive: true });
    await writeFile(path.join(dirs.appData, "library.db"), randomBytes(64 * 1024));
  });

  after(async () => {
    await dirs?.cleanup();
  });

  test("is refused with exit 101 and a message that names its log and the log's index", async () => {
    const refused = await runCli(dirs, "songs_count", {}).then(
      () => ({ code: 0 }),
      (err) => err,
    );
    assert.equal(refused.code, 101, refused.stdout);
    assert.ok(
      refused.stderr.includes(
        "move library.db together with library.db-wal and library.db-shm out of the folder " + `${dirs.appData};`,
      ),
      refused.stderr,
    );
  });
});
