// The open window follows exactly what another program (the headless runner) changed: runs that
// write nothing send it no change, a library set up elsewhere replaces the welcome screen, and
// the end of a stream of changes (a large import) shows soon after it.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { copyFile, mkdir } from "node:fs/promises";
import path from "node:path";
import { call, collect, collected, evaluate, launch, makeDirs, runCli, sleep, startDisplay, waitFor, waitForCollected } from "./lib/app.mjs";
import { writeToneMp3, writeToneWav } from "./lib/fixtures.mjs";

/** How long a change made by the runner may take to show at all. */
const FOLLOW_MS = 10_000;
/** How soon after its end the last change of a stream must show. */
const STREAM_END_MS = 2_000;

const shown = (main, text) => evaluate(main, (text) => document.body.innerText.includes(text), text);
/** Whether the window's text shows `n` songs, as the page writes the number. */
const showsSongs = (main, n) =>
  evaluate(main, (n) => document.body.innerText.includes(`${n.toLocaleString()} song${n === 1 ? "" : "s"}`), n);
const changesHeard = async (main) => (await collected(main, "library-changed"))?.length ?? 0;

describe("runs of the runner beside the window", () => {
  let display, dirs, app, main;

  before(async () => {
    display = await startDisplay();
    dirs = await makeDirs();
    const music = path.join(dirs.root, "Music");
    await mkdir(music);
    await writeToneMp3(path.join(music, "01 First.mp3"), { seconds: 1, tags: { title: "First", album: "Home" } });
    await runCli(dirs, "set_music_folder", { path: music }, { wait: "scan-finished" });
    app = await launch(display.display, dirs);
    main = await app.page("main");
    await main.getByRole("navigation", { name: "Library" }).waitFor();
    await waitFor("the start-up scan's end", async () => (await call(main, "get_settings")).value?.scanning === false);
  });

  after(async () => {
    await app?.stop();
    await display?.stop();
    await dirs?.cleanup();
  });

  test("that write nothing, or fail, send the window no change", async () => {
    await collect(main, "library-changed");
    // Runs that read, and runs refused, for three seconds: the window looks at the library
    // about every second, so any of them that looked like a change would be told meanwhile.
    const until = Date.now() + 3_000;
    let runs = 0;
    while (Date.now() < until) {
      await runCli(dirs, "songs_count", {});
      await runCli(dirs, "albums", { sort: "name" });
      const refused = await runCli(dirs, "album", {}).then(
        () => null,
        (err) => err,
      );
      assert.notEqual(refused, null, "a call without its argument was answered");
      runs += 3;
    }
    // Then one run that writes: its change is told, and is the only one heard.
    await runCli(dirs, "new_playlist", { name: "Made Elsewhere", kind: "normal", rules: null });
    await waitFor("the playlist in the sidebar", () => shown(main, "Made Elsewhere"), { timeout: FOLLOW_MS });
    assert.equal(await changesHeard(main), 1, `changes heard over ${runs} runs that wrote nothing and one that wrote`);
  });

  test("a song rated and favourited in the window, then changed by the runner, shows the runner's stars and heart", async () => {
    const library = main.getByRole("navigation", { name: "Library" });
    const row = () => main.getByRole("row").filter({ hasText: "First" });
    const marks = () =>
      evaluate(main, () => {
        const row = [...document.querySelectorAll('[role="row"]')].find((r) => r.textContent.includes("First"));
        const stars = row?.querySelector('[role="radiogroup"]')?.getAttribute("aria-label");
        const heart = row?.querySelector('button[aria-label$="favourites"]')?.getAttribute("aria-label");
        return `${stars} / ${heart}`;
      });
    await library.getByRole("button", { name: "Songs", exact: true }).click();
    await row().getByRole("radio", { name: "4 stars" }).click();
    await row().getByRole("button", { name: "Add to favourites" }).click();
    await waitFor("the window's marks", async () => (await marks()) === "4 stars / Remove from favourites");
    const [id] = (await call(main, "list_song_ids", { sort: "title", desc: false })).value;
    await collect(main, "library-changed");
    await runCli(dirs, "rate_song", { songId: id, stars: 1 });
    await runCli(dirs, "favorite_toggle", { songId: id });
    await waitForCollected(main, "library-changed", 1, FOLLOW_MS);
    // Left and come back to, as the user would.
    await library.getByRole("button", { name: "Albums", exact: true }).click();
    await library.getByRole("button", { name: "Songs", exact: true }).click();
    await waitFor("the runner's marks in Songs", async () => (await marks()) === "1 star / Add to favourites", { timeout: FOLLOW_MS }).catch(
      async (err) => {
        err.message += `; the row shows ${await marks()}`;
        throw err;
      },
    );
  });

  test("the last of a stream of changes shows within two seconds of the stream's end", async (t) => {
    await collect(main, "library-changed");
    // Another program makes playlists, one every 100 ms, until the window has been told of
    // the stream once more; its last playlist then comes right after a telling, where a window
    // that tells a stream only every few seconds would wait for the next one.
    const other = spawn("sqlite3", [path.join(dirs.appData, "library.db")], { stdio: ["pipe", "ignore", "inherit"] });
    const exited = new Promise((r) => other.on("exit", r));
    const make = (name) => other.stdin.write(`INSERT INTO playlists (name, kind, created_at) VALUES ('${name}', 'normal', 0);\n`);
    other.stdin.write(".timeout 15000\n");
    let made = 0;
    try {
      while ((await changesHeard(main)) < 2) {
        made += 1;
        assert.ok(made < 600, "the window heard no change of the stream");
        make(`Stream ${made}`);
        // The pace of the other program's writes is what is tested (a stream in real time),
        // not a wait for something to happen.
        await sleep(100);
      }
      make("Stream Last");
    } finally {
      other.stdin.end(".quit\n");
      await exited;
    }
    const ended = Date.now();
    await waitFor("the stream's last playlist in the sidebar", () => shown(main, "Stream Last"), { timeout: FOLLOW_MS, interval: 50 });
    const took = Date.now() - ended;
    t.diagnostic(`the stream's last change showed ${took} ms after its end`);
    assert.ok(took <= STREAM_END_MS, `the stream's last change showed ${took} ms after its end`);
  });

  test("another program's change shows soon while the window keeps writing", async (t) => {
    // The window rates a song again and again, as a user clicking stars or the loudness
    // measuring would write, while another program makes one playlist.
    const songs = await call(main, "list_song_ids", { sort: "title", desc: false });
    const song = songs.value[0];
    let writing = true;
    let writes = 0;
    const writer = (async () => {
      while (writing) {
        const rated = await call(main, "rate_song", { songId: song, stars: 1 + (writes % 5) });
        assert.equal(rated.ok, true, JSON.stringify(rated));
        writes += 1;
      }
    })();
    try {
      // The window's writes under way first, so that its refresher is busy with them.
      await waitFor("the window's writes", () => writes >= 20);
      await runCli(dirs, "new_playlist", { name: "Made While Busy", kind: "normal", rules: null });
      const ended = Date.now();
      await waitFor("the playlist in the sidebar", () => shown(main, "Made While Busy"), { timeout: FOLLOW_MS, interval: 50 });
      const took = Date.now() - ended;
      t.diagnostic(`another program's change showed ${took} ms after it, beside ${writes} writes of the window`);
      assert.ok(took <= STREAM_END_MS, `another program's change showed ${took} ms after it`);
    } finally {
      writing = false;
      await writer;
    }
  });
});

