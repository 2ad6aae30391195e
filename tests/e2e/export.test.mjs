// Export, drive eject and clipboard copy in the real program on a generated, scanned library: a
// playlist is exported from its page to a folder on a stand-in removable drive (a mountinfo,
// sysfs and udev tree of the test's own, and a udisksctl script on PATH), the summary dialog
// ejects that drive, and the playlist's songs are copied to the clipboard, read back in the
// formats a file manager pastes. Screenshots go to build/e2e-screenshots/.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { chmod, mkdir, readdir, readFile, stat, symlink, writeFile } from "node:fs/promises";
import { existsSync, statSync } from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { call, collect, launch, makeDirs, ROOT, startDisplay, waitForCollected } from "./lib/app.mjs";

const run = promisify(execFile);
const CLI = process.env.ZUNAVO_CLI ?? path.join(ROOT, "build/zunavo-cli");
const TITLES = ["Moon River", "Second Light", "Third Step"];

/** Tagged two-second MP3 files of one album. */
async function makeLibrary(dir) {
  await mkdir(dir, { recursive: true });
  for (const [i, title] of TITLES.entries()) {
    await run("ffmpeg", [
      "-v", "error", "-y", "-f", "lavfi", "-i", `sine=frequency=${300 + 50 * i}:duration=2`,
      "-c:a", "libmp3lame", "-b:a", "64k", "-id3v2_version", "3",
      "-metadata", `title=${title}`, "-metadata", "artist=Moon Band", "-metadata", "album=Moon Album",
      "-metadata", `track=${i + 1}`,
      path.join(dir, `${i + 1} ${title}.mp3`),
    ]);
  }
}

/**
 * The system's view of a USB stick (/dev/sdb1, 8:17, labelled STICK) mounted at `stick`, and a
 * udisksctl that records its calls and, on unmount, takes the stick out of mountinfo.
 */
async function makeDrive(root, stick) {
  const tree = path.join(root, "drive");
  const mountinfo = path.join(tree, "mountinfo");
  const sysfs = path.join(tree, "sys");
  const disk = path.join(sysfs, "devices/pci0000:00/usb1/1-1/host6/block/sdb");
  await mkdir(path.join(disk, "sdb1"), { recursive: true });
  await writeFile(path.join(disk, "removable"), "1\n");
  await writeFile(path.join(disk, "sdb1/partition"), "1\n");
  await mkdir(path.join(sysfs, "dev/block"), { recursive: true });
  await symlink("../../devices/pci0000:00/usb1/1-1/host6/block/sdb/sdb1", path.join(sysfs, "dev/block/8:17"));
  await mkdir(path.join(tree, "udev"));
  await writeFile(path.join(tree, "udev/b8:17"), "E:ID_FS_LABEL=STICK\n");
  await mkdir(stick, { recursive: true });
  await writeFile(mountinfo, `90 22 8:17 / ${stick} rw,nosuid shared:50 - vfat /dev/sdb1 rw\n`);
  const bin = path.join(tree, "bin");
  await mkdir(bin);
  const calls = path.join(tree, "calls");
  await writeFile(
    path.join(bin, "udisksctl"),
    `#!/bin/sh\necho "$@" >> '${calls}'\n[ "$1" = unmount ] && : > '${mountinfo}'\nexit 0\n`,
  );
  await chmod(path.join(bin, "udisksctl"), 0o755);
  return {
    calls,
    env: {
      ZUNAVO_MOUNTINFO: mountinfo,
      ZUNAVO_SYSFS: sysfs,
      ZUNAVO_UDEV_DATA: path.join(tree, "udev"),
      PATH: `${bin}:${process.env.PATH}`,
    },
  };
}

/** The clipboard reader, built on first use beside the other e2e tools. */
async function clipboardReader() {
  const tool = path.join(ROOT, "build/e2e-tools/clipread");
  const source = path.join(ROOT, "tests/e2e/tools/clipread.c");
  if (!existsSync(tool) || statSync(tool).mtimeMs < statSync(source).mtimeMs) {
    await mkdir(path.dirname(tool), { recursive: true });
    await run("cc", ["-O2", "-o", tool, source, "-lX11"]);
  }
  return tool;
}

