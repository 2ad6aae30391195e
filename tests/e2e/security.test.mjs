// What the page can reach in the real program: its own files, the granted folders and the files
// the user picked only (no file: URLs, no symbolic link out of a grant), under a content policy that runs no inline
// script and no eval and takes pictures from the web over https only; and command arguments
// that are not JSON are refused with the reason.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir, readdir, rename, stat, symlink, writeFile } from "node:fs/promises";
import path from "node:path";
import { call, evaluate, launch, makeDirs, runCli, startDisplay } from "./lib/app.mjs";
import { PNG_1X1 as PNG, writeToneMp3, writeToneWav } from "./lib/fixtures.mjs";
import { serve } from "./lib/stand_ins.mjs";
import { promisify } from "node:util";

const run = promisify(execFile);

/** A JPEG of w × h pixels, as a cover saved by an editor: written aside, renamed into place. */
async function writeJpeg(file, w, h, pattern = "testsrc") {
  const aside = `${file}.new.jpg`;
  await run("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", `${pattern}=size=${w}x${h}`, "-frames:v", "1", aside]);
  await rename(aside, file);
}

/**
 * Loads a URL in the page as `kind` does: "xhr" and "fetch" answer the status, "img" and
 * "audio" answer "loaded"; any refusal answers "error".
 */
function load(page, kind, url) {
  return evaluate(
    page,
    ([kind, url]) =>
      new Promise((resolve) => {
        if (kind === "fetch") {
          fetch(url).then((r) => resolve(r.status), () => resolve("error"));
        } else if (kind === "xhr") {
          const x = new XMLHttpRequest();
          x.open("GET", url);
          x.onload = () => resolve(x.status);
          x.onerror = () => resolve("error");
          x.send();
        } else if (kind === "img") {
          const img = new Image();
          img.onload = () => resolve("loaded");
          img.onerror = () => resolve("error");
          img.src = url;
        } else {
          const audio = new Audio();
          audio.crossOrigin = "anonymous";
          audio.onloadedmetadata = () => resolve("loaded");
          audio.onerror = () => resolve("error");
          audio.src = url;
        }
      }),
    [kind, url],
  );
}

/** Runs a table of [kind, url, expected] loads and reports every mismatch at once. */
async function expectLoads(page, cases) {
  const wrong = [];
  for (const [kind, url, expected] of cases) {
    const got = await load(page, kind, url);
    if (got !== expected) wrong.push(`${kind} ${url}: ${got}, expected ${expected}`);
  }
  assert.deepEqual(wrong, []);
}

