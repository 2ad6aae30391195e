// The desktop program end to end: page serving, the command bridge, events to both windows,
// the mini player, local files, the tray, the single-instance guard, persistent storage, the library
// file after a clean exit and a start-up that cannot open the library.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { copyFile, mkdir, readdir, readFile, rename, writeFile } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import {
  call, collect, collected, evaluate, launch, makeDirs, runCli, runToEnd, start, startDisplay, waitFor,
  waitForCollected,
} from "./lib/app.mjs";
import { writeToneWav } from "./lib/fixtures.mjs";
import { playlistsInLibraryFileAlone } from "./lib/library.mjs";
import { fakeXdgOpen } from "./lib/stand_ins.mjs";

const run = promisify(execFile);

function xhr(page, url, range) {
  return evaluate(
    page,
    ([url, range]) =>
      new Promise((resolve) => {
        const x = new XMLHttpRequest();
        x.open("GET", url);
        if (range) x.setRequestHeader("Range", range);
        x.responseType = "arraybuffer";
        x.onload = () =>
          resolve({
            status: x.status,
            bytes: Array.from(new Uint8Array(x.response)),
            contentRange: x.getResponseHeader("Content-Range"),
          });
        x.onerror = () => resolve({ status: "error" });
        x.send();
      }),
    [url, range],
  );
}

/**
 * Another program reading the library: a sqlite3 shell in a read transaction that has read, until
 * end() closes it (its close, the last one, folds the log).
 */
async function openReader(file) {
  const shell = spawn("sqlite3", [file], { stdio: ["pipe", "pipe", "pipe"] });
  let out = "";
  shell.stdout.on("data", (d) => (out += d));
  shell.stdin.write("BEGIN; SELECT 'read ' || count(*) FROM playlists;\n");
  await waitFor("the reader's read", () => /^read \d+$/m.test(out));
  const ended = new Promise((r) => shell.on("exit", r));
  return {
    async end() {
      shell.stdin.end("COMMIT;\n.quit\n");
      await ended;
    },
  };
}

/** The one window of the program narrower than the main window: a message box. */
function findBox(program) {
  return waitFor("the message box", async () => {
    if (!program.running) throw new Error(`the program ended without a message box:\n${program.stderr}`);
    for (const id of await program.visibleWindowIds()) {
      const geometry = await program.windowGeometry(id).catch(() => null);
      if (geometry && geometry.width < 900) return { id, ...geometry };
    }
    return null;
  });
}

/** The message box's text, copied as a user copies it: a click into the text, select all, copy. */
function copyBoxText(program, box, expected) {
  return waitFor("the message box's text", async () => {
    const [x, y] = [Math.floor(box.width / 2), Math.floor(box.height / 3)];
    await program.xdotool("mousemove", "--window", box.id, String(x), String(y), "click", "1");
    await program.xdotool("key", "ctrl+a", "ctrl+c");
    const copied = await program.clipboardText();
    return copied.includes(expected) ? copied : null;
  });
}

/** Dismisses the message box from the keyboard and waits for the program's end. */
function dismissBox(program, box) {
  return waitFor("the message box to be dismissed", async () => {
    if (!program.running) return true;
    await program.xdotool("windowfocus", "--sync", box.id).catch(() => {});
    await program.xdotool("key", "Escape").catch(() => {});
    return (await program.exitWithin(5_000)) !== "still running";
  });
}

/** Whether a window of the program 900 pixels wide or wider (the main window) is on screen. */
async function mainWindowShown(program) {
  for (const id of await program.visibleWindowIds()) {
    const geometry = await program.windowGeometry(id).catch(() => null);
    if (geometry && geometry.width >= 900) return true;
  }
  return false;
}

/**
 * Two libraries made by the program, 40 songs each; the second's log, with ratings not folded (as
 * left by a program that did not end cleanly), is copied beside the first, closed cleanly.
 */
