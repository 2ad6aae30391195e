// Where the real program's file dialogs start, and what their answers admit. The page names a
// dialog's title and start path, so it could aim a dialog answered by one Enter at a file of its
// choosing: the program decides where a dialog starts, never pre-selects a file to open, and
// never starts where it was launched from. A path admits only what its dialog was for: a picture
// picked to read is not a place to write.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir, readFile, realpath, symlink, unlink, writeFile } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import { call, collect, evaluate, getText, launch, makeDirs, startDisplay, waitFor, waitForCollected } from "./lib/app.mjs";
import { PNG_1X1 as PNG, writeToneMp3 } from "./lib/fixtures.mjs";

const run = promisify(execFile);
const IMAGES = [{ name: "Images", extensions: ["jpg", "jpeg", "png"] }];

describe("file dialogs", () => {
  let display, dirs, app, main, home, music, startedIn, pictures, secret;
  const assetUrl = (file) => evaluate(main, (p) => window.__zunavoShell.assetUrl(p), file);
  const status = async (file) => (await getText(main, await assetUrl(file))).status;
  const refusal = (file) => `That isn't a file or folder you chose: ${file}`;
  const mainFolder = async () => (await call(main, "get_settings")).value.musicFolder;

  before(async () => {
    display = await startDisplay();
    dirs = await makeDirs();
    // A home of the test's own, with the desktop's standard folders, a private folder, and a
    // folder the program is started from, which holds a song too: a dialog that opened there
    // would offer a folder the user never chose.
    home = path.join(dirs.root, "home");
    music = path.join(home, "Music");
    pictures = path.join(home, "Pictures");
    startedIn = path.join(dirs.root, "started-here");
    await mkdir(path.join(home, ".config"), { recursive: true });
    await mkdir(music, { recursive: true });
    await mkdir(pictures);
    await mkdir(path.join(home, "private"));
    await mkdir(startedIn);
    await writeToneMp3(path.join(music, "01 Home Song.mp3"), { tags: { title: "Home Song", artist: "Band", album: "Home" } });
    await writeToneMp3(path.join(startedIn, "01 Stray.mp3"), { tags: { title: "Stray", artist: "Band", album: "Stray" } });
    secret = path.join(home, "private", "secret.png");
    await writeFile(secret, PNG);
    app = await launch(display.display, dirs, {
      cwd: startedIn,
      env: { HOME: home, XDG_CONFIG_HOME: path.join(home, ".config") },
    });
    main = await app.page("main");
  });

  after(async () => {
    await app?.stop();
    await display?.stop();
    await dirs?.cleanup();
  });

  test("the welcome screen's folder dialog starts in the Music folder, not where the program was started", async () => {
    await main.getByRole("button", { name: "Select Music Folder" }).click();
    // Enter takes the folder the dialog shows.
    await app.answerDialog("Select your music folder");
    assert.equal(await waitFor("the main folder", mainFolder), music);
    await main.getByRole("navigation", { name: "Library" }).waitFor();
  });

  test("a dialog the page aims at a private file gives no path to it, and the file is not served", async () => {
    await evaluate(
      main,
      ([secret, filters]) => {
        window.__aimed = null;
        window.__zunavoShell
          .openDialog({ title: "Choose cover art", defaultPath: secret, multiple: false, filters })
          .then((answer) => (window.__aimed = { answer }));
      },
      [secret, IMAGES],
    );
    // The one Enter a user might give it; Escape then closes what Enter left open.
    await app.answerDialog("Choose cover art", { key: ["Return", "Escape"] });
    const { answer } = await waitFor("the dialog's answer", () => evaluate(main, () => window.__aimed));
    assert.equal(answer, null);
    assert.equal(await status(secret), "error");
    const [song] = (await call(main, "get_songs", { ids: (await call(main, "list_song_ids", { sort: "title", desc: false })).value })).value;
    assert.deepEqual(await call(main, "write_tags", { songIds: [song.id], patch: { artworkPath: secret } }), {
      ok: false,
      error: refusal(secret),
    });
  });

  test("a folder dialog the page aims at a link in the music folder that leads out of it does not start there", async () => {
    // A link inside the music folder to the private folder: by its text it is inside the music
    // folder, but it leads out of it.
    const link = path.join(music, "Private");
    await symlink(path.join(home, "private"), link);
    try {
      await evaluate(
        main,
        (link) => {
          window.__aimed = null;
          window.__zunavoShell
            .openDialog({ title: "Export to Folder", defaultPath: link, directory: true, multiple: false })
            .then((answer) => (window.__aimed = { answer }));
        },
        link,
      );
      await app.answerDialog("Export to Folder", { key: ["Return", "Escape"] });
      const { answer } = await waitFor("the dialog's answer", () => evaluate(main, () => window.__aimed));
      assert.notEqual(answer, link);
      if (answer !== null) {
        const real = await realpath(answer);
        assert.ok(!real.startsWith(path.join(home, "private")), `the answer ${answer} leads to the private folder`);
      }
    } finally {
      await unlink(link);
    }
  });

  test("a picture picked to read is not a place to write, and a save dialog keeps only the page's file name", async () => {
    // The user's picture, and the other picture the page drew.
    const picked = path.join(pictures, "picked.png");
    await run("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "color=c=teal:s=64x64", "-frames:v", "1", picked]);
    const original = await readFile(picked);
    const answer = await app.choose(main, "openDialog", { title: "Choose cover art", multiple: false, filters: IMAGES }, { text: picked });
    assert.equal(answer, picked);
    assert.equal(await status(picked), 200);
    assert.deepEqual(await call(main, "save_png", { path: picked, data: [...PNG] }), { ok: false, error: refusal(picked) });
    assert.deepEqual(await readFile(picked), original);

    // The page's folder is dropped from the save dialog's start: the name stays, in the folder
    // of the last answer.
    const saved = await app.choose(main, "saveDialog", {
      title: "Save Mixtape Cover",
      defaultPath: path.join(home, "private", "Moon cover.png"),
      filters: [{ name: "PNG image", extensions: ["png"] }],
    });
    assert.equal(saved, path.join(pictures, "Moon cover.png"));
    assert.deepEqual(await call(main, "save_png", { path: saved, data: [...PNG] }), { ok: true, value: null });
    assert.deepEqual(await readFile(saved), PNG);
  });

  test("Change Main Folder starts in the main folder and changes it", async () => {
    await main.getByRole("navigation").getByRole("button", { name: "Settings", exact: true }).click();
    // The page names the main folder: the dialog starts there, though the last answer was a
    // picture's, so Enter keeps it.
    const change = async (keys) => {
      await collect(main, "scan-finished");
      await main.getByRole("button", { name: "Change Main Folder…" }).click();
      await app.answerDialog("Select your music folder", keys);
      await waitForCollected(main, "scan-finished");
      return mainFolder();
    };
    assert.equal(await change({}), music);
    assert.equal(await change({ text: startedIn }), startedIn);
  });
});
