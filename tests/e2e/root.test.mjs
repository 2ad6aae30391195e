// A start as root: the web engine does not run as root with its sandbox on, and would end the
// process in its own words only. The program says itself why it cannot start and what to do,
// before it opens or makes anything; with the sandbox switched off it starts as usual.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { BIN, makeDirs, programEnv, startDisplay } from "./lib/app.mjs";

const asRoot = process.geteuid?.() === 0;
let display, dirs;

before(async () => {
  display = await startDisplay();
  dirs = await makeDirs();
});
after(async () => {
  await display?.stop();
  await dirs?.cleanup();
});

/** Runs the program to its end (killed after `ms`): its exit code and both outputs. */
function runOnce(env, ms = 60_000) {
  const proc = spawn(BIN, [], { env, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  proc.stdout.on("data", (d) => (output += d));
  proc.stderr.on("data", (d) => (output += d));
  const timer = setTimeout(() => proc.kill("SIGKILL"), ms);
  return new Promise((resolve) =>
    proc.on("exit", (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, output });
    }),
  );
}

test("as root with the sandbox on, the program says why it cannot start and what to do", { skip: !asRoot && "not root" }, async () => {
  const env = programEnv(display.display, dirs);
  delete env.QTWEBENGINE_DISABLE_SANDBOX;
  delete env.QTWEBENGINE_CHROMIUM_FLAGS;
  const { code, signal, output } = await runOnce(env);
  assert.equal(signal, null, output);
  assert.notEqual(code, 0, output);
  assert.match(output, /^Zunavo cannot start as root: /, output);
  assert.match(output, /Start Zunavo as a normal user\./);
  assert.match(output, /QTWEBENGINE_DISABLE_SANDBOX=1 zunavo/);
  assert.doesNotMatch(output, /Running as root without --no-sandbox/);
  // Nothing was opened or made.
  assert.equal(existsSync(dirs.appData), false);
});
