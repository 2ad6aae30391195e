// A new library's first scan, started from the welcome screen in the real program: every text the
// page shows on the way is watched, and from the folder's choice until the albums show the page
// never calls the library empty.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import { evaluate, launch, startDisplay, waitFor } from "./lib/app.mjs";
import { makeMusicDirs } from "./lib/library.mjs";

const run = promisify(execFile);
const ALBUMS = 30;
const SONGS_PER_ALBUM = 10;

/** An ID3v2.3 tag of Latin-1 text frames. */
function id3(frames) {
  const bodies = Object.entries(frames).map(([id, text]) => {
    const value = Buffer.from(`\0${text}`, "latin1");
    const header = Buffer.alloc(10);
    header.write(id, 0, "latin1");
    header.writeUInt32BE(value.length, 4);
    return Buffer.concat([header, value]);
  });
  const body = Buffer.concat(bodies);
  const header = Buffer.from([0x49, 0x44, 0x33, 3, 0, 0, 0, 0, 0, 0]);
  // The size in four 7-bit bytes.
  for (let i = 0; i < 4; i++) header[9 - i] = (body.length >> (7 * i)) & 0x7f;
  return Buffer.concat([header, body]);
}

/** 300 songs in 30 albums: one untagged second of tone, each copy under a tag of its own. */
async function writeLibrary(music, work) {
  const tone = path.join(work, "tone.mp3");
  await run("ffmpeg", [
    "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-b:a", "64k",
    "-map_metadata", "-1", "-id3v2_version", "0", "-write_xing", "0", tone,
  ]);
  const audio = await readFile(tone);
  for (let a = 1; a <= ALBUMS; a++) {
    const dir = path.join(music, `Album ${a}`);
    await mkdir(dir);
    for (let t = 1; t <= SONGS_PER_ALBUM; t++) {
      const tag = id3({ TIT2: `Song ${a}.${t}`, TPE1: `Band ${a % 7}`, TALB: `Album ${a}`, TRCK: String(t) });
      await writeFile(path.join(dir, `${t} Song.mp3`), Buffer.concat([tag, audio]));
    }
  }
}

let display, dirs, app, main;
before(async () => {
  display = await startDisplay();
  dirs = await makeMusicDirs();
  await writeLibrary(dirs.music, dirs.work);
  app = await launch(display.display, dirs);
  main = await app.page("main");
});
after(async () => {
  await app?.stop();
  await display?.stop();
  await dirs?.cleanup();
});

test("from the first scan's end until its albums show, the page never says there are none", async () => {
  await main.getByRole("heading", { name: "Welcome to Zunavo" }).waitFor();
  // Every change of the page's text is looked at as it is made, before it can be painted.
  await evaluate(main, () => {
    const seen = { empty: 0, scanning: 0, notice: false, albums: 0 };
    window.__firstScan = seen;
    const look = () => {
      const text = document.body.textContent ?? "";
      if (text.includes("No albums yet")) seen.empty++;
      if (text.includes("Scanning your music…")) seen.scanning++;
      if (text.includes("Library updated: 300 new songs · 300 songs in total")) seen.notice = true;
      seen.albums = Math.max(seen.albums, document.querySelectorAll("[data-album-id]").length);
    };
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await main.getByRole("button", { name: "Select Music Folder" }).click();
  await app.answerDialog("Select your music folder", { text: dirs.music });

  const seen = await waitFor("the scan's notice and its albums", async () => {
    const now = await evaluate(main, () => ({ ...window.__firstScan }));
    return now.notice && now.albums > 0 ? now : null;
  });
  assert.equal(seen.empty, 0, "the page said \"No albums yet\" while the scanned albums were on their way");
  assert.ok(seen.scanning > 0, "the page said it was scanning");
  assert.equal(await main.locator("[data-album-id]").first().isVisible(), true);
});