async function libraryWithForeignLog() {
  const [own, other] = [await makeDirs(), await makeDirs()];
  for (const dirs of [own, other]) await runCli(dirs, "playlists", {});
  const files = [own, other].map((dirs) => path.join(dirs.appData, "library.db"));
  await run("python3", ["-c", `
import os, shutil, sqlite3, sys
own, other = sys.argv[1:3]
for name, file in (("own", own), ("other", other)):
    c = sqlite3.connect(file, isolation_level=None)
    for i in range(40):
        c.execute("INSERT INTO songs (path, title, artist, date_added) VALUES (?, ?, ?, 0)",
                  (f"/music/{name}/{i}.mp3", f"{name} {i}", name))
    c.close()
c = sqlite3.connect(other, isolation_level=None)
c.execute("PRAGMA wal_autocheckpoint = 0")
c.execute("UPDATE songs SET rating = 5 WHERE id % 2 = 0")
shutil.copy(other + "-wal", own + "-wal")
os._exit(0)
`, ...files]);
  await other.cleanup();
  return own;
}

// What the program says of a library beside a log written for another file: the error, and the
// next step, which leaves the sound library.db where it is.
const foreignLogText = "The library's log (its -wal file) was not written for the library file beside it";
const foreignLog = foreignLogText.replace(/[()]/g, "\\$&");
const foreignLogStep = (folder) =>
  "library.db itself is sound, and both files have been kept as they are: library.db-wal holds changes made to " +
  "another file (a later library.db, as when it was put back from a backup while that log was still beside it, " +
  "or another library). Put back the library.db they were written for to open the library with those changes. " +
  "Or, to open library.db as it is, without the changes in library.db-wal, move library.db-wal and library.db-shm " +
  `together out of the folder ${folder} and keep them: they are the only copy of those changes.`;

// The main window is the program's only window of 900 pixels or wider.
function waitForMainWindow(app, state) {
  return waitFor(`the main window to be ${state}`, async () => (await app.windowState(900)) === state);
}

/**
 * Sends `e2e-after` from `from` to every window and waits until `page` hears it: whatever the
 * windows were sent before it has arrived by then.
 */
async function roundTrip(from, page) {
  await collect(page, "e2e-after");
  await evaluate(from, () => window.__zunavoShell.emit("e2e-after", null));
  await waitForCollected(page, "e2e-after");
}

