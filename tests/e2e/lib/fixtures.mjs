// Small generated files for the end-to-end tests.
import { execFile } from "node:child_process";
import { readFile, writeFile } from "node:fs/promises";
import { promisify } from "node:util";

const run = promisify(execFile);

/** A 1x1 PNG: a picture any <img> decodes. */
export const PNG_1X1 = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "base64",
);

/**
 * An MP3 file of a tone (ffmpeg), with `tags` (title, artist, album, ...) written into it;
 * returned as bytes.
 */
export async function writeToneMp3(file, { seconds = 20, hz = 440, tags = {}, bitrate = "128k", sampleRate } = {}) {
  const metadata = Object.entries(tags).flatMap(([key, value]) => ["-metadata", `${key}=${value}`]);
  const rate = sampleRate ? ["-ar", String(sampleRate)] : [];
  await run("ffmpeg", [
    "-v", "error", "-y", "-f", "lavfi", "-i", `sine=frequency=${hz}:duration=${seconds}`, ...rate, "-b:a", bitrate, ...metadata, file,
  ]);
  return readFile(file);
}

/** A mono 16-bit sine of `hz` made by sox, in the format `file`'s ending names. */
export async function writeSoxTone(file, { seconds, hz, rate = 22050, amplitude = 0.2 }) {
  await run("sox", ["-n", "-r", String(rate), "-c", "1", "-b", "16", file, "synth", String(seconds), "sine", String(hz), "vol", String(amplitude)]);
}

/** A mono 16-bit PCM WAV file of a 440 Hz tone. */
export async function writeToneWav(file, { seconds = 1, rate = 8000 } = {}) {
  const samples = Math.round(seconds * rate);
  const data = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; i++) {
    data.writeInt16LE(Math.round(Math.sin((2 * Math.PI * 440 * i) / rate) * 12000), i * 2);
  }
  const header = Buffer.alloc(44);
  header.write("RIFF", 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write("WAVE", 8);
  header.write("fmt ", 12);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20); // PCM
  header.writeUInt16LE(1, 22); // mono
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write("data", 36);
  header.writeUInt32LE(data.length, 40);
  const bytes = Buffer.concat([header, data]);
  await writeFile(file, bytes);
  return bytes;
}
