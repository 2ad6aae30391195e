// The desktop program end to end: page serving, the command bridge, events to both windows,
// the mini player, local files, the tray, the single-instance guard and persistent storage.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdir, writeFile, readdir } from "node:fs/promises";
import path from "node:path";
import {
  call, collect, collected, evaluate, launch, makeDirs, runToEnd, sleep, startDisplay,
  waitForCollected,
} from "./lib/app.mjs";
import { writeToneWav } from "./lib/fixtures.mjs";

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

// The main window is the program's only window of 900 pixels or wider.
async function waitForMainWindow(app, state, timeout = 10000) {
  const end = Date.now() + timeout;
  while ((await app.windowState(900)) !== state) {
    if (Date.now() > end) throw new Error(`the main window never became ${state}`);
    await sleep(100);
  }
}

describe("the program with a tray host", () => {
  let display, dirs, app, main, wav;

  before(async () => {
    display = await startDisplay();
    await display.startTray();
    dirs = await makeDirs();
    // The artwork folder is granted to the page at start; a file placed there is loadable.
    const artwork = path.join(dirs.appData, "artwork");
    await mkdir(artwork, { recursive: true });
    wav = { path: path.join(artwork, "tone é 1.wav") };
    wav.bytes = await writeToneWav(wav.path);
    app = await launch(display.display, dirs);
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
      heading: document.querySelector("h1")?.textContent,
      scripts: [...document.scripts].map((s) => s.src),
      size: [window.innerWidth, window.innerHeight],
      label: window.__zunavoShell.windowLabel(),
      platform: window.__zunavoShell.platform(),
    }));
    assert.equal(info.title, "Zunavo");
    assert.equal(info.heading, "Zunavo");
    assert.equal(info.scripts[0], "zunavo://app/qwebchannel.js");
    assert.match(info.scripts[1], /^zunavo:\/\/app\/assets\/index-[\w-]+\.js$/);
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
      buttons: [...document.querySelectorAll("button")].map((b) => b.textContent),
    }));
    assert.deepEqual(shape, { size: [400, 132], label: "mini", buttons: ["Show", "Close"] });
    await app.screenshot(mini, "mini-player");

    for (const page of [main, mini]) {
      await collect(page, "library-changed");
      await collect(page, "player-state");
      await collect(page, "player-command");
    }
    // A core event reaches both windows.
    assert.equal((await call(main, "set_composer_fallback", { enabled: false })).ok, true);
    for (const page of [main, mini]) assert.deepEqual(await waitForCollected(page, "library-changed"), [null]);

    // Page-to-page: to every window, sender included, or to one window by label.
    await evaluate(main, () => window.__zunavoShell.emit("player-state", { playing: true, title: "Ünï" }));
    for (const page of [main, mini])
      assert.deepEqual(await waitForCollected(page, "player-state"), [{ playing: true, title: "Ünï" }]);
    await evaluate(mini, () => window.__zunavoShell.emitTo("main", "player-command", { action: "next" }));
    assert.deepEqual(await waitForCollected(main, "player-command"), [{ action: "next" }]);
    await sleep(300);
    assert.deepEqual(await collected(mini, "player-command"), []);

    // The Close button destroys the window; the next toggle makes a new one, the one after
    // closes it again.
    await mini.click("text=Close");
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
      "zunavo://app/../../etc/hostname",
      "zunavo://app/assets/",
    ];
    for (const bad of refused) {
      const answer = await xhr(main, bad);
      assert.equal(answer.status, "error", `${bad} answered ${answer.status}`);
    }
  });

  test("closing the main window hides it; a second launch exits 0 and shows it again", async () => {
    await app.requestClose(900);
    await waitForMainWindow(app, "hidden");
    await sleep(500);
    assert.equal(app.running, true);

    // The running instance owns the folders: a second launch must not touch them.
    const playback = path.join(dirs.cache, "com.orvik.zunavo", "playback");
    await writeFile(path.join(playback, "marker"), "x");
    const second = await runToEnd(display.display, dirs);
    assert.equal(second.code, 0, second.output);
    assert.deepEqual(await readdir(playback), ["marker"]);
    await waitForMainWindow(app, "viewable");
    assert.equal(app.running, true);
    // Same page, state intact: the earlier test's event collector is still there.
    assert.deepEqual(await collected(main, "library-changed"), [null]);
  });

  test("local storage written by the page survives a restart", async () => {
    const token = `t-${Date.now()}`;
    await evaluate(main, (t) => localStorage.setItem("zunavo.e2e", t), token);
    const ended = await app.stop();
    assert.deepEqual(ended, { code: 0, signal: null });

    app = await launch(display.display, dirs);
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

  test("reports the tray on standard error, and closing the main window quits", async () => {
    app = await launch(display.display, dirs);
    await app.page("main");
    assert.match(app.stderr, /^tray: \S.*$/m);
    await app.requestClose(900);
    const ended = await Promise.race([app.exited, sleep(15000).then(() => "still running")]);
    assert.deepEqual(ended, { code: 0, signal: null });
  });
});
