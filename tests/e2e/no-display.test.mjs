// A start where there is no display: the program says in one line, in its own words, that it
// needs a graphical session, and ends as a start that cannot go on does (101), before it opens or
// makes anything, instead of the toolkit's abort.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync } from "node:fs";
import { BIN, HANG_LIMIT_MS, makeDirs, programEnv } from "./lib/app.mjs";

let dirs;
before(async () => {
  dirs = await makeDirs();
});
after(async () => {
  await dirs?.cleanup();
});

/** Runs the program to its end: its exit code, signal and both outputs. */
function runOnce(args, env) {
  return new Promise((resolve) => {
    execFile(BIN, args, { env, timeout: HANG_LIMIT_MS, killSignal: "SIGKILL" }, (err, stdout, stderr) =>
      resolve({ code: err ? err.code : 0, signal: err?.signal ?? null, output: stdout + stderr }),
    );
  });
}

for (const args of [[], ["--bogus"]]) {
  test(`started as "${["zunavo", ...args].join(" ")}" with no display, it says what it needs and ends`, async () => {
    const env = programEnv("", dirs);
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    delete env.QT_QPA_PLATFORM;
    const { code, signal, output } = await runOnce(args, env);
    assert.equal(signal, null, output);
    assert.equal(code, 101, output);
    assert.match(output, /^Zunavo needs a graphical session\b[^\n]*xvfb-run[^\n]*\n$/, output);
    assert.equal(existsSync(dirs.appData), false);
  });
}

test("--help needs no display", async () => {
  const env = programEnv("", dirs);
  delete env.DISPLAY;
  delete env.QT_QPA_PLATFORM;
  const { code, output } = await runOnce(["--help"], env);
  assert.equal(code, 0, output);
  assert.match(output, /^usage: zunavo \[--help\]/);
});