describe("the program with a tray host", () => {
  let display, dirs, app, main, wav, opener;

  before(async () => {
    display = await startDisplay();
    await display.startTray();
    dirs = await makeDirs();
    // The artwork folder is granted to the page at start; a file placed there is loadable.
    const artwork = path.join(dirs.appData, "artwork");
    await mkdir(artwork, { recursive: true });
    wav = { path: path.join(artwork, "tone é 1.wav") };
    wav.bytes = await writeToneWav(wav.path);
    opener = await fakeXdgOpen(dirs);
    app = await launch(display.display, dirs, { env: opener.env });
    main = await app.page("main");
  });

  after(async () => {
    await app?.stop();
    await display?.stop();
    await dirs?.cleanup();
  });

  test("the page comes from the embedded files into a 1280x820 main window", async () => {
    const info = await evaluate(main, () => ({
      title: document.title,
      scripts: [...document.scripts].map((s) => s.src),
      size: [window.innerWidth, window.innerHeight],
      label: window.__zunavoShell.windowLabel(),
      platform: window.__zunavoShell.platform(),
    }));
    assert.equal(info.title, "Zunavo");
    assert.deepEqual(info.scripts.slice(0, 2), ["zunavo://app/frame.js", "zunavo://app/qwebchannel.js"]);
    assert.match(info.scripts[2], /^zunavo:\/\/app\/assets\/index-[\w-]+\.js$/);
    assert.deepEqual(info.size, [1280, 820]);
    assert.equal(info.label, "main");
    assert.equal(info.platform, "linux");
    assert.doesNotMatch(app.stderr, /^tray: /m);
    await app.screenshot(main, "main-window");
  });

  test("commands answer through the bridge", async () => {
    const info = await call(main, "app_info");
    assert.equal(JSON.stringify(info), '{"ok":true,"value":{"name":"Zunavo","version":"0.1.0"}}');

    const refusals = [
      ["nope", {}, "Command nope not found"],
      ["app_info ", {}, "Command app_info  not found"],
      ["set_composer_fallback", { enabled: "yes" }, /^invalid args `enabled` for command `set_composer_fallback`/],
      ["now_playing", { title: "Song" }, /^invalid args `playing` for command `now_playing`/],
    ];
    for (const [command, args, expected] of refusals) {
      const answer = await call(main, command, args);
      assert.equal(answer.ok, false, command);
      if (expected instanceof RegExp) assert.match(answer.error, expected);
      else assert.equal(answer.error, expected);
    }

    // Many calls in flight each get their own answer.
    const answers = await evaluate(main, () =>
      Promise.all(
        Array.from({ length: 40 }, (_, i) =>
          window.__zunavoShell.invoke(i % 2 ? "app_info" : "nope").then(
            (v) => v.name,
            (e) => e,
          ),
        ),
      ),
    );
    answers.forEach((a, i) => assert.equal(a, i % 2 ? "Zunavo" : "Command nope not found"));

    const now = await call(main, "now_playing", { title: "Song & Friends", artist: "Band", playing: true });
    assert.deepEqual(now, { ok: true, value: null });
  });

  test("the mini player opens at 400x132, hears events with the main window, and closes", async () => {
    assert.deepEqual(await call(main, "toggle_mini_player"), { ok: true, value: null });
    const mini = await app.page("mini");
    const shape = await evaluate(mini, () => ({
      size: [window.innerWidth, window.innerHeight],
      label: window.__zunavoShell.windowLabel(),
    }));
    assert.deepEqual(shape, { size: [400, 132], label: "mini" });
    await app.screenshot(mini, "mini-player");

    // What the window manager is told: a fixed-size, undecorated mini player above the other
    // windows on every workspace; a resizable main window of at least 960x620 with a dark frame.
    const props = await app.windowProperties();
    const miniProps = props["400x132"];
    assert.ok(miniProps, Object.keys(props).join(", "));
    assert.match(miniProps, /_NET_WM_DESKTOP\(CARDINAL\) = 4294967295/);
    assert.match(miniProps, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_ABOVE/);
    assert.match(miniProps, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x1, 0x0,/);
    assert.match(miniProps, /minimum size: 400 by 132[\s\S]*maximum size: 400 by 132/);
    const mainProps = props["1280x820"];
    assert.ok(mainProps, Object.keys(props).join(", "));
    assert.match(mainProps, /minimum size: 960 by 620/);
    assert.match(mainProps, /_GTK_THEME_VARIANT\(UTF8_STRING\) = "dark"/);
    assert.doesNotMatch(mainProps, /maximum size/);
    assert.doesNotMatch(mainProps, /_NET_WM_STATE_ABOVE/);

    for (const page of [main, mini]) {
      await collect(page, "library-changed");
      await collect(page, "e2e-broadcast");
      await collect(page, "e2e-direct");
    }
    // A core event reaches both windows.
    assert.equal((await call(main, "set_composer_fallback", { enabled: false })).ok, true);
    for (const page of [main, mini]) assert.deepEqual(await waitForCollected(page, "library-changed"), [null]);

    // Page-to-page: to every window, sender included, or to one window by label. The names are
    // the test's own, so the player's own sync between the windows cannot mix in.
    await evaluate(main, () => window.__zunavoShell.emit("e2e-broadcast", { playing: true, title: "Ünï" }));
    for (const page of [main, mini])
      assert.deepEqual(await waitForCollected(page, "e2e-broadcast"), [{ playing: true, title: "Ünï" }]);
    await evaluate(mini, () => window.__zunavoShell.emitTo("main", "e2e-direct", { action: "next" }));
    assert.deepEqual(await waitForCollected(main, "e2e-direct"), [{ action: "next" }]);
    await roundTrip(mini, mini);
    assert.deepEqual(await collected(mini, "e2e-direct"), []);

    // The Close button destroys the window; the next toggle makes a new one, the one after
    // closes it again. The window can go before the click has been reported back: the page
    // closing under the click is the click's expected end, not a failure.
    await mini
      .getByRole("button", { name: "Close" })
      .click()
      .catch((err) => {
        if (!/closed/i.test(String(err?.message))) throw err;
      });
    await app.waitForNoPage("mini");
    assert.equal((await call(main, "toggle_mini_player")).ok, true);
    const again = await app.page("mini");
    assert.equal(await evaluate(again, () => window.__zunavoShell.windowLabel()), "mini");
    assert.equal((await call(main, "toggle_mini_player")).ok, true);
    await app.waitForNoPage("mini");
    assert.equal(await app.windowState(900), "viewable");
  });

  test("granted local files load, with Range requests; anything else is refused", async () => {
    const url = await evaluate(main, (p) => window.__zunavoShell.assetUrl(p), wav.path);
    assert.ok(url.startsWith("zasset://localhost/"));
    assert.ok(url.endsWith("/tone%20%C3%A9%201.wav"), url);

    const part = await xhr(main, url, "bytes=100-199");
    assert.equal(part.status, 206);
    assert.deepEqual(part.bytes, [...wav.bytes.subarray(100, 200)]);
    assert.equal(part.contentRange, `bytes 100-199/${wav.bytes.length}`);
    const whole = await xhr(main, url);
    assert.equal(whole.status, 200);
    assert.equal(whole.bytes.length, wav.bytes.length);

    // A part of a granted file is a resource of its own, Range requests counted within it.
    const run = await xhr(main, `${url}?part=100-300`);
    assert.equal(run.status, 200);
    assert.deepEqual(run.bytes, [...wav.bytes.subarray(100, 300)]);
    const within = await xhr(main, `${url}?part=100-300`, "bytes=50-99");
    assert.equal(within.status, 206);
    assert.deepEqual(within.bytes, [...wav.bytes.subarray(150, 200)]);
    assert.equal(within.contentRange, "bytes 50-99/200");

    const duration = await evaluate(
      main,
      (url) =>
        new Promise((resolve) => {
          const audio = new Audio(url);
          audio.onloadedmetadata = () => resolve(audio.duration);
          audio.onerror = () => resolve(-1);
        }),
      url,
    );
    assert.ok(Math.abs(duration - 1) < 0.01, `duration ${duration}`);

    const artworkUrl = url.slice(0, url.lastIndexOf("/"));
    const refused = [
      "zasset://localhost/etc/hostname",
      `${artworkUrl}/../library.db`,
      `${artworkUrl}/%2E%2E/library.db`,
      `${artworkUrl}%2F..%2Flibrary.db`,
      `${artworkUrl}`,
      `${artworkUrl}/missing.wav`,
      `${artworkUrl}2/x.wav`,
      "zasset://otherhost" + url.slice("zasset://localhost".length),
      `${url}?part=0-${wav.bytes.length + 1}`,
      `${url}?part=300-100`,
      `${url}?part=100-300&part=0-10`,
      `${artworkUrl}/missing.wav?part=0-10`,
      "zunavo://app/../../etc/hostname",
      "zunavo://app/assets/",
    ];
    for (const bad of refused) {
      const answer = await xhr(main, bad);
      assert.equal(answer.status, "error", `${bad} answered ${answer.status}`);
    }
  });

  test("native open and save dialogs answer the page with paths, or null when cancelled", async () => {
    const folder = path.join(dirs.root, "picks");
    await mkdir(folder);
    for (const name of ["a.mp3", "b.flac", "notes.txt"]) await writeFile(path.join(folder, name), "x");
    const ask = (kind, options) =>
      evaluate(
        main,
        ([kind, options]) => {
          window.__e2eDialog = null;
          window.__zunavoShell[kind](options).then((answer) => (window.__e2eDialog = { answer }));
        },
        [kind, options],
      );
    const answer = async () => (await waitFor("the dialog's answer", () => evaluate(main, () => window.__e2eDialog))).answer;
    const audio = [{ name: "Audio", extensions: ["mp3", "flac"] }];
    const cases = [
      // The page's folder is not one the user gave: the name is typed with its folder. Each later
      // dialog starts in the folder of the one before.
      ["openDialog", { title: "Pick one", defaultPath: folder, filters: audio }, { text: path.join(folder, "a.mp3") }, path.join(folder, "a.mp3")],
      [
        "openDialog",
        { title: "Pick many", multiple: true, filters: audio },
        // Typed names stay ASCII: xdotool's typing of other letters under Xvfb is unreliable.
        { text: '"a.mp3" "b.flac"' },
        [path.join(folder, "a.mp3"), path.join(folder, "b.flac")],
      ],
      // A name beyond ASCII comes back intact.
      ["saveDialog", { title: "Save cover", defaultPath: "Tapé cover.png" }, {}, path.join(folder, "Tapé cover.png")],
      ["openDialog", { title: "Never mind", defaultPath: folder }, { key: "Escape" }, null],
      ["saveDialog", { title: "Not saving", defaultPath: folder }, { key: "Escape" }, null],
    ];
    for (const [kind, options, keys, expected] of cases) {
      await ask(kind, options);
      await app.answerDialog(options.title, keys);
      assert.deepEqual(await answer(), expected, options.title);
    }
  });

  test("the page stays on its own origin; clicked web and mail links open with the desktop's handler", async () => {
    const pageUrl = main.url();
    await evaluate(main, () => {
      window.__e2eMarker = "same page";
      for (const [i, [id, href, target]] of [
        ["web", "https://example.com/a?b=1#c", ""],
        ["mail", "mailto:someone@example.com", "_blank"],
        ["ftp", "ftp://example.com/file", ""],
        ["file", "file:///etc/hostname", ""],
        ["last", "https://example.com/last", ""],
      ].entries()) {
        const a = document.createElement("a");
        a.id = `e2e-link-${id}`;
        a.href = href;
        a.target = target;
        a.textContent = id;
        a.style.cssText = `position:fixed;left:0;top:${i * 30}px;z-index:99999`;
        document.body.append(a);
      }
    });
    // Real mouse clicks; a refused navigation would leave a locator click waiting for it.
    const click = async (id) => {
      const box = await evaluate(main, (id) => {
        const r = document.getElementById(`e2e-link-${id}`).getBoundingClientRect();
        return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
      }, id);
      await main.mouse.click(box.x, box.y);
    };
    for (const id of ["web", "mail", "ftp", "file"]) await click(id);
    // A last link after all the others: once it has opened, any of those would have too.
    await click("last");
    const opened = await opener.openedUpTo("https://example.com/last");
    // Only web and mail addresses leave the page, each once (each handler is a process of its
    // own, so they may finish in any order); the page itself never moves.
    assert.deepEqual(opened.sort(), [
      "https://example.com/a?b=1#c",
      "https://example.com/last",
      "mailto:someone@example.com",
    ]);
    assert.equal(main.url(), pageUrl);
    assert.equal(await evaluate(main, () => window.__e2eMarker), "same page");
    await evaluate(main, () => document.querySelectorAll("[id^=e2e-link-]").forEach((a) => a.remove()));
  });

  test("a right click shows the edit menu in text fields and no menu elsewhere", async () => {
    await evaluate(main, () => {
      const input = document.createElement("input");
      input.id = "e2e-input";
      input.style.cssText = "position:fixed;left:0;top:0;z-index:99999;width:200px;height:24px";
      const text = document.createElement("p");
      text.id = "e2e-text";
      text.textContent = "plain text";
      text.style.cssText = "position:fixed;left:0;top:60px;margin:0;z-index:99999";
      document.body.append(input, text);
    });
    const before = new Set(await app.visibleWindowIds());
    const opened = async () => (await app.visibleWindowIds()).filter((id) => !before.has(id));
    // Plain text first, then the field: the one menu that opens is the field's, at its height
    // (a menu from the text would stand 56 px lower, and would have taken the second click).
    await main.mouse.click(10, 66, { button: "right" });
    await main.mouse.click(10, 10, { button: "right" });
    const [menu] = await waitFor("the edit menu", async () => {
      const ids = await opened();
      return ids.length > 0 ? ids : null;
    });
    assert.deepEqual(await opened(), [menu]);
    const windows = await Promise.all([...before].map((id) => app.windowGeometry(id)));
    const page = windows.find((w) => w.width === 1280 && w.height === 820);
    const at = await app.windowGeometry(menu);
    assert.ok(Math.abs(at.y - (page.y + 10)) < 28, `menu at ${JSON.stringify(at)}, page at ${JSON.stringify(page)}`);
    await app.xdotool("key", "Escape");
    await waitFor("the edit menu to close", async () => (await opened()).length === 0);
    await evaluate(main, () => document.querySelectorAll("#e2e-input, #e2e-text").forEach((e) => e.remove()));
  });

  test("closing the main window hides it; a second launch exits 0 and shows it again", async () => {
    await evaluate(main, () => {
      window.__e2eMarker = "kept";
    });
    await app.requestClose(900);
    await waitForMainWindow(app, "hidden");
    // The program still answers after the close was handled: it hid the window, it did not quit.
    assert.equal((await call(main, "app_info")).ok, true);
    assert.equal(app.running, true);

    // The running instance owns the folders: a second launch must not touch them.
    const playback = path.join(dirs.cache, "com.orvik.zunavo", "playback");
    await writeFile(path.join(playback, "marker"), "x");
    const before = (await readdir(playback)).sort();
    assert.ok(before.includes("marker"));
    const second = await runToEnd(display.display, dirs);
    assert.equal(second.code, 0, second.output);
    assert.deepEqual((await readdir(playback)).sort(), before);
    await waitForMainWindow(app, "viewable");
    assert.equal(app.running, true);
    // The same page, its state intact.
    assert.equal(await evaluate(main, () => window.__e2eMarker), "kept");
  });

  test("the tray: left click shows the main window, the menu steers the player, mini player and quit", async () => {
    await call(main, "now_playing", { title: "Song", artist: "Band", playing: true });
    assert.equal((await call(main, "toggle_mini_player")).ok, true);
    const mini = await app.page("mini");
    for (const page of [main, mini]) await collect(page, "player-command");

    await app.requestClose(900);
    await waitForMainWindow(app, "hidden");
    await app.clickTrayIcon(1);
    await waitForMainWindow(app, "viewable");

    // Keyboard through the menu: the disabled now-playing line is skipped, so Down lands on
    // Play/Pause, then Next, Previous, Show Zunavo, Mini Player; Up wraps to Quit Zunavo.
    await app.pickTrayMenu("Down", "Down");
    await app.pickTrayMenu("Down");
    assert.deepEqual(await waitForCollected(main, "player-command", 2), [{ action: "next" }, { action: "toggle" }]);
    await roundTrip(main, mini);
    assert.deepEqual(await collected(mini, "player-command"), []);

    await app.pickTrayMenu("Down", "Down", "Down", "Down", "Down");
    await app.waitForNoPage("mini");
    await app.pickTrayMenu("Down", "Down", "Down", "Down", "Down");
    await app.page("mini");

    await app.detach();
    await app.pickTrayMenu("Up");
    const ended = await app.exitWithin();
    assert.deepEqual(ended, { code: 0, signal: null });

    app = await launch(display.display, dirs, { env: opener.env });
    main = await app.page("main");
  });

  test("local storage written by the page survives a restart", async () => {
    const token = `t-${Date.now()}`;
    await evaluate(main, (t) => localStorage.setItem("zunavo.e2e", t), token);
    const ended = await app.stop();
    assert.deepEqual(ended, { code: 0, signal: null });

    app = await launch(display.display, dirs, { env: opener.env });
    main = await app.page("main");
    assert.equal(await evaluate(main, () => localStorage.getItem("zunavo.e2e")), token);
  });
});

