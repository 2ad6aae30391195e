// Browser tests of the built page: builds it once into a temporary folder, serves it on
// 127.0.0.1, and opens it in Debian's Chromium with a stand-in for the desktop bridge that
// records every call, answers from fixtures and lets a test send events.
import assert from "node:assert/strict";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const { chromium } = require("playwright-core");

const UI = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
};

/** The page as the program builds it, plus the test-only gallery.html beside index.html. */
async function build() {
  const out = await mkdtemp(path.join(os.tmpdir(), "zunavo-page-"));
  const { build: viteBuild } = await import("vite");
  await viteBuild({
    root: UI,
    configFile: path.join(UI, "vite.config.ts"),
    logLevel: "error",
    build: {
      outDir: out,
      emptyOutDir: true,
      rollupOptions: { input: { index: path.join(UI, "index.html"), gallery: path.join(UI, "gallery.html") } },
    },
  });
  return out;
}

function serve(root) {
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    // The program serves Qt's own channel script; the stand-in bridge makes it unnecessary here.
    if (url.pathname === "/qwebchannel.js") {
      res.writeHead(200, { "Content-Type": TYPES[".js"] });
      res.end("");
      return;
    }
    const file = path.join(root, path.normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, ""));
    try {
      const body = await readFile(file);
      res.writeHead(200, { "Content-Type": TYPES[path.extname(file)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

/** Installed before the page's scripts: the bridge object the page's client talks to. */
function installBridge({ fixtures, label, delays }) {
  const signal = () => {
    const handlers = [];
    return { connect: (h) => handlers.push(h), fire: (...a) => handlers.forEach((h) => h(...a)) };
  };
  const bridge = {
    windowLabel: label,
    platform: "linux",
    assetOrigin: "zasset://localhost",
    reply: signal(),
    event: signal(),
    dialogResult: signal(),
    invoke(id, command, argsJson) {
      window.__calls.push({ command, args: JSON.parse(argsJson), at: performance.now() });
      const answer = window.__fixtures[command];
      setTimeout(() => {
        if (!answer) bridge.reply.fire(id, false, JSON.stringify(`Command ${command} not found`));
        else if ("error" in answer) bridge.reply.fire(id, false, JSON.stringify(answer.error));
        else bridge.reply.fire(id, true, JSON.stringify(answer.value ?? null));
      }, delays[command] ?? 0);
    },
    emit(name, payloadJson) {
      window.__emitted.push({ to: null, name, payload: JSON.parse(payloadJson) });
    },
    emitTo(to, name, payloadJson) {
      window.__emitted.push({ to, name, payload: JSON.parse(payloadJson) });
    },
    startDrag() {
      window.__drags++;
    },
    openDialog(id, optionsJson) {
      window.__dialogs.push({ id, options: JSON.parse(optionsJson) });
    },
    saveDialog(id, optionsJson) {
      window.__dialogs.push({ id, options: JSON.parse(optionsJson) });
    },
  };
  window.__calls = [];
  window.__emitted = [];
  window.__dialogs = [];
  window.__drags = 0;
  window.__fixtures = fixtures;
  window.__send = (name, payload) => bridge.event.fire(name, JSON.stringify(payload ?? null));
  window.__answerDialog = (value) => {
    const last = window.__dialogs[window.__dialogs.length - 1];
    bridge.dialogResult.fire(last.id, JSON.stringify(value));
  };
  window.__ZUNAVO_TEST_BRIDGE__ = bridge;
}

export function settings(musicFolder = "/music", extra = {}) {
  return {
    musicFolder,
    folders: musicFolder ? [musicFolder] : [],
    watchEnabled: true,
    scanning: false,
    composerFallback: true,
    cleanupPatterns: [],
    ...extra,
  };
}

export const HANG_LIMIT_MS = 60_000;

/** Lets the page finish what its queued promise callbacks do: one turn of its event loop. */
export function settled(page) {
  return page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
}

/**
 * Waits until `problem(arg)`, run in the page, answers null (checked on every animation frame,
 * so after each of the page's renders; the limit only ends a hang). Only when it never does is
 * it asked once more, so that the failure shows the problem: asking again after a success could
 * catch a later frame of a scroll still moving.
 */
export async function assertNoProblem(page, problem, arg) {
  const found = await page
    .waitForFunction(`(${problem})(${JSON.stringify(arg)}) === null`, null, { polling: "raf", timeout: HANG_LIMIT_MS })
    .then(
      () => true,
      () => false,
    );
  if (!found) assert.equal(await page.evaluate(problem, arg), null);
}

/** Chromium switches for a quiet test browser: no sandbox, GPU, QUIC or background traffic. */
export const CHROMIUM_FLAGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/**
 * The built page, its server and a browser; `open` gives a fresh page per test. `browserArgs`
 * are more Chromium switches (for example `--blink-settings=...` for the pointers it reports).
 */
export async function startPage({ browserArgs = [] } = {}) {
  const dist = await build();
  const server = await serve(dist);
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--headless", ...CHROMIUM_FLAGS, ...browserArgs],
    // Playwright gives every launch a fresh temporary profile of its own.
  });
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    /**
     * Opens `file` (index.html, or the test-only gallery.html) with `hash` in a `viewport` window (1280x820 unless given). `fixtures` maps a command to
     * {value} or {error}; commands without one answer "Command X not found". With `clock` the
     * page's timers run on a clock the test moves. Without `scripts` the page's own scripts never
     * run: what shows is the HTML and its styles alone. With `hasTouch` the page sees a
     * touchscreen as its only pointer (no pointer that can hover).
     */
    async open({
      file = "index.html", hash = "", fixtures = {}, label = "main", delays = {}, reducedMotion = "no-preference", storage = {},
      clock = false, scripts = true, hasTouch = false, viewport = { width: 1280, height: 820 },
    } = {}) {
      const context = await browser.newContext({ viewport, reducedMotion, javaScriptEnabled: scripts, hasTouch });
      // Waits are for conditions; their limit only ends a hang on a busy machine.
      context.setDefaultTimeout(HANG_LIMIT_MS);
      // A page clock the test moves itself (page.clock.pauseAt / runFor).
      if (clock) await context.clock.install();
      await context.addInitScript(installBridge, { fixtures, label, delays });
      if (Object.keys(storage).length > 0) {
        await context.addInitScript((entries) => {
          for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
        }, storage);
      }
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (err) => errors.push(String(err)));
      page.on("console", (msg) => msg.type() === "error" && errors.push(msg.text()));
      await page.goto(`${origin}/${file}${hash}`);
      if (scripts) await page.waitForFunction(() => document.getElementById("root")?.childElementCount > 0);
      page.errors = errors;
      page.calls = (command) =>
        page.evaluate((c) => window.__calls.filter((x) => !c || x.command === c), command);
      page.send = (name, payload) => page.evaluate(([n, p]) => window.__send(n, p), [name, payload]);
      page.closeContext = () => context.close();
      return page;
    },
    async stop() {
      await browser.close();
      await new Promise((r) => server.close(r));
      await rm(dist, { recursive: true, force: true });
    },
  };
}

/**
 * Marks the elements that match `selector`, so that `redrawn` can tell which of them React drew
 * again since: React keeps an element's latest props on the element itself, and a component
 * that draws again hands its element a new props object (its handlers are new closures), while
 * one that is skipped leaves the object as it was.
 */
export function markDrawn(page, selector) {
  return page.evaluate((sel) => {
    for (const el of document.querySelectorAll(sel)) {
      const key = Object.keys(el).find((k) => k.startsWith("__reactProps$"));
      el.__drawnProps = key ? el[key] : undefined;
    }
  }, selector);
}

/** The `attribute` of each element matching `selector` that is new or drawn again since `markDrawn`. */
export function redrawn(page, selector, attribute) {
  return page.evaluate(
    ([sel, attr]) =>
      [...document.querySelectorAll(sel)]
        .filter((el) => {
          const key = Object.keys(el).find((k) => k.startsWith("__reactProps$"));
          return !("__drawnProps" in el) || el[key] !== el.__drawnProps;
        })
        .map((el) => el.getAttribute(attr)),
    [selector, attribute],
  );
}
