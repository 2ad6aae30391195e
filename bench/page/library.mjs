// The page benchmark's library: 100,000 songs in 10,000 albums, made once and kept.
//
// The catalogue comes from the catalogue benchmark's generator (a database written directly,
// not scanned): building 100,000 tagged files and scanning them takes far longer than the
// measurements themselves. The songs' paths are then moved under a real music folder of this
// data folder, where every song is a hard link of one tiny tagged MP3 whose size and time the
// catalogue records, so the program's start-up scan walks 100,000 real files and finds them
// unchanged, and the folder watcher sees a file rewritten on disk. Each album's cover is a
// real JPEG (hard links of a few pictures) in the program's artwork folder.
import { execFile } from "node:child_process";
import { copyFileSync, existsSync, linkSync, mkdirSync, renameSync, rmSync, statSync, utimesSync, writeFileSync } from "node:fs";
import path from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);
const APP_ID = "com.orvik.zunavo";
const COVERS = 24;

const sql = async (db, text) => (await run("sqlite3", [db, text], { maxBuffer: 256 * 1024 * 1024 })).stdout;
const quote = (text) => `'${text.replaceAll("'", "''")}'`;

/** Where the pieces of the library live under `dir`. */
export function libraryPaths(dir) {
  return {
    dir,
    catalogue: path.join(dir, "catalogue"),
    template: path.join(dir, "template.db"),
    music: path.join(dir, "music"),
    tiny: path.join(dir, "tiny.mp3"),
    xdg: path.join(dir, "xdg"),
    appData: path.join(dir, "xdg", APP_ID),
    db: path.join(dir, "xdg", APP_ID, "library.db"),
  };
}