describe("what the page can reach", () => {
  let display, dirs, app, main, station, music, linked, privateDir;
  const assetUrl = (file) => evaluate(main, (p) => window.__zunavoShell.assetUrl(p), file);

  before(async () => {
    display = await startDisplay();
    dirs = await makeDirs();
    // A music folder with links that stay inside the grants and links that lead out of them,
    // a second music folder added by a link to it, and a folder that is granted to nobody.
    music = path.join(dirs.root, "music");
    privateDir = path.join(dirs.root, "private");
    const realMusic = path.join(dirs.root, "real-music");
    linked = path.join(dirs.root, "linked-music");
    for (const d of [music, privateDir, realMusic]) await mkdir(d);
    // Long enough that it is still playing whenever the test looks.
    await writeToneWav(path.join(music, "tone.wav"), { seconds: 30 });
    await writeFile(path.join(music, "art.png"), PNG);
    await writeJpeg(path.join(music, "big cover.jpg"), 800, 600);
    await writeFile(path.join(music, "broken.jpg"), "not a picture at all");
    await writeToneWav(path.join(realMusic, "linked tone.wav"));
    await writeToneWav(path.join(privateDir, "secret.wav"));
    await writeFile(path.join(privateDir, "picture.png"), PNG);
    await symlink(realMusic, linked);
    await symlink("tone.wav", path.join(music, "again.wav"));
    await symlink(path.join(privateDir, "secret.wav"), path.join(music, "evil.wav"));
    await symlink("../private/picture.png", path.join(music, "cover.png"));
    await symlink(privateDir, path.join(music, "outdir"));
    await symlink("/etc/passwd", path.join(music, "passwd.wav"));
    await symlink(path.join(dirs.appData, "library.db"), path.join(music, "db.png"));

    // A radio station on loopback, played through the program's relay.
    const mp3 = await writeToneMp3(path.join(dirs.root, "station.mp3"), { seconds: 2 });
    station = await serve((req, res) => {
      res.writeHead(200, { "Content-Type": "audio/mpeg" });
      res.end(mp3);
    });

    // The music folders are set by the headless runner: the page may name no folder itself.
    await runCli(dirs, "set_music_folder", { path: music }, { wait: "scan-finished" });
    const { stdout } = await runCli(dirs, "add_library_folders", { paths: [linked] }, { wait: "scan-finished" });
    const added = stdout.split("\n").filter(Boolean).map((line) => JSON.parse(line)).find((line) => "ok" in line);
    assert.deepEqual(added.value?.added, [linked], stdout);
    app = await launch(display.display, dirs);
    main = await app.page("main");
  });

  after(async () => {
    await app?.stop();
    await display?.stop();
    await dirs?.cleanup();
    await station?.close();
  });

  test("the page's own loads pass its content policy: songs play, the relay answers", async () => {
    const ids = await call(main, "list_song_ids", { sort: "title", desc: false });
    const songs = await call(main, "get_songs", { ids: ids.value });
    const tone = songs.value?.find((s) => s.path === path.join(music, "tone.wav"));
    assert.ok(tone, JSON.stringify(songs));
    await evaluate(main, (id) => window.__zunavoAudio.player.getState().playIds([id]), tone.id);
    // The player's deck loads the song from the local-file scheme.
    await main.waitForFunction(() => window.__zunavoAudio.player.getState().position > 0.2, null, { timeout: 60000 });
    await evaluate(main, () => {
      const player = window.__zunavoAudio.player.getState();
      if (player.isPlaying) player.toggle();
    });

    const stream = (await call(main, "radio_stream_url", { key: "e2e-policy", url: `${station.url}/live` })).value;
    await expectLoads(main, [
      ["xhr", stream, 200],
      ["audio", stream, "loaded"],
    ]);
    // Nothing the page did since it started was refused (the web view logs refusals as page
    // messages); this runs before the tests that provoke refusals on purpose.
    assert.doesNotMatch(app.stderr, /Content Security Policy/);
  });

  test("no file: URL is readable, whatever asks for it", async () => {
    const db = path.join(dirs.appData, "library.db");
    const granted = path.join(music, "tone.wav");
    const cases = [];
    for (const kind of ["xhr", "fetch"]) {
      for (const file of ["/etc/passwd", "/etc/", db, granted]) cases.push([kind, `file://${file}`, "error"]);
    }
    cases.push(["img", `file://${path.join(privateDir, "picture.png")}`, "error"]);
    cases.push(["img", `file://${path.join(music, "art.png")}`, "error"]);
    cases.push(["audio", `file://${granted}`, "error"]);
    // The same files through the local-file scheme, where they are granted.
    cases.push(["xhr", await assetUrl(granted), 200]);
    cases.push(["img", await assetUrl(path.join(music, "art.png")), "loaded"]);
    cases.push(["audio", await assetUrl(granted), "loaded"]);
    await expectLoads(main, cases);
  });

  test("a link inside a granted folder serves only what lies inside a grant", async () => {
    const inMusic = async (name) => assetUrl(path.join(music, name));
    const cases = [
      // Links that stay inside, and a music folder that was added as a link.
      ["xhr", await inMusic("again.wav"), 200],
      ["audio", await inMusic("again.wav"), "loaded"],
      ["xhr", await assetUrl(path.join(linked, "linked tone.wav")), 200],
      ["audio", await assetUrl(path.join(linked, "linked tone.wav")), "loaded"],
      // Links that lead out, by absolute or relative target or through a linked folder.
      ["xhr", await inMusic("evil.wav"), "error"],
      ["audio", await inMusic("evil.wav"), "error"],
      ["xhr", await inMusic("cover.png"), "error"],
      ["img", await inMusic("cover.png"), "error"],
      ["xhr", await inMusic("outdir/secret.wav"), "error"],
      ["audio", await inMusic("outdir/secret.wav"), "error"],
      ["img", await inMusic("outdir/picture.png"), "error"],
      ["xhr", await inMusic("passwd.wav"), "error"],
      ["xhr", await inMusic("db.png"), "error"],
      ["xhr", await inMusic("outdir"), "error"],
    ];
    await expectLoads(main, cases);
  });

  test("a cover asked for at a thumbnail size is made once, kept, and made again when it changes", async () => {
    const thumbs = path.join(dirs.appData, "artwork", "thumbs");
    const listThumbs = async () => (await readdir(thumbs).catch(() => [])).filter((n) => n.endsWith(".jpg")).sort();
    const cover = path.join(music, "big cover.jpg");
    const thumbUrl = `${await assetUrl(cover)}?size=256`;
    // Read with XMLHttpRequest (an <img> may answer from the page's memory cache) and decoded.
    const picture = (url) =>
      evaluate(
        main,
        (url) =>
          new Promise((resolve) => {
            const x = new XMLHttpRequest();
            x.open("GET", url);
            x.responseType = "blob";
            x.onload = () =>
              createImageBitmap(x.response).then(
                (b) => resolve({ status: x.status, type: x.response.type, size: [b.width, b.height] }),
                () => resolve({ status: x.status, size: null }),
              );
            x.onerror = () => resolve("error");
            x.send();
          }),
        url,
      );

    assert.deepEqual(await picture(thumbUrl), { status: 200, type: "image/jpeg", size: [341, 256] });
    const made = await listThumbs();
    assert.equal(made.length, 1);
    const first = await stat(path.join(thumbs, made[0]));
    // Asked again: the same file serves, untouched.
    assert.deepEqual(await picture(thumbUrl), { status: 200, type: "image/jpeg", size: [341, 256] });
    assert.deepEqual(await listThumbs(), made);
    const again = await stat(path.join(thumbs, made[0]));
    assert.deepEqual([again.ino, again.mtimeMs], [first.ino, first.mtimeMs]);
    // The picture itself is still served whole without the size.
    assert.deepEqual((await picture(await assetUrl(cover))).size, [800, 600]);

    await writeJpeg(cover, 640, 640, "smptebars");
    assert.deepEqual((await picture(thumbUrl)).size, [256, 256]);
    assert.equal((await listThumbs()).length, 2);

    // A thumbnail stands only for a granted picture; a broken one fails as it is (the page
    // draws its letter tile), and neither leaves anything in the thumbnail folder.
    await expectLoads(main, [
      ["img", `${await assetUrl(path.join(music, "cover.png"))}?size=256`, "error"],
      ["img", `${await assetUrl(path.join(music, "outdir/picture.png"))}?size=256`, "error"],
      ["xhr", `${await assetUrl(path.join(privateDir, "picture.png"))}?size=256`, "error"],
      ["img", `${await assetUrl(path.join(music, "broken.jpg"))}?size=256`, "error"],
      // A size the program does not make serves the picture itself.
      ["img", `${await assetUrl(path.join(music, "art.png"))}?size=300`, "loaded"],
    ]);
    assert.equal((await listThumbs()).length, 2);
  });

  test("a large answer is read once, run by run, from the page's own scheme", async () => {
    const ids = await call(main, "list_song_ids", { sort: "title", desc: false });
    const one = await call(main, "get_songs", { ids: [ids.value[0]] });
    const result = await evaluate(
      main,
      async (id) => {
        // Which URLs the bridge client reads answers from.
        const urls = [];
        const open = XMLHttpRequest.prototype.open;
        XMLHttpRequest.prototype.open = function (method, url, ...rest) {
          urls.push(String(url));
          return open.call(this, method, url, ...rest);
        };
        try {
          const songs = await window.__zunavoShell.invoke("get_songs", { ids: Array(3000).fill(id) });
          const small = await window.__zunavoShell.invoke("app_info");
          const read = [...urls];
          const status = (url) =>
            new Promise((resolve) => {
              const x = new XMLHttpRequest();
              x.open("GET", url);
              x.onload = () => resolve(x.status);
              x.onerror = () => resolve("error");
              x.send();
            });
          const spent = await Promise.all(read.map(status));
          const madeUp = await status("zunavo://app/answer/0123456789abcdef0123456789abcdef");
          const same = songs.filter((s) => JSON.stringify(s) === JSON.stringify(songs[0])).length;
          return { count: songs.length, same, first: songs[0], last: songs[2999], small, urls: read, spent, madeUp };
        } finally {
          XMLHttpRequest.prototype.open = open;
        }
      },
      ids.value[0],
    );
    assert.equal(result.count, 3000);
    assert.equal(result.same, 3000);
    assert.deepEqual(result.first, one.value[0]);
    assert.deepEqual(result.last, one.value[0]);
    assert.equal(result.small.name, "Zunavo");
    // Only the large answer was parked, under the page's own origin: a long list, its later
    // runs each under a URL of its own, read once.
    assert.ok(result.urls.length >= 2, JSON.stringify(result.urls));
    for (const url of result.urls) assert.match(url, /^zunavo:\/\/app\/answer\/[0-9a-f]{32}$/);
    assert.equal(new Set(result.urls).size, result.urls.length);
    assert.deepEqual(result.spent, result.urls.map(() => "error"));
    assert.equal(result.madeUp, "error");
  });

  test("an injected inline script, inline handler or eval does not run", async () => {
    const result = await evaluate(main, async () => {
      const violations = [];
      document.addEventListener("securitypolicyviolation", (e) => violations.push(e.effectiveDirective));
      const inline = document.createElement("script");
      inline.textContent = "window.__inlineRan = true";
      document.head.append(inline);
      const dataScript = document.createElement("script");
      dataScript.src = "data:text/javascript,window.__dataRan = true";
      document.head.append(dataScript);
      const img = document.createElement("img");
      img.setAttribute("onerror", "window.__handlerRan = true");
      img.src = "zunavo://app/nothing.png";
      document.body.append(img);
      const thrown = (fn) => {
        try {
          fn();
          return null;
        } catch (e) {
          return e.name;
        }
      };
      // Code the debugger evaluates may eval; the page's own tasks may not: try from one.
      await new Promise((r) => setTimeout(r, 0));
      const evalError = thrown(() => eval("1 + 1"));
      const functionError = thrown(() => new Function("return 1")());
      // A script of the page's own origin still loads.
      const own = await new Promise((resolve) => {
        const s = document.createElement("script");
        s.src = "zunavo://app/qwebchannel.js";
        s.onload = () => resolve("loaded");
        s.onerror = () => resolve("error");
        document.head.append(s);
      });
      // Each refusal is reported: wait for all five, bounded only against a hang.
      const end = Date.now() + 60000;
      while (violations.length < 5 && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
      return {
        ran: [window.__inlineRan, window.__dataRan, window.__handlerRan].map(Boolean),
        evalError,
        functionError,
        own,
        violations: [...new Set(violations)].sort(),
        policyFirst: document.head.firstElementChild?.getAttribute("http-equiv"),
      };
    });
    assert.deepEqual(result.ran, [false, false, false]);
    assert.equal(result.evalError, "EvalError");
    assert.equal(result.functionError, "EvalError");
    assert.equal(result.own, "loaded");
    assert.deepEqual(result.violations, ["script-src", "script-src-attr", "script-src-elem"]);
    assert.equal(result.policyFirst, "Content-Security-Policy");
  });

  test("a file picked to open is readable alone: not its neighbours, not its folder", async () => {
    const pictures = path.join(dirs.root, "Pictures");
    await mkdir(pictures);
    const picked = path.join(pictures, "picked.png");
    const other = path.join(pictures, "other.png");
    await writeFile(picked, PNG);
    await writeFile(other, PNG);
    // Read with XMLHttpRequest before the pick: an <img> might keep the refusal in its cache.
    await expectLoads(main, [["xhr", await assetUrl(picked), "error"]]);

    await evaluate(main, () => {
      window.__picked = window.__zunavoShell.openDialog({ title: "Pick a picture", multiple: false });
    });
    await app.answerDialog("Pick a picture", { text: picked });
    assert.equal(await evaluate(main, () => window.__picked), picked);
    await expectLoads(main, [
      ["img", await assetUrl(picked), "loaded"],
      ["xhr", await assetUrl(picked), 200],
      ["img", await assetUrl(other), "error"],
      ["xhr", await assetUrl(other), "error"],
      ["xhr", await assetUrl(pictures), "error"],
    ]);
  });

  test("pictures from https addresses pass the content policy; from plain http they do not", async () => {
    // Nothing listens on these loopback ports: what counts is whether the policy reports a refusal.
    const refused = await evaluate(main, async () => {
      const seen = [];
      let reported;
      const firstReport = new Promise((resolve) => (reported = resolve));
      const onRefusal = (e) => {
        seen.push([e.effectiveDirective, e.blockedURI]);
        reported();
      };
      document.addEventListener("securitypolicyviolation", onRefusal);
      const load = (url) =>
        new Promise((resolve) => {
          const img = new Image();
          img.onload = img.onerror = resolve;
          img.src = url;
        });
      // In this order: a refusal of the https picture would be reported ahead of the http one's.
      await load("https://127.0.0.1:9/station.png");
      await load("http://127.0.0.1:9/station.png");
      // The plain http picture is always refused; its report comes after any for the https one.
      await firstReport;
      document.removeEventListener("securitypolicyviolation", onRefusal);
      return seen;
    });
    assert.deepEqual(refused, [["img-src", "http://127.0.0.1:9/station.png"]]);
  });

  test("arguments that are not JSON are refused with the parser's reason", async () => {
    const answers = await evaluate(main, () =>
      Promise.all(
        [
          ["album", { id: "\ud800" }],
          ["nope", { id: "\ud800" }],
          ["album", { id: "\ud800\udc00" }],
        ].map(([command, args]) => window.__zunavoShell.invoke(command, args).then((value) => ({ value }), (error) => ({ error }))),
      ),
    );
    assert.match(
      answers[0].error ?? "",
      /^invalid args `args` for command `album`: parse error at line 1, column 14: .*surrogate U\+D800\.\.U\+DBFF must be followed by U\+DC00\.\.U\+DFFF/,
    );
    assert.equal(answers[1].error, "Command nope not found");
    // A whole pair is a character like any other: the command reads its key and answers.
    assert.match(answers[2].error ?? "", /^invalid args `id` for command `album`: invalid type: string/);
  });
});
