// The tag editor in the real program on a generated, scanned library: its first focus, one song
// edited with its lyrics, a cover chosen outside the music folders shown at once, sixty songs
// edited at once from the album menu (every hint whole at the default window size) and undone, a
// clean-up previewed and applied, and a file that cannot be written reported. Screenshots go to
// build/e2e-screenshots/.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import { call, evaluate, launch, makeDirs, ROOT, startDisplay, waitFor } from "./lib/app.mjs";

const run = promisify(execFile);
const CLI = process.env.ZUNAVO_CLI ?? path.join(ROOT, "build/zunavo-cli");

async function mp3(file, { title, artist, album, track, genre = "Film" }) {
  await run("ffmpeg", [
    "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
    "-c:a", "libmp3lame", "-b:a", "32k", "-id3v2_version", "3",
    "-metadata", `title=${title}`, "-metadata", `artist=${artist}`, "-metadata", `album=${album}`,
    "-metadata", `track=${track}`, "-metadata", `genre=${genre}`, "-metadata", "date=1999", file,
  ]);
}

/** Sixty songs of one album, three songs with junk in their tags, and one that will break. */
async function makeLibrary(root) {
  const big = path.join(root, "Big Band", "Sixty");
  await mkdir(big, { recursive: true });
  const made = [];
  for (let i = 1; i <= 60; i++) {
    const n = String(i).padStart(2, "0");
    made.push(mp3(path.join(big, `${n}.mp3`), { title: `Piece ${n}`, artist: "Big Band", album: "Sixty", track: i }));
  }
  const junk = path.join(root, "Junk");
  await mkdir(junk, { recursive: true });
  made.push(mp3(path.join(junk, "a.mp3"), { title: "Kanmani (www.example.com)", artist: "Singer", album: "Guna", track: 1 }));
  made.push(mp3(path.join(junk, "b.mp3"), { title: "Rain - 320 kbps", artist: "Singer [HQ]", album: "Guna", track: 2 }));
  made.push(mp3(path.join(junk, "c.mp3"), { title: "Plain", artist: "Singer", album: "Guna", track: 3 }));
  made.push(mp3(path.join(root, "broken.mp3"), { title: "Broken", artist: "Nobody", album: "Lost", track: 1 }));
  await Promise.all(made);
}

const MIXED = "Mixed: leave empty to keep each song's value";

/**
 * The editor's text boxes at the window's size: whether each lies inside the dialog and the
 * window, and for each showing the mixed hint, the width the hint needs and the room it has.
 */