describe("a slow writer beside an idle window", () => {
  let display, dirs, app, main;

  before(async () => {
    display = await startDisplay();
    dirs = await makeDirs();
    const music = path.join(dirs.root, "Music");
    await mkdir(music);
    await writeToneMp3(path.join(music, "01 First.mp3"), { seconds: 1, tags: { title: "First", album: "Home" } });
    await runCli(dirs, "set_music_folder", { path: music }, { wait: "scan-finished" });
    app = await launch(display.display, dirs);
    main = await app.page("main");
    await main.getByRole("navigation", { name: "Library" }).waitFor();
    await waitFor("the start-up scan's end", async () => (await call(main, "get_settings")).value?.scanning === false);
  });

  after(async () => {
    await app?.stop();
    await display?.stop();
    await dirs?.cleanup();
  });

  test("is told at most every four seconds, its last change included", async (t) => {
    await collect(main, "library-changed");
    // Another program commits every 1.5 s for 20 s: its pauses are not the end of its changes.
    const other = spawn("sqlite3", [path.join(dirs.appData, "library.db")], { stdio: ["pipe", "ignore", "inherit"] });
    const exited = new Promise((r) => other.on("exit", r));
    other.stdin.write(".timeout 15000\n");
    const started = Date.now();
    let last = "";
    try {
      for (let i = 1; Date.now() - started < 20_000; i += 1) {
        last = `Slow ${i}`;
        other.stdin.write(`INSERT INTO playlists (name, kind, created_at) VALUES ('${last}', 'normal', 0);\n`);
        // The writer's pace is what is tested (commits in real time), not a wait for an event.
        await sleep(1_500);
      }
    } finally {
      other.stdin.end(".quit\n");
      await exited;
    }
    await waitFor("the slow writer's last playlist in the sidebar", () => shown(main, last), { timeout: FOLLOW_MS });
    const heard = await changesHeard(main);
    t.diagnostic(`${heard} changes heard, the last ${Date.now() - started} ms after the first commit`);
    assert.ok(heard <= 6, `${heard} changes heard for a writer committing every 1.5 s for 20 s`);
  });

});

