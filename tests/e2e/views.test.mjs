// The library views in the real program on a generated, scanned library: albums as covers and
// cassettes, an album's sides, artists and music directors, folders with their crumb trail,
// favourites and recently played after real plays, search in four groups, and now playing with
// its lyrics panel. Screenshots of each view go to build/e2e-screenshots/.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import { call, evaluate, launch, makeDirs, needsScrolling, runCli, startDisplay, waitFor } from "./lib/app.mjs";

const run = promisify(execFile);

const albums = [
  {
    artist: "Moon Band", album: "Moon Album", year: 1999, composer: "Ilai Composer", colour: "0x3060c0",
    titles: ["Moon River", "Second Light", "Third Step", "Fourth Wall"],
  },
  { artist: "Sun Trio", album: "Sun Album", year: 2004, composer: "Other Composer", colour: "0xc06030", titles: ["Sunrise", "Noon", "Dusk"] },
];

/** Tagged four-second MP3 files with an embedded cover, one folder per artist and album. */
async function makeLibrary(root) {
  for (const a of albums) {
    const dir = path.join(root, a.artist, a.album);
    await mkdir(dir, { recursive: true });
    for (const [i, title] of a.titles.entries()) {
      const file = path.join(dir, `${String(i + 1).padStart(2, "0")} ${title}.mp3`);
      await run("ffmpeg", [
        "-v", "error", "-y",
        "-f", "lavfi", "-i", `sine=frequency=${330 + 40 * i}:duration=4`,
        "-f", "lavfi", "-i", `color=c=${a.colour}:s=96x96:d=1`,
        "-map", "0:a", "-map", "1:v", "-c:a", "libmp3lame", "-b:a", "64k", "-c:v", "png", "-frames:v", "1",
        "-id3v2_version", "3", "-metadata:s:v", "comment=Cover (front)",
        "-metadata", `title=${title}`, "-metadata", `artist=${a.artist}`, "-metadata", `album_artist=${a.artist}`,
        "-metadata", `album=${a.album}`, "-metadata", `track=${i + 1}`, "-metadata", `date=${a.year}`,
        "-metadata", `composer=${a.composer}`,
        file,
      ]);
    }
  }
  await writeFile(
    path.join(root, "Moon Band", "Moon Album", "01 Moon River.lrc"),
    "[ti:Moon River]\n[00:00.50]First line of the moon\n[00:02.00]Second line of the moon\n",
  );
}