function editorBoxes(hint) {
  const measure = document.createElement("canvas").getContext("2d");
  const dialog = document.querySelector("[role=dialog]").getBoundingClientRect();
  return {
    window: [window.innerWidth, window.innerHeight],
    boxes: [...document.querySelectorAll("[role=dialog] input")].map((input) => {
      const s = getComputedStyle(input);
      measure.font = `${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
      const r = input.getBoundingClientRect();
      return {
        label: input.getAttribute("aria-label"),
        mixed: input.placeholder === hint,
        room: input.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight),
        needed: measure.measureText(hint).width,
        inside: r.left >= dialog.left && r.right <= dialog.right && r.top >= 0 && r.bottom <= window.innerHeight,
      };
    }),
  };
}

describe("tag editor", () => {
  let display, dirs, app, main, music;
  const errors = [];
  const sidebar = () => main.getByRole("navigation", { name: "Library" });
  const songs = async () => (await call(main, "list_songs", { sort: "title", desc: false, offset: 0, limit: 1000 })).value;
  const songTitled = async (title) => (await songs()).find((s) => s.title === title);
  const tagsOf = async (id) => (await call(main, "read_tags", { songId: id })).value;
  const toast = (text) => main.getByText(text, { exact: false }).first();
  const openSongs = async () => {
    await sidebar().getByRole("button", { name: "Songs", exact: true }).click();
    await main.locator("main [role=row]").first().waitFor();
  };
  /** The song list is windowed: the last songs by title are drawn once it is scrolled down. */
  const scrollToEnd = () =>
    main.evaluate(() => {
      for (const el of [document.querySelector("main"), ...document.querySelectorAll("main *")]) {
        if (el && el.scrollHeight > el.clientHeight + 10 && getComputedStyle(el).overflowY !== "visible") el.scrollTop = el.scrollHeight;
      }
    });
  const findRow = async (title) => {
    const row = main.locator("main [role=row]", { hasText: title }).first();
    await waitFor(`the row of ${title}`, async () => {
      if ((await row.count()) > 0) return true;
      await scrollToEnd();
      return false;
    });
    return row;
  };
  const rowMenu = async (title, item) => {
    await (await findRow(title)).click({ button: "right" });
    await main.getByRole("menuitem", { name: item }).click();
  };

  before(async () => {
    display = await startDisplay();
    dirs = await makeDirs();
    music = path.join(dirs.root, "Music");
    await makeLibrary(music);
    const env = { ...process.env, XDG_DATA_HOME: dirs.data, XDG_CACHE_HOME: dirs.cache };
    // No watcher: the broken file must keep its catalogue row when its bytes are replaced.
    await run(CLI, ["set_watch_enabled", JSON.stringify({ enabled: false })], { env });
    await run(CLI, ["--wait", "scan-finished", "--timeout", "60", "set_music_folder", JSON.stringify({ path: music })], { env });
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

  test("the editor opens from a row's More menu with the focus in its Title field", async () => {
    await openSongs();
    const row = await findRow("Plain");
    await row.getByRole("button", { name: "More" }).click();
    await main.getByRole("menuitem", { name: "Edit Info…" }).click();
    const dialog = main.getByRole("dialog", { name: "Edit Info" });
    await dialog.waitFor();
    const focused = () =>
      evaluate(main, () => {
        const el = document.activeElement;
        return {
          inDialog: Boolean(el?.closest("[role=dialog]")),
          tag: el?.tagName,
          type: el?.getAttribute("type") ?? "text",
          label: el?.getAttribute("aria-label") ?? el?.textContent?.trim(),
        };
      });
    // From the first frame, while the tags load, and still once they are in.
    assert.deepEqual(await focused(), { inDialog: true, tag: "INPUT", type: "text", label: "Title" });
    await main.waitForFunction(() => document.querySelector("[role=dialog] input[aria-label=Title]")?.value === "Plain");
    assert.deepEqual(await focused(), { inDialog: true, tag: "INPUT", type: "text", label: "Title" });
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
  });

  test("one song: title and lyrics are written into the file and shown by the library", async () => {
    await openSongs();
    await rowMenu("Plain", "Edit Info…");
    const dialog = main.getByRole("dialog", { name: "Edit Info" });
    const title = dialog.getByLabel("Title");
    await main.waitForFunction(() => document.querySelector("[role=dialog] input[aria-label=Title]")?.value === "Plain");
    assert.equal(await dialog.getByLabel("Track").inputValue(), "3");
    await title.fill("Plain Song");
    await dialog.getByLabel("Lyrics").fill("[00:01.00] first line\nsecond line");
    // A cover from a file, through the program's own file picker.
    const cover = path.join(music, "cover.png");
    await run("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "color=c=teal:s=64x64", "-frames:v", "1", cover]);
    await dialog.getByRole("button", { name: "Choose image…" }).click();
    await app.answerDialog("Choose cover art", { text: cover });
    await dialog.getByRole("button", { name: "Save 3 changes" }).waitFor();
    await app.screenshot(main, "tags-editor-one");
    await dialog.getByRole("button", { name: "Save 3 changes" }).click();
    await toast("Saved: 1 song updated. You can undo this in Settings.").waitFor();
    await findRow("Plain Song");
    const song = await songTitled("Plain Song");
    const tags = await tagsOf(song.id);
    assert.equal(tags.lyrics, "[00:01.00] first line\nsecond line");
    assert.equal(tags.year, 1999);
    assert.equal(tags.hasArtwork, true);
    assert.deepEqual(await call(main, "song_lyrics", { songId: song.id }), {
      ok: true, value: { source: "tag", text: "[00:01.00] first line\nsecond line" },
    });
  });

  test("a cover chosen outside the music folders shows at once", async () => {
    const pictures = path.join(dirs.root, "Pictures");
    await mkdir(pictures, { recursive: true });
    const cover = path.join(pictures, "outside.png");
    await run("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "color=c=orange:s=64x64", "-frames:v", "1", cover]);
    await openSongs();
    await rowMenu("Plain Song", "Edit Info…");
    const dialog = main.getByRole("dialog", { name: "Edit Info" });
    await dialog.getByRole("button", { name: "Choose image…" }).click();
    await app.answerDialog("Choose cover art", { text: cover });
    await dialog.getByRole("button", { name: "Save 1 change" }).waitFor();
    // Either the picture decodes or the placeholder tile takes its place.
    await main.waitForFunction(() => {
      const box = document.querySelector("[role=dialog]");
      const img = box.querySelector("img");
      return box.querySelector("[data-testid=artwork-tile]") || (img?.complete && img.naturalWidth > 0);
    });
    await app.screenshot(main, "tags-editor-outside-cover");
    assert.equal(await dialog.getByTestId("artwork-tile").count(), 0, "the placeholder tile stands for the chosen cover");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
  });

  test("sixty songs from the album menu: every field mixed, the genre written to all, then undone", async () => {
    await sidebar().getByRole("button", { name: "Albums", exact: true }).click();
    await main.getByText("Sixty", { exact: true }).first().click({ button: "right" });
    await main.getByRole("menuitem", { name: "Edit Info for 60 Songs…" }).click();
    const dialog = main.getByRole("dialog", { name: "Edit Info: 60 songs" });
    const genre = dialog.getByLabel("Genre");
    await main.waitForFunction(() => document.querySelector("[role=dialog] input[aria-label=Genre]")?.readOnly === false);
    assert.equal(await genre.getAttribute("placeholder"), MIXED);
    assert.equal(await dialog.getByLabel("Title").count(), 0);
    // At the default window size every box is in view and shows its hint whole.
    const layout = await evaluate(main, editorBoxes, MIXED);
    assert.deepEqual(layout.window, [1280, 820]);
    assert.deepEqual(layout.boxes.map((b) => [b.label, b.mixed, b.inside]), [
      "Artist (singers)", "Album / Movie", "Album artist", "Music director", "Genre", "Year", "Disc",
    ].map((label) => [label, true, true]));
    for (const b of layout.boxes) assert.ok(b.needed <= b.room, `${b.label}: the hint needs ${b.needed} px, the box has ${b.room}`);
    await genre.fill("Folk");
    await app.screenshot(main, "tags-editor-sixty");
    await dialog.getByRole("button", { name: "Save 1 change" }).click();
    await toast("Saved: 60 songs updated.").waitFor();

    const sixty = (await songs()).filter((s) => s.album === "Sixty");
    assert.equal(sixty.length, 60);
    await waitFor("the catalogue shows the new genre", async () => (await songs()).filter((s) => s.genre === "Folk").length === 60);
    assert.equal((await tagsOf(sixty[17].id)).genre, "Folk");
    assert.equal((await tagsOf(sixty[17].id)).title, sixty[17].title);

    assert.deepEqual(await call(main, "tag_undo_available"), { ok: true, value: true });
    assert.deepEqual(await call(main, "undo_tag_edit"), { ok: true, value: 60 });
    assert.equal((await tagsOf(sixty[17].id)).genre, "Film");
    await waitFor("the catalogue shows the old genre", async () => (await songs()).filter((s) => s.genre === "Folk").length === 0);
  });

  test("the clean-up preview finds the junk, and applying it fixes the files", async () => {
    await openSongs();
    await rowMenu("Rain - 320 kbps", "Clean Up Tags…");
    const single = main.getByRole("dialog", { name: "Clean Up Tags: Rain - 320 kbps" });
    await single.getByText("2 changes in 1 song.", { exact: false }).waitFor();
    await single.getByRole("button", { name: "Cancel" }).click();

    await sidebar().getByRole("button", { name: "Albums", exact: true }).click();
    await main.getByText("Guna", { exact: true }).first().click({ button: "right" });
    await main.getByRole("menuitem", { name: "Clean Up Tags…" }).click();
    const dialog = main.getByRole("dialog", { name: /^Clean Up Tags/ });
    await dialog.getByText("3 changes in 2 songs.", { exact: false }).waitFor();
    // Keep the artist as it is.
    await dialog.locator("label", { hasText: "Singer [HQ]" }).getByRole("checkbox").uncheck();
    await app.screenshot(main, "tags-cleanup-preview");
    await dialog.getByRole("button", { name: "Apply 2 changes" }).click();
    await toast("Cleaned up: 2 songs updated.").waitFor();

    const kanmani = await waitFor("the cleaned titles in the library", async () => songTitled("Kanmani"));
    assert.equal((await tagsOf(kanmani.id)).title, "Kanmani");
    const rain = await songTitled("Rain");
    assert.ok(rain, "the bitrate label is gone");
    assert.equal((await tagsOf(rain.id)).artist, "Singer [HQ]");
    assert.deepEqual(await call(main, "cleanup_preview", { songIds: [rain.id] }), {
      ok: true, value: [{ songId: rain.id, path: rain.path, field: "artist", old: "Singer [HQ]", new: "Singer" }],
    });
  });

  test("a file that cannot be written is one failure of the report", async () => {
    await writeFile(path.join(music, "broken.mp3"), Buffer.alloc(4096, 0x78));
    await openSongs();
    await rowMenu("Broken", "Edit Info…");
    const dialog = main.getByRole("dialog", { name: "Edit Info" });
    await toast("Can't read tags: ").waitFor();
    await main.waitForFunction(() => document.querySelector("[role=dialog] input[aria-label=Genre]")?.readOnly === false);
    await dialog.getByLabel("Genre").fill("Jazz");
    await dialog.getByRole("button", { name: "Save 1 change" }).click();
    await toast("1 file couldn't be changed: broken.mp3: Can't read tags: ").waitFor();
    await app.screenshot(main, "tags-failure");
    assert.deepEqual(errors, []);
  });
});