describe("a library set up by the runner while the welcome screen shows", () => {
  let display, dirs, app, main;

  before(async () => {
    display = await startDisplay();
    dirs = await makeDirs();
    app = await launch(display.display, dirs);
    main = await app.page("main");
  });

  after(async () => {
    await app?.stop();
    await display?.stop();
    await dirs?.cleanup();
  });

  test("replaces the welcome screen", async () => {
    await main.getByRole("heading", { name: "Welcome to Zunavo" }).waitFor();
    const music = path.join(dirs.root, "Music");
    await mkdir(music);
    await writeToneMp3(path.join(music, "01 Elsewhere.mp3"), { seconds: 1, tags: { title: "Elsewhere", album: "Set Up Elsewhere" } });
    await runCli(dirs, "set_music_folder", { path: music }, { wait: "scan-finished" });
    await main.getByRole("navigation", { name: "Library" }).waitFor({ timeout: FOLLOW_MS });
    await waitFor("the album in the library", () => shown(main, "Set Up Elsewhere"), { timeout: FOLLOW_MS });
  });
});

describe("an import of 10,000 songs by the runner", () => {
  let display, dirs, app, main, bulk;
  const SONGS = 10_000;

  before(async () => {
    display = await startDisplay();
    dirs = await makeDirs();
    const music = path.join(dirs.root, "Music");
    await mkdir(music);
    await writeToneMp3(path.join(music, "01 First.mp3"), { seconds: 1, tags: { title: "First" } });
    // No watcher: the songs come in only through the runner's import.
    await runCli(dirs, "set_watch_enabled", { enabled: false });
    await runCli(dirs, "set_music_folder", { path: music }, { wait: "scan-finished" });
    bulk = path.join(dirs.root, "Bulk");
    await mkdir(bulk);
    const tone = path.join(dirs.root, "tone.wav");
    await writeToneWav(tone, { seconds: 0.1 });
    for (let i = 0; i < SONGS; i += 100)
      await Promise.all(Array.from({ length: 100 }, (_, j) => copyFile(tone, path.join(bulk, `${String(i + j).padStart(5, "0")}.wav`))));
    app = await launch(display.display, dirs);
    main = await app.page("main");
    await main.getByRole("navigation", { name: "Library" }).getByRole("button", { name: "Songs", exact: true }).click();
    await waitFor("the one song", () => showsSongs(main, 1));
  });

  after(async () => {
    await app?.stop();
    await display?.stop();
    await dirs?.cleanup();
  });

  test("shows whole within two seconds of its end", async (t) => {
    await runCli(dirs, "add_library_folders", { paths: [bulk] }, { wait: "scan-finished" });
    const ended = Date.now();
    await waitFor("the whole import in the songs view", () => showsSongs(main, SONGS + 1), { timeout: FOLLOW_MS, interval: 50 });
    const took = Date.now() - ended;
    t.diagnostic(`the import's end showed ${took} ms after it`);
    assert.ok(took <= STREAM_END_MS, `the import's end showed ${took} ms after it`);
  });
});