async function ffmpeg(args) {
  await run("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args]);
}

/** A short silent MP3 tagged with `tags`, written to `file`. */
export async function writeTinyMp3(file, tags = {}) {
  const meta = Object.entries(tags).flatMap(([k, v]) => ["-metadata", `${k}=${v}`]);
  await ffmpeg(["-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono", "-t", "0.2", "-c:a", "libmp3lame", "-b:a", "32k", ...meta, file]);
}

/** Makes the library under `dir` unless it is there; `log` reports the steps. */
export async function ensureLibrary(dir, { generator, log }) {
  const p = libraryPaths(dir);
  if (existsSync(p.template)) return p;
  mkdirSync(dir, { recursive: true });

  const generated = path.join(p.catalogue, "data", "library.db");
  if (!existsSync(generated)) {
    if (!existsSync(generator)) throw new Error(`${generator} is missing: configure with -DZUNAVO_BENCH=ON and build catalogue_bench`);
    log("generating the catalogue (100,000 songs) with catalogue_bench");
    // A label no case has: the generator runs and no command is timed.
    await run(generator, ["--keep", p.catalogue, "--runs", "1", "--only", "(generate only)"], { maxBuffer: 16 * 1024 * 1024 });
  }
  const staging = `${p.template}.part`;
  copyFileSync(generated, staging);

  log("writing the music folder: one hard link per song");
  await writeTinyMp3(p.tiny, { title: "Tiny", artist: "Bench" });
  const tiny = statSync(p.tiny);
  const mtime = Math.floor(tiny.mtimeMs / 1000);
  const from = "/bench/music";
  await sql(
    staging,
    `UPDATE songs SET path = ${quote(p.music)} || substr(path, ${from.length + 1}), file_size = ${tiny.size}, file_mtime = ${mtime};
     UPDATE albums SET artwork_path = ${quote(path.join(p.appData, "artwork", "cover-"))} || printf('%05d', id) || '.jpg';
     UPDATE songs SET artwork_path = (SELECT artwork_path FROM albums WHERE albums.id = songs.album_id);
     INSERT OR REPLACE INTO settings (key, value) VALUES ('library_folders', ${quote(JSON.stringify([p.music]))});
     INSERT OR REPLACE INTO settings (key, value) VALUES ('music_folder', ${quote(p.music)});
     PRAGMA wal_checkpoint(TRUNCATE);`,
  );
  rmSync(p.music, { recursive: true, force: true });
  const made = new Set();
  const files = (await sql(staging, "SELECT path FROM songs WHERE missing = 0")).split("\n").filter(Boolean);
  files.forEach((file, i) => {
    const folder = path.dirname(file);
    if (!made.has(folder)) {
      mkdirSync(folder, { recursive: true });
      made.add(folder);
    }
    linkSync(tinySource(p, i), file);
  });

  log("writing the covers");
  const artwork = path.join(p.appData, "artwork");
  mkdirSync(artwork, { recursive: true });
  const pictures = [];
  for (let i = 0; i < COVERS; i++) {
    const picture = path.join(dir, `cover-${i}.jpg`);
    await ffmpeg(["-f", "lavfi", "-i", `mandelbrot=size=600x600:start_scale=${0.5 + i / 10}`, "-frames:v", "1", "-q:v", "4", picture]);
    pictures.push(picture);
  }
  const albums = Number((await sql(staging, "SELECT MAX(id) FROM albums")).trim());
  for (let id = 1; id <= albums; id++) {
    const cover = path.join(artwork, `cover-${String(id).padStart(5, "0")}.jpg`);
    rmSync(cover, { force: true });
    linkSync(pictures[id % COVERS], cover);
  }
  renameSync(staging, p.template);
  writeFileSync(path.join(dir, "README"), "The page benchmark's library (bench/page/run.mjs). Delete this folder to make it again.\n");
  return p;
}

/** A file system allows some 65,000 links to one file: every 50,000 songs share one copy. */
const LINKS_PER_COPY = 50000;

/** The copy of the tiny file that song `i` links to: same size and time as the first. */
function tinySource(p, i) {
  const n = Math.floor(i / LINKS_PER_COPY);
  if (n === 0) return p.tiny;
  const copy = `${p.tiny.slice(0, -4)}-${n}.mp3`;
  if (!existsSync(copy)) {
    copyFileSync(p.tiny, copy);
    const { atime, mtime } = statSync(p.tiny);
    utimesSync(copy, atime, mtime);
  }
  return copy;
}

/** A fresh copy of the catalogue for one start of the program. */
export function freshCatalogue(p) {
  mkdirSync(p.appData, { recursive: true });
  for (const suffix of ["", "-wal", "-shm"]) rmSync(p.db + suffix, { force: true });
  copyFileSync(p.template, p.db);
}

/** A song of the album first in name order: its path and tags, for the rewrite on disk. */
export async function songToRewrite(p) {
  const row = await sql(
    p.template,
    `SELECT s.path, s.artist, COALESCE(s.album_artist, ''), al.name, COALESCE(s.track_number, 1), s.title
       FROM songs s JOIN albums al ON al.id = s.album_id
      WHERE s.missing = 0 ORDER BY al.name COLLATE NOCASE, s.id LIMIT 1`,
  );
  const [file, artist, albumArtist, album, track, title] = row.trim().split("|");
  return { file, tags: { artist, album_artist: albumArtist, album, track, title } };
}

/** Rewrites the song's file with a new title, as a tag editor does: a new file renamed over it. */
export async function rewriteSong(p, song, n) {
  const next = path.join(p.dir, "rewrite.mp3");
  await writeTinyMp3(next, { ...song.tags, title: `${song.tags.title} (take ${n})` });
  renameSync(next, song.file);
}

/** Puts the song's file back as a hard link of the tiny file, as the catalogue expects. */
export function restoreSong(p, song) {
  const next = `${song.file}.restore`;
  rmSync(next, { force: true });
  linkSync(p.tiny, next);
  renameSync(next, song.file);
}

/** Ids the benchmark's calls use: the artist with the most songs and a normal playlist. */
export async function libraryFacts(p) {
  const artist = Number(
    (await sql(p.template, "SELECT artist_id FROM song_artists GROUP BY artist_id ORDER BY COUNT(*) DESC LIMIT 1")).trim(),
  );
  const songs = Number((await sql(p.template, "SELECT COUNT(*) FROM songs WHERE missing = 0")).trim());
  return { artist, songs };
}