describe("library views", () => {
  let display, dirs, app, main;
  const errors = [];
  const warnings = [];
  const heading = () => main.locator("main h1").first().textContent();
  const nav = (name) => main.getByRole("navigation", { name: "Library" }).getByRole("button", { name, exact: true }).click();
  const page = () => main.locator("main");
  const nowTitle = () => main.locator("footer button.text-cream").first().textContent();


  before(async () => {
    display = await startDisplay();
    dirs = await makeDirs();
    const music = path.join(dirs.root, "Music");
    await makeLibrary(music);
    // The library is set up and scanned by the headless runner on the same data folder.
    await runCli(dirs, "set_music_folder", { path: music }, { wait: "scan-finished" });
    await runCli(dirs, "new_playlist", { name: "Moon mix", kind: "normal", rules: null });
    app = await launch(display.display, dirs);
    main = await app.page("main");
    main.on("console", (msg) => {
      if (msg.type() === "error") errors.push(`console: ${msg.text()}`);
      if (msg.type() === "warning") warnings.push(msg.text());
    });
    main.on("pageerror", (err) => errors.push(`page: ${err}`));
    await main.getByRole("navigation", { name: "Library" }).waitFor();
    // The songs are 4 seconds long: a song the tests start repeats, so it is still the one
    // playing whenever a test looks at it, however slowly the machine runs.
    await evaluate(main, () => {
      const player = window.__zunavoAudio.player;
      while (player.getState().repeat !== "one") player.getState().cycleRepeat();
    });
  });

  after(async () => {
    await app?.stop();
    await display?.stop();
    await dirs?.cleanup();
  });

  test("albums show their covers, then as cassettes", async () => {
    await nav("Albums");
    await main.getByText("2 albums").waitFor();
    await main.getByRole("button", { name: "Album covers" }).click();
    const covers = main.locator("main [data-album-id] img");
    await covers.first().waitFor();
    await main.waitForFunction(() =>
      [...document.querySelectorAll("main [data-album-id] img")].every((i) => i.complete && i.naturalWidth > 0),
    );
    assert.equal(await covers.count(), 2);
    assert.match(await covers.first().getAttribute("src"), /^zasset:\/\/localhost\//);
    await app.screenshot(main, "views-albums-covers");
    await main.getByRole("button", { name: "Cassettes" }).click();
    assert.equal(await main.locator("main [data-album-id] svg[role=img]").count(), 2);
    await app.screenshot(main, "views-albums-cassettes");
    await main.getByRole("button", { name: "Album covers" }).click();
  });

  test("an album's side B plays from its first song, with the whole album queued", async () => {
    await main.locator("main [data-album-id]", { hasText: "Moon Album" }).click();
    assert.equal(await heading(), "Moon Album");
    const sideB = main.getByRole("region", { name: "Side B" });
    assert.deepEqual(await sideB.locator("[data-track]").evaluateAll((rows) => rows.map((r) => r.getAttribute("data-track"))), ["3", "4"]);
    await sideB.getByRole("button", { name: /Play side B/ }).click();
    await main.waitForFunction(() => document.querySelector("footer")?.textContent?.includes("Third Step"));
    assert.equal(await nowTitle(), "Third Step");
    await main.locator(".cassette-flip svg[aria-label$='side B']").waitFor();
    await app.screenshot(main, "views-album-side-b");
    await main.locator("footer").getByRole("button", { name: "Pause" }).click();
  });

  test("artists and music directors", async () => {
    await nav("Artists");
    await main.getByText("2 artists").waitFor();
    // The grid is windowed: its tiles are drawn once it has measured its width.
    await main.getByRole("button", { name: /Moon Band/ }).first().waitFor();
    await main.getByRole("button", { name: /Sun Trio/ }).first().waitFor();
    await app.screenshot(main, "views-artists");
    await page().getByRole("button", { name: /Moon Band/ }).click();
    assert.equal(await heading(), "Moon Band");
    await main.getByText("4 songs · 1 album").waitFor();
    await nav("Music Directors");
    await main.getByText("2 music directors").waitFor();
    await page().getByRole("button", { name: /Ilai Composer/ }).waitFor();
    await app.screenshot(main, "views-music-directors");
  });

  test("folders with their crumb trail", async () => {
    await nav("Folders");
    await main.getByText("Tip: drag folders from Files onto this window to add them to your library.").waitFor();
    await page().getByRole("link", { name: /Moon Band/ }).click();
    await page().getByRole("link", { name: /Moon Album/ }).click();
    assert.equal(await heading(), "Moon Album");
    const crumbs = main.getByRole("navigation", { name: "Folder path" });
    assert.deepEqual(await crumbs.locator("button").allTextContents(), ["Music", "Moon Band"]);
    await main.getByText("4 songs").first().waitFor();
    await app.screenshot(main, "views-folder");
    await crumbs.getByRole("button", { name: "Moon Band" }).click();
    assert.equal(await heading(), "Moon Band");
  });

  test("favourites and recently played after plays", async () => {
    await nav("Songs");
    await main.getByText("7 songs").waitFor();
    await app.screenshot(main, "views-songs");
    const row = main.locator("main [role=row]", { hasText: "Sunrise" });
    await row.hover();
    await row.getByRole("button", { name: "Add to favourites" }).click();
    await row.getByRole("button", { name: "Remove from favourites" }).waitFor();
    await nav("Favourites");
    await main.getByText("1 song", { exact: true }).waitFor();
    assert.equal(await main.locator("main [role=row]").count(), 1);
    await app.screenshot(main, "views-favourites");

    // A song counts as played after half of it (2 s of 4).
    await nav("Songs");
    await main.locator("main [role=row]", { hasText: "Noon" }).dblclick();
    await main.waitForFunction(() => document.querySelector("footer")?.textContent?.includes("Noon"));
    await waitFor("Noon to be counted as played", async () => {
      const recent = await call(main, "recent_songs", { limit: 10 });
      return recent.ok && recent.value.some((s) => s.title === "Noon");
    });
    await nav("Recently Played");
    await main.locator("main [role=row]", { hasText: "Noon" }).waitFor();
    await app.screenshot(main, "views-recent");
  });

  test("search shows albums, songs, artists and playlists", async () => {
    const box = main.getByPlaceholder("Search your music");
    await box.fill("moon");
    await page().getByRole("heading", { name: "Albums" }).waitFor();
    for (const name of ["Songs", "Artists", "Playlists"]) await page().getByRole("heading", { name, exact: true }).waitFor();
    await page().getByRole("button", { name: /Moon mix/ }).waitFor();
    await app.screenshot(main, "views-search");
    await box.fill("");
  });

  test("now playing shows the cassette, the spectrum and the lyrics panel", async () => {
    await nav("Albums");
    await main.locator("main [data-album-id]", { hasText: "Moon Album" }).click();
    await main.getByRole("button", { name: "Track list" }).click();
    await main.locator("main [role=row]", { hasText: "Moon River" }).dblclick();
    await main.waitForFunction(() => document.querySelector("footer")?.textContent?.includes("Moon River"));
    await main.getByRole("button", { name: "Open cassette view" }).click();
    await main.locator("main canvas").waitFor();
    // No panel is stored yet, so the queue shows first; Lyrics switches to the lyrics.
    await page().locator("section[aria-label=Queue]").waitFor();
    await page().getByRole("button", { name: "Lyrics", exact: true }).click();
    const panel = page().getByRole("region", { name: "Lyrics" });
    // The .lrc file beside the song is shown, its current line following the playback.
    await panel.getByText(".lrc file").waitFor();
    await panel.locator("[aria-current=true]", { hasText: "line of the moon" }).waitFor();
    await app.screenshot(main, "views-now-playing");
    await main.locator("footer").getByRole("button", { name: "Pause" }).click();
    await page().getByRole("button", { name: "Queue", exact: true }).click();
    await page().locator("section[aria-label=Queue]").waitFor();
    const current = await page().locator("section[aria-label=Queue] [aria-current=true]").getAttribute("aria-label");
    assert.equal(current, `Play ${await nowTitle()}`);
    await app.screenshot(main, "views-now-playing-queue");
    await main.locator("footer").getByRole("button", { name: "Queue" }).click();
    assert.equal(await heading(), "Queue");
    await page().getByText(/^Song \d of 4 songs · \d songs? up next$/).waitFor();
    assert.equal(await page().locator("[role=row][data-row-index]").count(), 4);
    await app.screenshot(main, "views-queue");
    assert.deepEqual(errors.filter((e) => !/not found/.test(e)), []);
  });

  test("now playing at the default window size shows its whole stage and panel without scrolling", async () => {
    assert.deepEqual(await evaluate(main, () => [innerWidth, innerHeight]), [1280, 820]);
    await main.locator("footer").getByRole("button", { name: "Cassette view", exact: true }).click();
    await main.locator("main canvas").waitFor();
    const button = (name) => page().getByRole("button", { name, exact: true });
    const stage = {
      cassette: main.locator("main .cassette-flip svg[role=img]"),
      spectrum: main.locator("main canvas"),
      title: page().locator("h1"),
      Lyrics: button("Lyrics"),
      Queue: button("Queue"),
    };
    // The queue panel is open since the test above; Queue closes it and brings the "Up next" list.
    const panels = [
      ["queue", { panel: page().locator("section[aria-label=Queue]") }],
      ["off", { "Up next": page().getByText("Up next", { exact: true }).locator("..") }],
      ["lyrics", { panel: page().getByRole("region", { name: "Lyrics" }) }],
    ];
    for (const [name, side] of panels) {
      if (name === "off") await button("Queue").click();
      if (name === "lyrics") await button("Lyrics").click();
      for (const locator of Object.values(side)) await locator.waitFor();
      await app.screenshot(main, `views-now-playing-1280x820-${name}`);
      assert.deepEqual(await needsScrolling(main, { ...stage, ...side }), [], `side panel ${name}`);
    }
  });

  test("the desktop's media controls get the playing song's cover as an image they accept", async () => {
    // A song of the Moon album (each has the album's embedded cover) is current since the test above.
    const src = await waitFor("the media session's cover", () =>
      evaluate(main, () => navigator.mediaSession.metadata?.artwork?.[0]?.src ?? null),
    );
    assert.match(src, /^blob:/);
    const size = await evaluate(
      main,
      (src) =>
        new Promise((resolve) => {
          const image = new Image();
          image.onload = () => resolve([image.naturalWidth, image.naturalHeight]);
          image.onerror = () => resolve(null);
          image.src = src;
        }),
      src,
    );
    assert.deepEqual(size, [96, 96]);
    assert.equal(await evaluate(main, () => navigator.mediaSession.metadata.title), await nowTitle());
    assert.deepEqual(warnings.filter((w) => /MediaImage|zasset:/.test(w)), []);
  });

  test("from the keyboard: the new-playlist menu, its dialog's focus coming back, and no shortcut behind a view's own dialog", async () => {
    const focused = () =>
      evaluate(main, () => {
        const el = document.activeElement;
        if (!el || el === document.body) return null;
        return el.getAttribute("aria-label") ?? el.getAttribute("placeholder") ?? el.textContent.trim();
      });
    const plus = main.getByRole("button", { name: "New playlist" });
    await plus.focus();
    await main.keyboard.press("Enter");
    await main.getByRole("menu").waitFor();
    assert.equal(await focused(), "New Playlist…");
    await main.keyboard.press("ArrowUp");
    assert.equal(await focused(), "New Mixtape…");
    await main.keyboard.press("ArrowDown");
    await main.keyboard.press("Enter");
    const dialog = main.getByRole("dialog", { name: "New Playlist" });
    await dialog.waitFor();
    await main.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.equal(await focused(), "New playlist");

    await nav("Radio");
    await main.getByRole("button", { name: "Add by Link…" }).click();
    const link = main.getByRole("dialog", { name: "Add a Station by Link" });
    await link.waitFor();
    await link.getByRole("button", { name: "Cancel" }).focus();
    const shuffle = () => main.getByRole("button", { name: /^Shuffle/ }).getAttribute("aria-label");
    const before = await shuffle();
    await main.keyboard.press("s");
    assert.equal(await shuffle(), before);
    assert.equal(await focused(), "Cancel");
    await main.keyboard.press(" ");
    await link.waitFor({ state: "detached" });
    assert.equal(await shuffle(), before);
    // S with the dialog gone turns shuffle over: had the S behind the dialog done so too, this
    // one would only turn it back. Once more restores it.
    await main.keyboard.press("s");
    await waitFor("S to turn shuffle over", async () => (await shuffle()) !== before);
    await main.keyboard.press("s");
    await waitFor("S to turn shuffle back", async () => (await shuffle()) === before);
  });
});