describe("export and clipboard", () => {
  let display, dirs, app, main, drive, stick;
  const errors = [];

  before(async () => {
    display = await startDisplay();
    dirs = await makeDirs();
    const music = path.join(dirs.root, "Music");
    await makeLibrary(path.join(music, "Moon Band"));
    stick = path.join(dirs.root, "media/STICK");
    drive = await makeDrive(dirs.root, stick);
    const env = { ...process.env, XDG_DATA_HOME: dirs.data, XDG_CACHE_HOME: dirs.cache };
    const cli = async (...args) => {
      const { stdout } = await run(CLI, args, { env });
      // The answer's line; events (a start-up scan's, say) may come before or after it.
      const answer = stdout.trim().split("\n").map((l) => JSON.parse(l)).find((l) => "ok" in l);
      assert.equal(answer?.ok, true, stdout);
      return answer.value;
    };
    await cli("--wait", "scan-finished", "--timeout", "60", "set_music_folder", JSON.stringify({ path: music }));
    const ids = await cli("folder_songs", JSON.stringify({ path: music }));
    const playlist = await cli("new_playlist", JSON.stringify({ name: "Road Trip", kind: "normal" }));
    await cli("playlist_add", JSON.stringify({ playlistId: playlist.id, songIds: ids }));
    app = await launch(display.display, dirs, { env: drive.env });
    main = await app.page("main");
    main.on("pageerror", (err) => errors.push(`page: ${err}`));
    await main.getByRole("navigation", { name: "Library" }).getByRole("button", { name: /^Road Trip/ }).click();
    await main.waitForFunction(() => document.querySelector("main h1")?.textContent === "Road Trip");
  });

  after(async () => {
    await app?.stop();
    await display?.stop();
    await dirs?.cleanup();
  });

  test("a playlist exports to the stick as numbered files with a playlist, and the stick ejects", async () => {
    await collect(main, "export-finished");
    await main.getByRole("button", { name: "Export to Folder…" }).click();
    // The folder picker's title has typographic quotes and an ellipsis, several bytes each: the
    // pattern skips over them.
    await app.answerDialog("Export .*Road Trip.* to.*", { text: stick });
    const [summary] = await waitForCollected(main, "export-finished");
    const folder = path.join(stick, "Road Trip");
    assert.deepEqual(summary, {
      copied: 3, skipped: 0, failed: [], cancelled: false, folder, volume: `STICK (${stick})`,
    });

    const names = TITLES.map((t, i) => `0${i + 1} - ${t}.mp3`);
    assert.deepEqual((await readdir(folder)).sort(), [...names, "Road Trip.m3u"].sort());
    const m3u = await readFile(path.join(folder, "Road Trip.m3u"), "utf8");
    assert.equal(m3u, "#EXTM3U\n" + TITLES.map((t, i) => `#EXTINF:2,Moon Band - ${t}\n${names[i]}\n`).join(""));
    const original = await stat(path.join(dirs.root, "Music/Moon Band/1 Moon River.mp3"));
    assert.equal((await stat(path.join(folder, names[0]))).size, original.size);

    const dialog = main.getByRole("dialog");
    await dialog.getByText("3 songs copied").waitFor();
    assert.equal(await dialog.getByTitle(folder).textContent(), "STICK › Road Trip");
    await app.screenshot(main, "export-done");

    await dialog.getByRole("button", { name: `Eject STICK (${stick})` }).click();
    await main.getByText(`STICK (${stick}) ejected. You can unplug it now.`).waitFor();
    assert.equal(await dialog.count(), 0);
    assert.equal(await readFile(drive.calls, "utf8"), "unmount -b /dev/sdb1\npower-off -b /dev/sdb1\n");
    await app.screenshot(main, "export-ejected");

    // The drive is gone now: a second eject is refused with the core's text.
    assert.deepEqual(await call(main, "eject_export_drive"), {
      ok: false, error: "That folder isn't on a removable drive",
    });
  });

  test("the playlist's songs go to the clipboard as one folder of numbered files", async () => {
    await main.getByRole("button", { name: "Copy Files" }).click();
    await main.getByText("3 songs copied as a “Road Trip” folder.", { exact: false }).waitFor();
    // Staged in the program's own folder under "clipboard".
    const clipboard = path.join(dirs.appData, "clipboard");
    const own = (await readdir(clipboard, { withFileTypes: true })).filter((e) => e.isDirectory());
    assert.equal(own.length, 1);
    const staged = path.join(clipboard, own[0].name, "Road Trip");
    assert.deepEqual((await readdir(staged)).sort(), [
      "01 - Moon River.mp3", "02 - Second Light.mp3", "03 - Third Step.mp3", "Road Trip.m3u",
    ]);
    // Hard links: the same file as the song, no copy of its data.
    const song = await stat(path.join(dirs.root, "Music/Moon Band/1 Moon River.mp3"));
    assert.equal((await stat(path.join(staged, "01 - Moon River.mp3"))).ino, song.ino);

    const reader = await clipboardReader();
    const read = async (target) =>
      (await run(reader, [target], { env: { ...process.env, DISPLAY: display.display } })).stdout;
    const uri = `file://${staged.split("/").map(encodeURIComponent).join("/")}`;
    assert.equal(await read("text/uri-list"), `${uri}\r\n`);
    assert.equal(await read("x-special/gnome-copied-files"), `copy\n${uri}`);
    await app.screenshot(main, "export-clipboard");
    assert.deepEqual(errors, []);
  });
});
