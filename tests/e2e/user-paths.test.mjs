// Which files the page reaches in the real program: a command that reads or writes at a path it
// is given runs only with a path the user gave through a dialog (or a drop), and a music folder
// serves the page its songs and pictures alone. A page that names a folder, a picture or a file
// to save by itself is refused and changes nothing; what the user chooses in the real dialogs
// is still added, played, shown and saved.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir, readFile, readdir, writeFile } from "node:fs/promises";
import { existsSync } from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import {
  call, collect, evaluate, getText, launch, makeDirs, runCli, startDisplay, waitFor, waitForCollected,
} from "./lib/app.mjs";
import { PNG_1X1 as PNG, writeToneMp3 } from "./lib/fixtures.mjs";

const run = promisify(execFile);

const SECRET = "the user's private notes";

/** A tagged MP3 long enough to be seen playing. */
const writeMp3 = (file, { title, album, hz }) => writeToneMp3(file, { hz, tags: { title, artist: "Band", album } });

/** A JPEG picture, as a folder's cover. */
async function writeJpeg(file, colour) {
  await run("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", `color=c=${colour}:s=64x64:d=1`, "-frames:v", "1", file]);
}

describe("paths the page may use", () => {
  let display, dirs, app, main, music, elsewhere, chosen, pictures;
  const assetUrl = (file) => evaluate(main, (p) => window.__zunavoShell.assetUrl(p), file);
  const status = async (file) => (await getText(main, await assetUrl(file))).status;
  const songs = async () => {
    const ids = (await call(main, "list_song_ids", { sort: "title", desc: false })).value;
    return (await call(main, "get_songs", { ids })).value;
  };
  const song = async (title) => (await songs()).find((s) => s.title === title);
  const refusal = (file) => `That isn't a file or folder you chose: ${file}`;

  before(async () => {
    display = await startDisplay();
    dirs = await makeDirs();
    // The music folder, set by the headless runner: a song with its folder's cover beside it,
    // and files of other kinds that the page has no business reading.
    music = path.join(dirs.root, "Music");
    await mkdir(path.join(music, "Moon Album"), { recursive: true });
    await writeMp3(path.join(music, "Moon Album", "01 Moon River.mp3"), { title: "Moon River", album: "Moon Album" });
    await writeJpeg(path.join(music, "Moon Album", "cover.jpg"), "0x3060c0");
    await writeFile(path.join(music, "notes.txt"), SECRET);
    await writeFile(path.join(music, "id_rsa"), SECRET);
    await writeFile(path.join(music, "Moon Album", "booklet.pdf"), SECRET);
    // A folder nobody chose, and one the user chooses in the folder dialog.
    elsewhere = path.join(dirs.root, "Elsewhere");
    await mkdir(elsewhere);
    await writeFile(path.join(elsewhere, "secret.txt"), SECRET);
    await writeMp3(path.join(elsewhere, "hidden.mp3"), { title: "Hidden", album: "Hidden Album" });
    chosen = path.join(dirs.root, "Chosen");
    await mkdir(path.join(chosen, "Sun Album"), { recursive: true });
    await writeMp3(path.join(chosen, "Sun Album", "01 Sunrise.mp3"), { title: "Sunrise", album: "Sun Album", hz: 660 });
    await writeJpeg(path.join(chosen, "Sun Album", "folder.jpg"), "0xc06030");
    await writeFile(path.join(chosen, "Sun Album", "lyrics.txt"), SECRET);
    pictures = path.join(dirs.root, "Pictures");
    await mkdir(pictures);
    await writeJpeg(path.join(pictures, "new cover.jpg"), "0x30c060");

    await runCli(dirs, "set_music_folder", { path: music }, { wait: "scan-finished" });
    app = await launch(display.display, dirs);
    main = await app.page("main");
    await main.getByRole("navigation", { name: "Library" }).waitFor();
  });

  after(async () => {
    await app?.stop();
    await display?.stop();
    await dirs?.cleanup();
  });

  test("a music folder serves the page its songs and pictures, and none of its other files", async () => {
    const cases = [
      [path.join(music, "Moon Album", "01 Moon River.mp3"), 200],
      [path.join(music, "Moon Album", "cover.jpg"), 200],
      [path.join(music, "notes.txt"), "error"],
      [path.join(music, "id_rsa"), "error"],
      [path.join(music, "Moon Album", "booklet.pdf"), "error"],
    ];
    const got = [];
    for (const [file] of cases) got.push([file, await status(file)]);
    assert.deepEqual(got, cases);
  });

  test("a folder no dialog gave is neither added to the library nor served", async () => {
    const before = (await call(main, "get_settings")).value.folders;
    assert.deepEqual(before, [music]);
    for (const [command, args] of [
      ["add_library_folders", { paths: [elsewhere] }],
      ["set_music_folder", { path: elsewhere }],
      // A folder of the library, or one inside it, is no folder the user chose in this run:
      // the refusal names the first path that was not given.
      ["add_library_folders", { paths: [music, elsewhere] }],
      ["add_library_folders", { paths: [path.join(music, "Moon Album")] }],
    ]) {
      const answer = await call(main, command, args);
      const named = args.path ?? args.paths[0];
      assert.deepEqual(answer, { ok: false, error: refusal(named) }, `${command} ${JSON.stringify(args)}`);
    }
    assert.deepEqual((await call(main, "get_settings")).value.folders, before);
    assert.equal(await status(path.join(elsewhere, "secret.txt")), "error");
    assert.equal(await status(path.join(elsewhere, "hidden.mp3")), "error");
    assert.equal(await song("Hidden"), undefined);
  });

  test("a file no dialog gave does not become a song's cover", async () => {
    const river = await song("Moon River");
    const cover = path.join(music, "Moon Album", "cover.jpg");
    assert.equal(river.artworkPath, cover);
    const file = await readFile(river.path);
    const notes = path.join(music, "notes.txt");
    for (const patch of [
      { artworkPath: notes },
      { title: "Moon River", artworkPath: "/etc/hostname" },
      // The patch by position, as the command also reads it.
      [null, null, null, null, null, null, null, null, null, null, notes],
    ]) {
      const named = Array.isArray(patch) ? patch[10] : patch.artworkPath;
      assert.deepEqual(await call(main, "write_tags", { songIds: [river.id], patch }), { ok: false, error: refusal(named) });
    }
    assert.deepEqual(await readFile(river.path), file);
    assert.equal((await song("Moon River")).artworkPath, cover);
    // What the song's artwork serves is its cover, never the text.
    const served = await getText(main, await assetUrl((await song("Moon River")).artworkPath));
    assert.equal(served.status, 200);
    assert.ok(!served.text.includes(SECRET));
    assert.deepEqual(await call(main, "tag_undo_available"), { ok: true, value: false });
  });

  test("a file no dialog gave is not written", async () => {
    const river = await song("Moon River");
    const madeUp = path.join(dirs.root, "made-up.png");
    const existing = path.join(dirs.root, "existing.png");
    await writeFile(existing, "kept as it is");
    const exportTo = path.join(dirs.root, "Export");
    await mkdir(exportTo);
    const data = [...PNG];
    for (const [command, args, named] of [
      ["save_png", { path: madeUp, data }, madeUp],
      ["save_png", { path: existing, data }, existing],
      ["export_songs", { songIds: [river.id], name: "Road", destination: exportTo }, exportTo],
    ]) {
      assert.deepEqual(await call(main, command, args), { ok: false, error: refusal(named) }, command);
    }
    assert.equal(existsSync(madeUp), false);
    assert.equal(await readFile(existing, "utf8"), "kept as it is");
    assert.deepEqual(await readdir(exportTo), []);
  });

  test("what the user chooses in the real dialogs is added, scanned, played, shown and saved", async () => {
    // The folder dialog of the page's own "Add Folder…".
    await main.getByRole("navigation").getByRole("button", { name: "Settings", exact: true }).click();
    await collect(main, "scan-finished");
    await main.getByRole("button", { name: "Add Folder…" }).click();
    await app.answerDialog("Add folders to your library", { text: chosen });
    await waitForCollected(main, "scan-finished");
    assert.deepEqual((await call(main, "get_settings")).value.folders, [music, chosen]);
    const sunrise = await waitFor("the chosen folder's song", () => song("Sunrise"));
    assert.equal(sunrise.artworkPath, path.join(chosen, "Sun Album", "folder.jpg"));
    // Its songs and pictures are served; its other files are not.
    assert.equal(await status(sunrise.path), 200);
    assert.equal(await status(sunrise.artworkPath), 200);
    assert.equal(await status(path.join(chosen, "Sun Album", "lyrics.txt")), "error");

    // A song of the chosen folder plays.
    await evaluate(main, (id) => window.__zunavoAudio.player.getState().playIds([id]), sunrise.id);
    await main.waitForFunction(() => window.__zunavoAudio.player.getState().position > 0.2, null, { timeout: 60000 });
    await evaluate(main, () => {
      const player = window.__zunavoAudio.player.getState();
      if (player.isPlaying) player.toggle();
    });

    // Both albums show their covers from the music folders.
    await main.getByRole("navigation", { name: "Library" }).getByRole("button", { name: "Albums", exact: true }).click();
    await main.getByText("2 albums").waitFor();
    await main.getByRole("button", { name: "Album covers" }).click();
    await main.waitForFunction(() => {
      const covers = [...document.querySelectorAll("main [data-album-id] img")];
      return covers.length === 2 && covers.every((i) => i.complete && i.naturalWidth > 0);
    });

    // A picture chosen to open becomes a song's cover.
    const picture = await app.choose(main, "openDialog", { title: "Choose cover art", multiple: false }, { text: path.join(pictures, "new cover.jpg") });
    assert.equal(picture, path.join(pictures, "new cover.jpg"));
    const written = await call(main, "write_tags", { songIds: [sunrise.id], patch: { artworkPath: picture } });
    assert.deepEqual(written, { ok: true, value: { written: 1, failed: [] } }, JSON.stringify(written));
    const retagged = await waitFor("the new cover", async () => {
      const s = await song("Sunrise");
      return s.artworkPath !== sunrise.artworkPath ? s : null;
    });
    assert.equal(await status(retagged.artworkPath), 200);

    // A name typed without its extension in the save dialog is answered with it: the path that
    // is written.
    const saved = await app.choose(
      main,
      "saveDialog",
      { title: "Save Mixtape Cover", defaultPath: path.join(dirs.root, "Moon cover.png"), filters: [{ name: "PNG image", extensions: ["png"] }] },
      { text: path.join(dirs.root, "tape") },
    );
    assert.equal(saved, path.join(dirs.root, "tape.png"));
    assert.deepEqual(await call(main, "save_png", { path: saved, data: [...PNG] }), { ok: true, value: null });
    assert.deepEqual(await readFile(saved), PNG);
  });
});