describe("the program without a tray host", () => {
  let display, dirs, app;

  before(async () => {
    display = await startDisplay();
    dirs = await makeDirs();
  });

  after(async () => {
    await app?.stop();
    await display?.stop();
    await dirs?.cleanup();
  });

  test("a library database that cannot be opened is told in a message box, then start-up ends with 101", async () => {
    const broken = await makeDirs();
    let program = null;
    try {
      await mkdir(broken.appData, { recursive: true });
      const file = path.join(broken.appData, "library.db");
      const bytes = randomBytes(64 * 1024);
      await writeFile(file, bytes);
      program = start(display.display, broken);
      const reason = await waitFor("the reason on standard error", () => {
        const said = program.stderr.match(/^Failed to setup app: error encountered during setup hook: (\S.*)$/m);
        if (!said && !program.running) throw new Error(`the program ended without saying why:\n${program.stderr}`);
        return said?.[1];
      });
      // The box is the program's one small window (the main window, shown while the page
      // loads, is at least 960 pixels wide).
      const box = await findBox(program);
      const text = await copyBoxText(program, box, reason);
      assert.ok(text.includes(file), text);

      await dismissBox(program, box);
      assert.deepEqual(await program.exitWithin(), { code: 101, signal: null }, program.stderr);
      assert.ok((await readFile(file)).equals(bytes), "library.db was changed");
    } finally {
      await program?.stop();
      await broken.cleanup();
    }
  });

  test("quitting beside another program's open read hides the window at once and ends; a launch then opens a window", async () => {
    const own = await makeDirs();
    let program = null;
    let next = null;
    let reader = null;
    try {
      program = await launch(display.display, own);
      const main = await program.page("main");
      assert.equal((await call(main, "new_playlist", { name: "Kept", kind: "normal" })).ok, true);
      reader = await openReader(path.join(own.appData, "library.db"));
      program.proc.kill("SIGTERM");
      // Well inside the 15 seconds an exit used to wait for the reader.
      const bound = { timeout: 10_000 };
      await waitFor("the main window to go", async () => !(await mainWindowShown(program)), bound);
      // A launch now is a program of its own, with its own window.
      next = await launch(display.display, own);
      await next.page("main");
      assert.deepEqual(await program.exitWithin(10_000), { code: 0, signal: null }, program.stderr);
      await reader.end();
      reader = null;
      assert.deepEqual(await next.stop(), { code: 0, signal: null });
      assert.ok((await playlistsInLibraryFileAlone(own)).includes("Kept"));
    } finally {
      await reader?.end();
      await next?.stop();
      await program?.stop();
      await own.cleanup();
    }
  });

  test("a library read through another library's log is told as such in a message box; a second launch brings the box forward", async () => {
    const own = await libraryWithForeignLog();
    let program = null;
    try {
      const file = path.join(own.appData, "library.db");
      const [bytes, log] = [await readFile(file), await readFile(`${file}-wal`)];
      assert.ok(log.length > 0);
      // The headless runner refuses it too, and leaves both files as they were.
      const cli = await runCli(own, "playlists", {}).then(
        () => ({ code: 0 }),
        (err) => err,
      );
      assert.equal(cli.code, 101, cli.stdout);
      assert.match(cli.stderr, new RegExp(`^Failed to setup app: error encountered during setup hook: ${foreignLog}$`, "m"));

      program = start(display.display, own);
      const box = await findBox(program);
      assert.equal(await mainWindowShown(program), false);
      // A second launch while the box is up hands over to this program and ends.
      const second = await runToEnd(display.display, own);
      assert.equal(second.code, 0, second.output);
      // The box's text, copied as a user copies it (by then the program has taken the second
      // launch in): the error, what to do next, and no main window.
      const text = await copyBoxText(program, box, foreignLogText);
      assert.ok(text.includes(foreignLogStep(own.appData)), text);
      assert.doesNotMatch(text, /damaged/);
      assert.ok(text.includes(file), text);
      assert.equal(await mainWindowShown(program), false);

      await dismissBox(program, box);
      assert.deepEqual(await program.exitWithin(), { code: 101, signal: null }, program.stderr);
      assert.ok((await readFile(file)).equals(bytes), "library.db was changed");
      assert.ok((await readFile(`${file}-wal`)).equals(log), "the log was changed");
    } finally {
      await program?.stop();
      await own.cleanup();
    }
  });

  test("a library.db put back from a backup beside the killed run's log is refused with both files as they were", async () => {
    const own = await makeDirs();
    let program = null;
    try {
      const file = path.join(own.appData, "library.db");
      const backup = path.join(own.root, "backup.db");
      // A run that ends cleanly leaves library.db alone, which the user backs up.
      program = await launch(display.display, own);
      let main = await program.page("main");
      assert.equal((await call(main, "new_playlist", { name: "In the backup", kind: "normal" })).ok, true);
      assert.deepEqual(await program.stop(), { code: 0, signal: null });
      await copyFile(file, backup);
      // A later run changes the library and ends cleanly: library.db holds other bytes than
      // the backup from then on (a backup of the very bytes the log was written for is a copy
      // of that file, and opens with the log).
      program = await launch(display.display, own);
      main = await program.page("main");
      assert.equal((await call(main, "new_playlist", { name: "Since the backup", kind: "normal" })).ok, true);
      assert.deepEqual(await program.stop(), { code: 0, signal: null });
      // The run after it is killed with a change in its log only.
      program = await launch(display.display, own);
      main = await program.page("main");
      assert.equal((await call(main, "new_playlist", { name: "After the backup", kind: "normal" })).ok, true);
      await program.detach();
      program.proc.kill("SIGKILL");
      assert.deepEqual(await program.exitWithin(), { code: null, signal: "SIGKILL" });
      program = null;
      const log = await readFile(`${file}-wal`);
      assert.ok(log.length > 0, "the killed run left no log");
      // The backup is put back while that log is still beside it.
      await copyFile(backup, file);
      const bytes = await readFile(file);

      const cli = await runCli(own, "playlists", {}).then(
        () => ({ code: 0 }),
        (err) => err,
      );
      assert.equal(cli.code, 101, cli.stdout);
      assert.match(cli.stderr, new RegExp(`^Failed to setup app: error encountered during setup hook: ${foreignLog}$`, "m"));
      assert.ok(cli.stderr.includes(foreignLogStep(own.appData)), cli.stderr);

      program = start(display.display, own);
      const box = await findBox(program);
      const text = await copyBoxText(program, box, foreignLogText);
      assert.ok(text.includes(foreignLogStep(own.appData)), text);
      assert.equal(await mainWindowShown(program), false);
      await dismissBox(program, box);
      assert.deepEqual(await program.exitWithin(), { code: 101, signal: null }, program.stderr);
      program = null;
      assert.ok((await readFile(file)).equals(bytes), "library.db was changed");
      assert.ok((await readFile(`${file}-wal`)).equals(log), "the log was changed");

      // The step the message gives: with the log and its index moved aside, the library opens as
      // the backup was.
      await rename(`${file}-wal`, path.join(own.root, "kept-wal"));
      await rename(`${file}-shm`, path.join(own.root, "kept-shm"));
      const { stdout } = await runCli(own, "playlists", {});
      const names = JSON.parse(stdout.split("\n")[0]).value.map((p) => p.name);
      assert.ok(names.includes("In the backup"), stdout);
      assert.ok(!names.includes("Since the backup"), stdout);
      assert.ok(!names.includes("After the backup"), stdout);
    } finally {
      await program?.stop();
      await own.cleanup();
    }
  });

  // A clean exit folds the database's log into library.db: a copy of that file alone (as a
  // user backs it up) has a playlist made just before the end.
  for (const [way, end] of [
    ["SIGTERM", (program) => program.stop()],
    ["closing the main window", async (program) => {
      await program.requestClose(900);
      return program.exitWithin();
    }],
  ]) {
    test(`after ${way}, library.db alone holds a playlist made just before`, async () => {
      const own = await makeDirs();
      let program = null;
      try {
        program = await launch(display.display, own);
        const main = await program.page("main");
        const name = `Made before ${way}`;
        assert.equal((await call(main, "new_playlist", { name, kind: "normal" })).ok, true);
        assert.deepEqual(await end(program), { code: 0, signal: null });
        assert.ok((await playlistsInLibraryFileAlone(own)).includes(name));
      } finally {
        await program?.stop();
        await own.cleanup();
      }
    });
  }

  // The display going away ends the program from inside Qt (exit code 1); its end folds the
  // log all the same.
  test("after the display goes away, library.db alone holds a playlist made just before", async () => {
    const own = await makeDirs();
    let ownDisplay = await startDisplay();
    let program = null;
    try {
      program = await launch(ownDisplay.display, own);
      const main = await program.page("main");
      assert.equal((await call(main, "new_playlist", { name: "Before the display went", kind: "normal" })).ok, true);
      await program.detach();
      await ownDisplay.stop();
      ownDisplay = null;
      assert.deepEqual(await program.exitWithin(), { code: 1, signal: null }, program.stderr);
      assert.ok((await playlistsInLibraryFileAlone(own)).includes("Before the display went"));
    } finally {
      await program?.stop();
      await ownDisplay?.stop();
      await own.cleanup();
    }
  });

  test("reports the tray on standard error, and closing the main window quits", async () => {
    app = await launch(display.display, dirs);
    await app.page("main");
    // The tray is set up with the background work, once the page has had its first answer.
    await waitFor("the tray's report", () => /^tray: \S.*$/m.test(app.stderr));
    await app.requestClose(900);
    const ended = await app.exitWithin();
    assert.deepEqual(ended, { code: 0, signal: null });
  });
});
