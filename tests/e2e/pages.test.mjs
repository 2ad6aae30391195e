// The mixtape, listening statistics, settings and welcome pages in the real program on a
// generated, scanned library of two music folders: a mixtape arranged and balanced, its label
// edited and its cover saved as a PNG; the statistics after real plays; every Settings card's
// action; the welcome screen of a new library. Screenshots go to a temporary folder that the run
// keeps and names in its output.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync } from "node:fs";
import { copyFile, mkdir, mkdtemp, readFile, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { call, evaluate, launch, makeDirs, ROOT, startDisplay, waitFor } from "./lib/app.mjs";

const run = promisify(execFile);
const CLI = process.env.ZUNAVO_CLI ?? path.join(ROOT, "build/zunavo-cli");

/** Songs by folder: [artist, album, title, seconds]. "Twin" is in both folders: a duplicate. */
const library = {
  Music: [
    ["Moon Band", "Moon Album", "Moon River", 2],
    ["Moon Band", "Moon Album", "Second Light", 3],
    ["Moon Band", "Moon Album", "Third Step", 5],
    ["Sun Trio", "Sun Album", "Sunrise", 2],
    ["Sun Trio", "Sun Album", "Twin", 3],
    ["Sun Trio", "Sun Album", "Vanish", 2],
  ],
  Extra: [["Sun Trio", "Copies", "Twin", 3]],
};

async function makeFolder(root, songs) {
  for (const [i, [artist, album, title, seconds]] of songs.entries()) {
    const dir = path.join(root, artist, album);
    await mkdir(dir, { recursive: true });
    await run("ffmpeg", [
      "-v", "error", "-y", "-f", "lavfi", "-i", `sine=frequency=${300 + 40 * i}:duration=${seconds}`,
      "-c:a", "libmp3lame", "-b:a", "64k", "-id3v2_version", "3",
      "-metadata", `title=${title}`, "-metadata", `artist=${artist}`, "-metadata", `album=${album}`,
      "-metadata", `track=${i + 1}`, "-metadata", `composer=${artist} Composer`,
      path.join(dir, `${title}.mp3`),
    ]);
  }
}

/** Width and height from a PNG's header, after checking its signature. */
function pngSize(bytes) {
  assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.equal(bytes.subarray(12, 16).toString("latin1"), "IHDR");
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

describe("mixtape, statistics and settings pages", () => {
  let display, dirs, app, main, shots, music, extra;
  const errors = [];
  const sidebar = () => main.getByRole("navigation", { name: "Library" });
  const nav = (name) => sidebar().getByRole("button", { name, exact: true }).click();
  const card = (name) => main.getByRole("region", { name, exact: true });
  const toast = (text) => main.getByText(text, { exact: true }).first().waitFor();
  const shot = (name) => main.screenshot({ path: path.join(shots, `${name}.png`) });
  const songId = async (title) => {
    const ids = (await call(main, "list_song_ids", { sort: "title", desc: false })).value;
    const songs = (await call(main, "get_songs", { ids })).value;
    return songs.find((s) => s.title === title && !s.path.includes("/Extra/")).id;
  };
  const confirm = async (title, button) => {
    const dialog = main.getByRole("dialog", { name: title });
    await dialog.getByRole("button", { name: button }).click();
    await dialog.waitFor({ state: "detached" });
  };

  before(async () => {
    shots = await mkdtemp(path.join(os.tmpdir(), "zunavo-pages-screenshots-"));
    console.log(`screenshots: ${shots}`);
    display = await startDisplay();
    dirs = await makeDirs();
    music = path.join(dirs.root, "Music");
    extra = path.join(dirs.root, "Extra");
    await makeFolder(music, library.Music);
    await makeFolder(extra, library.Extra);
    const env = { ...process.env, XDG_DATA_HOME: dirs.data, XDG_CACHE_HOME: dirs.cache };
    const cli = (...args) => run(CLI, ["--wait", "scan-finished", "--timeout", "60", ...args], { env });
    await cli("set_music_folder", JSON.stringify({ path: music }));
    await cli("add_library_folders", JSON.stringify({ paths: [extra] }));
    app = await launch(display.display, dirs);
    main = await app.page("main");
    main.on("console", (msg) => msg.type() === "error" && errors.push(`console: ${msg.text()}`));
    main.on("pageerror", (err) => errors.push(`page: ${err}`));
    await sidebar().waitFor();
  });

  after(async () => {
    await app?.stop();
    await display?.stop();
    await dirs?.cleanup();
  });

  test("a mixtape: filled, balanced, rearranged, labelled and its cover saved as a PNG that opens", async () => {
    await main.getByRole("button", { name: "New playlist" }).click();
    await main.getByRole("menuitem", { name: "New Mixtape…" }).click();
    await main.getByRole("dialog", { name: "New Mixtape" }).getByPlaceholder("Name").fill("Road Songs");
    await main.getByRole("dialog").getByRole("button", { name: "Create" }).click();
    await main.getByText("A blank tape").waitFor();
    await shot("mixtape-blank");
    const id = (await call(main, "playlists")).value.find((p) => p.name === "Road Songs").id;
    const ids = [await songId("Moon River"), await songId("Second Light"), await songId("Third Step")];
    assert.equal((await call(main, "playlist_add", { playlistId: id, songIds: ids, side: null })).ok, true);
    // Opened again, the page reads the entries the core placed: all on side A of a C-60.
    await nav("Songs");
    await sidebar().getByRole("button", { name: /^Road Songs/ }).click();
    await main.getByText("3 songs · 0 min of 60 min").waitFor();
    // Lengths 2, 3 and 5 seconds: the sides are closest with the first two on side A.

    const sideTitles = (side) =>
      main.getByRole("region", { name: `Side ${side}` }).locator("li .truncate.text-sm").allTextContents();
    const coreSides = async () => {
      const page = (await call(main, "playlist", { id })).value;
      return page.songs.map((s, i) => `${page.sides[i]}:${s.title}`);
    };
    const coreHas = (expected) =>
      waitFor(`the core's arrangement ${expected}`, async () => JSON.stringify(await coreSides()) === JSON.stringify(expected));

    await main.getByRole("button", { name: "Balance Sides" }).click();
    assert.deepEqual([await sideTitles("A"), await sideTitles("B")], [["Moon River", "Second Light"], ["Third Step"]]);
    await coreHas(["A:Moon River", "A:Second Light", "B:Third Step"]);

    const row = (title) => main.locator("li[data-entry]", { hasText: title });
    await row("Third Step").hover();
    await row("Third Step").getByRole("button", { name: "Move to Side A" }).click();
    await row("Third Step").hover();
    await row("Third Step").getByRole("button", { name: "Move up" }).click();
    await main.getByText("Side B is blank. Songs move here once Side A is full.").waitFor();
    await coreHas(["A:Moon River", "A:Third Step", "A:Second Light"]);
    // Now 2, 5 and 3 seconds: side B starts at the third song.
    await main.getByRole("button", { name: "Balance Sides" }).click();
    await coreHas(["A:Moon River", "A:Third Step", "B:Second Light"]);

    await main.getByRole("button", { name: "Label", exact: true }).click();
    const editor = main.getByRole("region", { name: "Label editor" });
    await editor.getByLabel("Label", { exact: true }).fill("Hill Drive");
    await editor.getByLabel("Note (printed on the cover)").fill("For the drive to Ooty");
    await editor.getByRole("button", { name: "C-90" }).click();
    await editor.getByRole("button", { name: "Label colour #6c7fc0" }).click();
    await waitFor("the label to be saved", async () => {
      const meta = (await call(main, "playlists")).value.find((p) => p.id === id).meta;
      return meta === '{"tape":90,"label":"Hill Drive","color":"#6c7fc0","note":"For the drive to Ooty"}';
    });
    await main.getByText("Mixtape · C-90").waitFor();
    await shot("mixtape");

    const file = path.join(dirs.root, "cover.png");
    await main.getByRole("button", { name: "Save Cover" }).click();
    const dialog = await waitFor("the save dialog", async () => {
      try {
        return (await app.xdotool("search", "--onlyvisible", "--name", "^Save Mixtape Cover$")).split("\n")[0];
      } catch {
        return null; // xdotool fails while no window matches
      }
    });
    await app.xdotool("windowfocus", "--sync", dialog);
    await app.xdotool("key", "ctrl+a");
    await app.xdotool("type", "--delay", "10", file);
    await app.xdotool("key", "Return");
    await toast("Cover saved");
    // A note and two songs on the longer side: 640 + 2 × 34 + 110 units high, drawn twice as large.
    assert.deepEqual(pngSize(await readFile(file)), [2000, 1636]);
    const { stdout } = await run("ffprobe", ["-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", file]);
    assert.equal(stdout.trim(), "2000,1636");
    await copyFile(file, path.join(shots, "mixtape-cover.png"));
  });

  test("listening statistics: empty at first, then filled by real plays", async () => {
    await sidebar().getByRole("button", { name: "Listening Stats" }).click();
    await main.getByText("Nothing played in the last 30 days").waitFor();
    await shot("stats-empty");

    // Every play the page reports is counted here, so the test knows when the core has them all.
    await evaluate(main, async () => {
      const bridge = await window.__zunavoShell.ready();
      const invoke = bridge.invoke.bind(bridge);
      window.__playsSent = 0;
      bridge.invoke = (callId, command, args) => {
        if (command === "played") window.__playsSent++;
        return invoke(callId, command, args);
      };
    });
    // A song counts once half of it has played (1 s of 2).
    await nav("Songs");
    for (const title of ["Sunrise", "Moon River"]) {
      await main.locator("main [role=row]", { hasText: title }).dblclick();
      await waitFor(`${title} to be counted`, async () =>
        (await call(main, "recent_songs", { limit: 20 })).value.some((s) => s.title === title),
      );
    }
    await evaluate(main, () => {
      const player = window.__zunavoAudio.player.getState();
      if (player.isPlaying) player.toggle();
    });
    const sent = await evaluate(main, () => window.__playsSent);
    assert.ok(sent >= 2);
    await waitFor("the core to hold every play", async () =>
      (await call(main, "listening_stats", { period: "month" })).value.plays === sent,
    );

    await sidebar().getByRole("button", { name: "Listening Stats" }).click();
    await main.getByRole("group", { name: "Plays" }).getByText(sent.toLocaleString("en-US"), { exact: true }).waitFor();
    const top = card("Top songs");
    for (const title of ["Sunrise", "Moon River"]) await top.getByText(title).waitFor();
    await card("Top artists").getByText("Sun Trio").waitFor();
    assert.equal(await main.locator('[data-level="4"]').count() >= 1, true);
    await main.getByRole("img", { name: "Plays per day" }).waitFor();
    await shot("stats");

    await main.getByRole("radio", { name: "All time" }).click();
    await main.getByRole("img", { name: "Plays per month" }).waitFor();
    assert.equal(await evaluate(main, () => localStorage.getItem("zuna.statsPeriod")), "all");
  });

  test("settings: watching, the composer rule, words, undo, rescan, missing files, duplicates, folders", async () => {
    await sidebar().getByRole("button", { name: "Settings", exact: true }).click();
    await card("About").getByText("Version 0.1.0").waitFor();
    await card("Library").getByText("Songs", { exact: true }).waitFor();
    await shot("settings");
    const settings = async () => (await call(main, "get_settings")).value;

    const watch = main.getByLabel("Automatically watch for new, changed and deleted files");
    await watch.uncheck();
    await waitFor("watching off", async () => (await settings()).watchEnabled === false);
    await watch.check();
    await waitFor("watching on", async () => (await settings()).watchEnabled === true);

    const fallback = main.getByLabel(/Use the album artist as the music director/);
    await fallback.uncheck();
    await waitFor("the composer rule off", async () => (await settings()).composerFallback === false);
    await fallback.check();
    await waitFor("the composer rule on", async () => (await settings()).composerFallback === true);

    // The words go to the core trimmed; a core without the command says so in an error notice.
    await card("Tags & Music Directors").getByRole("textbox").fill("  Tamil Hits  \n\n  MySite ");
    await card("Tags & Music Directors").getByRole("button", { name: "Save words" }).click();
    const notice = main.getByText(/^(Saved your cleanup words|Command set_cleanup_patterns not found)$/).first();
    await notice.waitFor();
    if ((await notice.textContent()) === "Saved your cleanup words") {
      assert.deepEqual((await settings()).cleanupPatterns, ["Tamil Hits", "MySite"]);
    }
    assert.equal(await card("Tags & Music Directors").getByRole("button", { name: "Undo Last Tag Edit" }).isDisabled(), true);

    // A file deleted on disk is found missing by the rescan (or the watcher before it).
    await rm(path.join(music, "Sun Trio", "Sun Album", "Vanish.mp3"));
    // A rescan of a few files ends quickly: the page records whether the button ever read
    // Scanning… while disabled.
    await evaluate(main, () => {
      window.__sawScanning = false;
      const watcher = new MutationObserver(() => {
        const busy = [...document.querySelectorAll("main button")].find((b) => b.textContent === "Scanning…");
        if (busy?.disabled) window.__sawScanning = true;
      });
      watcher.observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    const rescan = card("Music Library").getByRole("button", { name: "Rescan Library" });
    await rescan.click();
    await waitFor("the button to read Scanning…", () => evaluate(main, () => window.__sawScanning));
    await rescan.waitFor();
    const missing = card("Missing Files");
    await missing.getByText("1 song can't be found on disk. Moved files are re-linked automatically when found.").waitFor();
    await missing.getByRole("button", { name: "Show" }).click();
    await missing.getByTitle(path.join(music, "Sun Trio", "Sun Album", "Vanish.mp3")).waitFor();
    await shot("settings-missing");
    await missing.getByRole("button", { name: "Remove from Library" }).click();
    await confirm("Remove Missing Files", "Remove");
    await toast("Removed 1 song from the library");
    await missing.getByText("Every song in the library is where it should be.").waitFor();
    assert.deepEqual((await call(main, "missing")).value, []);

    const duplicates = card("Duplicates");
    await duplicates.getByRole("button", { name: "Find Duplicates" }).click();
    const group = duplicates.getByRole("group");
    await group.first().waitFor();
    assert.equal(await group.count(), 1);
    assert.deepEqual((await group.locator(".font-mono").allTextContents()).sort(), [
      path.join(extra, "Sun Trio", "Copies", "Twin.mp3"),
      path.join(music, "Sun Trio", "Sun Album", "Twin.mp3"),
    ].sort());
    await shot("settings-duplicates");

    // The second folder leaves, and its song with it.
    const before = (await call(main, "songs_count")).value;
    const folders = card("Music Library");
    await folders.getByText("Main", { exact: true }).waitFor();
    await folders.getByRole("button", { name: "Remove from library" }).click();
    await confirm("Remove Folder from Library", "Remove");
    await waitFor("the folder removed", async () => JSON.stringify((await settings()).folders) === JSON.stringify([music]));
    await waitFor("its song gone", async () => (await call(main, "songs_count")).value === before - 1);
    assert.equal(await folders.getByRole("button", { name: "Remove from library" }).count(), 0);
    await card("About").scrollIntoViewIfNeeded();
    await shot("settings-about");
    assert.deepEqual(errors, []);
  });
});

describe("welcome screen", () => {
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

  test("a new library starts on the welcome screen; skipping it shows the library", async () => {
    await main.getByRole("heading", { name: "Welcome to Zunavo" }).waitFor();
    const shots = await mkdtemp(path.join(os.tmpdir(), "zunavo-pages-screenshots-"));
    console.log(`screenshots: ${shots}`);
    await main.screenshot({ path: path.join(shots, "welcome.png") });
    assert.ok(existsSync(path.join(shots, "welcome.png")));
    await main.getByRole("button", { name: /Skip for now/ }).click();
    await main.getByRole("navigation", { name: "Library" }).waitFor();
    assert.equal(await evaluate(main, () => localStorage.getItem("zunavo.welcomeSkipped")), "1");
  });
});
