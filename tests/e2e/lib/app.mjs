// Starts the real program under a private X server with remote debugging on loopback and
// gives the tests a Playwright Page per window. Each launch gets its own data, cache and
// runtime folders unless a test passes the same ones again (restarts, second launches).
import { spawn, execFile } from "node:child_process";
import { mkdtemp, mkdir, readFile, rm } from "node:fs/promises";
import { existsSync, statSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { createRequire } from "node:module";
import { startCdpProxy } from "./cdp-proxy.mjs";

const require = createRequire(import.meta.url);
const { chromium } = require("playwright-core");
const run = promisify(execFile);

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, "../../..");
export const BIN = process.env.ZUNAVO_BIN ?? path.join(ROOT, "build/zunavo");
export const SCREENSHOTS = path.join(ROOT, "build/e2e-screenshots");
const TOOLS = path.join(ROOT, "build/e2e-tools");
export const APP_ID = "com.orvik.zunavo";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * The limit of every wait for a real event. Waits are for conditions; the limit only ends a
 * hang, so a busy machine that takes long still passes.
 */
export const HANG_LIMIT_MS = 60_000;

/** Polls `check` until it gives a truthy value, which it returns. */
export async function waitFor(what, check, { timeout = HANG_LIMIT_MS, interval = 100 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(interval);
  }
}

/**
 * A free loopback port for the debugging server, below the kernel's range of ports for outgoing
 * connections, so that no connection of this or a parallel run takes it before the program binds it.
 */
async function freePort() {
  let low = 32768;
  try {
    low = Number((await readFile("/proc/sys/net/ipv4/ip_local_port_range", "utf8")).trim().split(/\s+/)[0]) || low;
  } catch {
    // keep the usual default
  }
  const first = Math.max(1024, low - 12_000);
  for (;;) {
    const port = first + Math.floor(Math.random() * (low - first));
    const srv = net.createServer();
    const bound = await new Promise((r) => {
      srv.once("error", () => r(false));
      srv.listen(port, "127.0.0.1", () => r(true));
    });
    if (bound) {
      await new Promise((r) => srv.close(r));
      return port;
    }
  }
}

/** What a child prints on its piped streams, gathered as it comes: read it by calling the result. */
function outputOf(proc) {
  let text = "";
  for (const stream of [proc.stdout, proc.stderr]) stream?.on("data", (d) => (text += d));
  return () => text;
}

/** Whether a child has ended, by its exit or by a signal. */
function hasEnded(proc) {
  return proc.exitCode !== null || proc.signalCode !== null;
}

/** Each private X server by display name: its process id and what it has printed so far. */
const xServers = new Map();

/**
 * A private X server (Xvfb picks a free display number itself).
 *
 * It listens on the abstract socket only, with no socket file in /tmp/.X11-unix: that folder is
 * shared with every network namespace, so the display of a test run inside one (the receiver's)
 * takes the same number as a display out here and replaces, then removes, that display's socket
 * file. A server whose socket file has gone makes a new one when it resets (after its last client
 * leaves, so between a program's stop and its relaunch), and after that it never serves the next
 * client it accepts: the relaunched program waits in its X connection for ever. Clients try the
 * abstract socket first, so nothing else changes for them.
 */
export async function startDisplay() {
  const xvfb = spawn(
    "Xvfb",
    ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-nolisten", "unix"],
    { stdio: ["ignore", "ignore", "pipe", "pipe"] },
  );
  const said = outputOf(xvfb);
  const number = await new Promise((resolve, reject) => {
    let text = "";
    xvfb.stdio[3].on("data", (d) => {
      text += d;
      if (text.includes("\n")) resolve(text.trim());
    });
    xvfb.on("exit", (code) => reject(new Error(`Xvfb ended (${code}):\n${said()}`)));
  });
  const display = `:${number}`;
  xServers.set(display, { pid: xvfb.pid, said });
  let trayer = null;
  return {
    display,
    /** A tray host on this display, so the program gets a tray icon. */
    async startTray() {
      trayer = spawn("trayer", ["--edge", "top", "--align", "right", "--width", "10", "--height", "24"], {
        env: { ...process.env, DISPLAY: display },
        stdio: ["ignore", "pipe", "pipe"],
      });
      const said = outputOf(trayer);
      // The tray exists for the program once trayer owns the system tray selection.
      const xwin = await compileTools();
      await waitFor("the tray host", () => {
        if (hasEnded(trayer))
          throw new Error(`the tray host ended (${trayer.exitCode ?? trayer.signalCode})`);
        return run(xwin, ["tray"], { env: { ...process.env, DISPLAY: display } }).then(
          () => true,
          () => false,
        );
      }).catch((err) => {
        if (said()) err.message += `\nthe tray host said:\n${said()}`;
        throw err;
      });
    },
    async stop() {
      xServers.delete(display);
      trayer?.kill("SIGTERM");
      xvfb.kill("SIGTERM");
      await new Promise((r) => (xvfb.exitCode !== null ? r() : xvfb.once("exit", r)));
    },
  };
}

/** Fresh data, cache and runtime folders for one program identity. */
export async function makeDirs() {
  const root = await mkdtemp(path.join(os.tmpdir(), "zunavo-e2e-"));
  const dirs = {
    root,
    data: path.join(root, "data"),
    cache: path.join(root, "cache"),
    runtime: path.join(root, "runtime"),
  };
  await mkdir(dirs.data);
  await mkdir(dirs.cache);
  await mkdir(dirs.runtime, { mode: 0o700 });
  dirs.appData = path.join(dirs.data, APP_ID);
  dirs.cleanup = () => rm(root, { recursive: true, force: true });
  return dirs;
}

/** The headless command runner of the build under test. */
export const CLI = process.env.ZUNAVO_CLI ?? path.join(ROOT, "build/zunavo-cli");

/**
 * Runs one command of the headless runner on the data folders of `dirs` (as the program would
 * see them), before or between launches; `wait` names an event, or a list of events, to wait
 * for.
 */
export async function runCli(dirs, command, args, { wait } = {}) {
  const env = { ...process.env, XDG_DATA_HOME: dirs.data, XDG_CACHE_HOME: dirs.cache };
  // One event or a list of events, all of which are waited for.
  const events = wait === undefined ? [] : [wait].flat();
  const flags = events.length > 0 ? [...events.flatMap((e) => ["--wait", e]), "--timeout", "60"] : [];
  return run(CLI, [...flags, command, JSON.stringify(args)], { env });
}

/** The environment the program runs in on `display` with the data folders of `dirs`. */
export function programEnv(display, dirs, extra = {}) {
  const env = { ...process.env };
  delete env.WAYLAND_DISPLAY;
  delete env.QTWEBENGINE_REMOTE_DEBUGGING;
  return {
    ...env,
    DISPLAY: display,
    QT_QPA_PLATFORM: "xcb",
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.runtime,
    QTWEBENGINE_DISABLE_SANDBOX: "1",
    ...extra,
  };
}

/** Runs the program to its end without debugging (a second launch); returns code and output. */
export async function runToEnd(display, dirs, { timeout = HANG_LIMIT_MS } = {}) {
  const started = Date.now();
  const proc = spawn(BIN, ["--some-option", "file.mp3"], {
    env: programEnv(display, dirs),
    stdio: ["ignore", "pipe", "pipe"],
  });
  const output = outputOf(proc);
  const timer = setTimeout(() => proc.kill("SIGKILL"), timeout);
  const [code, signal] = await new Promise((r) => proc.on("exit", (c, s) => r([c, s])));
  clearTimeout(timer);
  return { code, signal, output: output(), ms: Date.now() - started };
}

/** Evaluates in the page; the first evaluate after attaching may meet a context that goes. */
export async function evaluate(page, fn, arg) {
  try {
    return await page.evaluate(fn, arg);
  } catch (err) {
    if (!String(err).includes("Execution context was destroyed")) throw err;
    await page.waitForLoadState("domcontentloaded");
    return page.evaluate(fn, arg);
  }
}

/** Calls a command through the page's bridge client: {ok, value} or {ok: false, error}. */
export function call(page, command, args = {}) {
  return evaluate(
    page,
    ([command, args]) =>
      window.__zunavoShell.invoke(command, args).then(
        (value) => ({ ok: true, value }),
        (error) => ({ ok: false, error }),
      ),
    [command, args],
  );
}

/** GETs `url` from the page with XMLHttpRequest: {status, text}, with status "error" when refused. */
export function getText(page, url) {
  return evaluate(
    page,
    (url) =>
      new Promise((resolve) => {
        const x = new XMLHttpRequest();
        x.open("GET", url);
        x.onload = () => resolve({ status: x.status, text: x.responseText });
        x.onerror = () => resolve({ status: "error", text: "" });
        x.send();
      }),
    url,
  );
}

/**
 * What keeps a page from showing whole above the player bar: each of the named elements
 * (`{ name: locator }`) that does not lie inside the window above the bar while the page's scroll
 * box is at its top, as "name [x, y, width, height]", and "the page scrolls by N px" when the
 * scroll box has anything to scroll. None when the page needs no scrolling.
 */
export async function needsScrolling(page, named) {
  const [width, barTop, overflow] = await evaluate(page, () => {
    const scroller = document.querySelector("main");
    scroller.scrollTo(0, 0);
    return [
      window.innerWidth,
      document.querySelector("footer").getBoundingClientRect().top,
      scroller.scrollHeight - scroller.clientHeight,
    ];
  });
  const problems = overflow > 0 ? [`the page scrolls by ${overflow} px`] : [];
  for (const [name, locator] of Object.entries(named)) {
    const box = await locator.boundingBox();
    const inView = box && box.x >= 0 && box.y >= 0 && box.x + box.width <= width && box.y + box.height <= barTop;
    if (!inView) problems.push(`${name} ${box ? JSON.stringify([box.x, box.y, box.width, box.height].map(Math.round)) : "absent"}`);
  }
  return problems;
}

/** Starts collecting the payloads of an event in the page (again: from an empty list). */
export function collect(page, name) {
  return evaluate(
    page,
    async (name) => {
      window.__e2eEvents ??= {};
      window.__e2eEvents[name] = [];
      // One listener per event and page; collecting again only starts a fresh list.
      window.__e2eListening ??= new Set();
      if (window.__e2eListening.has(name)) return;
      window.__e2eListening.add(name);
      await window.__zunavoShell.listen(name, (e) => window.__e2eEvents[name].push(e.payload));
    },
    name,
  );
}

export function collected(page, name) {
  return evaluate(page, (name) => window.__e2eEvents?.[name] ?? null, name);
}

export async function waitForCollected(page, name, count = 1, timeout = HANG_LIMIT_MS) {
  return waitFor(`${count} "${name}" event(s)`, async () => {
    const got = await collected(page, name);
    return got && got.length >= count ? got : null;
  }, { timeout });
}

async function compileTools() {
  const xwin = path.join(TOOLS, "xwin");
  const source = path.join(ROOT, "tests/e2e/tools/xwin.c");
  if (!existsSync(xwin) || statSync(xwin).mtimeMs < statSync(source).mtimeMs) {
    await mkdir(TOOLS, { recursive: true });
    await run("cc", ["-O2", "-o", xwin, source, "-lX11"]);
  }
  return xwin;
}

/**
 * The running program. `page(label)` gives the Page of the window labelled "main" or "mini".
 */
export class RunningApp {
  constructor(proc, display, dirs) {
    this.proc = proc;
    this.display = display;
    this.dirs = dirs;
    this.output = outputOf(proc);
    this.exited = new Promise((r) => proc.on("exit", (code, signal) => r({ code, signal })));
  }

  /** All the program has printed so far, on either stream. */
  get stderr() {
    return this.output();
  }

  get running() {
    return !hasEnded(this.proc);
  }

  /** Attaches to the debugging server on `port`; `failed()` tells early that it will never open. */
  async attach(port, failed = () => false) {
    await waitFor("the remote debugging port", async () => {
      if (!this.running) throw new Error(`the program ended early:\n${this.stderr}`);
      if (failed()) throw new Error(`the debugging server could not listen on port ${port}`);
      try {
        // A server that is still starting may accept and not answer yet: ask again after a while.
        return (await fetch(`http://127.0.0.1:${port}/json/version`, { signal: AbortSignal.timeout(10_000) })).ok;
      } catch {
        return false;
      }
    });
    this.proxy = await startCdpProxy(port);
    this.browser = await chromium.connectOverCDP(this.proxy.url);
  }

  pages() {
    return this.browser.contexts().flatMap((c) => c.pages());
  }

  /** The page of the window with this label, once its bridge is connected. */
  async page(label = "main", timeout = HANG_LIMIT_MS) {
    const wanted = (p) => (label === "mini" ? p.url().endsWith("#mini") : p.url().startsWith("zunavo://app/") && !p.url().endsWith("#mini"));
    const page = await waitFor(`the ${label} window's page`, () => this.pages().find(wanted), { timeout });
    page.setDefaultTimeout(HANG_LIMIT_MS);
    await page.waitForFunction(
      () => window.__zunavoShell && document.getElementById("root")?.childElementCount > 0,
      null,
      { timeout },
    );
    return page;
  }

  /** Waits until no page of this window is open any more. */
  async waitForNoPage(label, timeout = HANG_LIMIT_MS) {
    const wanted = (p) => (label === "mini" ? p.url().endsWith("#mini") : !p.url().endsWith("#mini"));
    await waitFor(`the ${label} window to close`, () => !this.pages().some(wanted), { timeout });
  }

  /** A close request, as from a window manager, to the window titled Zunavo of at least this width. */
  async requestClose(minWidth) {
    const xwin = await compileTools();
    await run(xwin, ["close", "Zunavo", String(minWidth)], { env: { ...process.env, DISPLAY: this.display } });
  }

  /** "viewable" or "hidden" for the window titled Zunavo of at least this width. */
  async windowState(minWidth) {
    const xwin = await compileTools();
    const { stdout } = await run(xwin, ["state", "Zunavo", String(minWidth)], {
      env: { ...process.env, DISPLAY: this.display },
    });
    return stdout.trim();
  }

  /** The X window id of the program's tray icon (docked in the tray host), or null. */
  async trayIcon() {
    const { stdout } = await run("xwininfo", ["-root", "-tree"], {
      env: { ...process.env, DISPLAY: this.display },
    });
    for (const line of stdout.split("\n")) {
      const m = line.match(/^\s+(0x[0-9a-f]+) "Zunavo": \("zunavo".*?\)\s+(\d+)x(\d+)\+/);
      if (m && Number(m[2]) <= 64 && Number(m[3]) <= 64) return String(parseInt(m[1], 16));
    }
    return null;
  }

  /** Clicks the tray icon with a mouse button (1 left, 3 right). */
  async clickTrayIcon(button) {
    const icon = await waitFor("the tray icon", () => this.trayIcon());
    // The pointer comes from elsewhere, as a user's does: with the pointer left still where the
    // last menu (which opens over the icon) closed, the next press is at times not delivered.
    await this.xdotool("mousemove", "0", "400");
    await this.xdotool("mousemove", "--window", icon, "8", "8", "click", String(button));
  }

  /** Opens the tray menu and picks an entry with the keyboard (keys as xdotool names them). */
  async pickTrayMenu(...keys) {
    const before = new Set(await this.visibleWindowIds());
    await this.clickTrayIcon(3);
    const [menu] = await waitFor("the tray menu", async () => {
      const opened = (await this.visibleWindowIds()).filter((id) => !before.has(id));
      return opened.length > 0 ? opened : null;
    });
    await this.xdotool("key", "--delay", "50", ...keys, "Return");
    await waitFor("the tray menu to close", async () => !(await this.visibleWindowIds()).includes(menu));
  }

  /** X properties (xprop's text) of each visible window titled Zunavo, keyed by its size "WxH". */
  async windowProperties() {
    const env = { ...process.env, DISPLAY: this.display };
    const out = {};
    for (const id of (await this.xdotool("search", "--onlyvisible", "--name", "^Zunavo$")).split("\n")) {
      const geometry = await this.xdotool("getwindowgeometry", id);
      const size = geometry.match(/Geometry: (\d+x\d+)/)?.[1];
      const { stdout } = await run("xprop", ["-id", id], { env });
      if (size) out[size] = stdout;
    }
    return out;
  }

  /** The X ids of the program's mapped windows (menus and dialogs included). */
  async visibleWindowIds() {
    try {
      return (await this.xdotool("search", "--onlyvisible", "--classname", "zunavo")).split("\n").filter(Boolean);
    } catch {
      return []; // xdotool fails when nothing matches
    }
  }

  /** How many of the program's windows are mapped (menus and dialogs included). */
  async visibleWindowCount() {
    return (await this.visibleWindowIds()).length;
  }

  /** A window's position and size on the screen: {x, y, width, height}. */
  async windowGeometry(id) {
    const text = await this.xdotool("getwindowgeometry", id);
    const [, x, y] = text.match(/Position: (-?\d+),(-?\d+)/);
    const [, width, height] = text.match(/Geometry: (\d+)x(\d+)/);
    return { x: Number(x), y: Number(y), width: Number(width), height: Number(height) };
  }

  /** The text on the display's clipboard ("" while no program holds text there). */
  async clipboardText() {
    const xwin = await compileTools();
    try {
      const { stdout } = await run(xwin, ["clipboard"], {
        env: { ...process.env, DISPLAY: this.display },
        timeout: 10_000,
      });
      return stdout;
    } catch {
      return "";
    }
  }

  /** Runs xdotool on the program's display. */
  async xdotool(...args) {
    const { stdout } = await run("xdotool", args, { env: { ...process.env, DISPLAY: this.display } });
    return stdout.trim();
  }

  /**
   * Answers the native dialog titled `title` from the keyboard: types `text` (when given) into
   * its file name field, then presses `key` (or each of a list of keys), until the dialog has
   * closed. On a busy machine a key
   * can land before the dialog is ready for it (the file name completer's list opening late takes
   * the Return), so a dialog still open after a while is answered again, its field cleared first.
   */
  async answerDialog(title, { text, key = "Return" } = {}) {
    const open = async () => {
      try {
        return (await this.xdotool("search", "--onlyvisible", "--name", `^${title}$`)).split("\n").filter(Boolean);
      } catch {
        return []; // xdotool fails while no window matches
      }
    };
    const [id] = await waitFor(`the dialog "${title}"`, async () => {
      const ids = await open();
      return ids.length > 0 ? ids : null;
    });
    let answered = false;
    await waitFor(
      `the dialog "${title}" to close`,
      async () => {
        const ids = await open();
        if (!ids.includes(id)) return true;
        // A message the dialog raised over itself (a name it did not take) is closed first.
        for (const other of ids.filter((w) => w !== id)) {
          await this.xdotool("windowfocus", "--sync", other).catch(() => {});
          await this.xdotool("key", "Escape").catch(() => {});
        }
        await this.xdotool("windowfocus", "--sync", id).catch(() => {});
        if (text) {
          if (answered) await this.xdotool("key", "ctrl+a").catch(() => {});
          await this.xdotool("type", "--delay", "10", text).catch(() => {});
        }
        await this.xdotool("key", ...[key].flat()).catch(() => {});
        answered = true;
        // Usually closed at once; the pause only decides when to answer again, not to fail.
        return waitFor(`the dialog "${title}" to close`, async () => !(await open()).includes(id), {
          timeout: 10_000,
        }).catch(() => false);
      },
      { interval: 0 },
    );
  }

  /**
   * Chooses in a native file dialog as a user does: the page asks for the dialog through its own
   * bridge client (`kind` "openDialog" or "saveDialog", `options` as the page gives them, with a
   * `title` that names the dialog), the dialog is answered from the keyboard (`answerDialog`:
   * `text` typed into its name field, then `key`), and the page's answer is returned. Commands
   * that read or write at a path run only with a path given this way (or dropped).
   */
  async choose(page, kind, options, keys = {}) {
    await evaluate(
      page,
      ([kind, options]) => {
        window.__e2eChoice = null;
        window.__zunavoShell[kind](options).then((answer) => (window.__e2eChoice = { answer }));
      },
      [kind, options],
    );
    await this.answerDialog(options.title, keys);
    const choice = await waitFor(`the answer of the dialog "${options.title}"`, () => evaluate(page, () => window.__e2eChoice));
    return choice.answer;
  }

  async screenshot(page, name) {
    await mkdir(SCREENSHOTS, { recursive: true });
    const file = path.join(SCREENSHOTS, `${name}.png`);
    await page.screenshot({ path: file });
    return file;
  }

  async detach() {
    await this.browser?.close().catch(() => {});
    this.browser = null;
    await this.proxy?.close();
    this.proxy = null;
  }

  /** The program's exit ({code, signal}), or "still running" when it has not ended in time. */
  async exitWithin(timeout = HANG_LIMIT_MS) {
    let timer;
    const limit = new Promise((r) => (timer = setTimeout(() => r("still running"), timeout)));
    try {
      return await Promise.race([this.exited, limit]);
    } finally {
      clearTimeout(timer);
    }
  }

  /** Ends the program as a session end does (SIGTERM) and returns its exit. */
  async stop(timeout = HANG_LIMIT_MS) {
    await this.detach();
    if (this.running) this.proc.kill("SIGTERM");
    const timer = setTimeout(() => this.proc.kill("SIGKILL"), timeout);
    const result = await this.exited;
    clearTimeout(timer);
    return result;
  }
}

/** The stack of every thread of a process, from gdb when it is installed ("" otherwise). */
async function threadStacks(pid) {
  try {
    const { stdout } = await run("gdb", ["-p", String(pid), "-batch", "-nx", "-ex", "thread apply all bt 30"], {
      timeout: HANG_LIMIT_MS,
      maxBuffer: 16 * 1024 * 1024,
    });
    return stdout;
  } catch (err) {
    return `(no stacks: ${String(err).split("\n")[0]})`;
  }
}

/** The stacks of a hung program and of its X server, which it may still be waiting for. */
async function whereItStood(pid, display) {
  let stacks = await threadStacks(pid);
  const xServer = xServers.get(display);
  if (xServer) {
    stacks += `\nthe X server's threads:\n${await threadStacks(xServer.pid)}`;
    if (xServer.said()) stacks += `\nthe X server said:\n${xServer.said()}`;
  }
  return stacks;
}

/** What the web engine prints when its debugging server could not listen on the port given. */
const NO_DEBUG_SERVER = /Cannot start http server for devtools|Couldn't start the inspector server/;

/** Starts the program on `display` with `dirs` without debugging (one that shows no page). */
export function start(display, dirs) {
  if (!existsSync(BIN)) throw new Error(`${BIN} is missing: build the program first`);
  const proc = spawn(BIN, [], { env: programEnv(display, dirs), stdio: ["ignore", "pipe", "pipe"] });
  return new RunningApp(proc, display, dirs);
}

/**
 * Starts the program on `display` with `dirs` and attaches Playwright to it; `cwd` is the folder
 * it is started from (the test runner's by default).
 */
export async function launch(display, dirs, { env = {}, cwd } = {}) {
  if (!existsSync(BIN)) throw new Error(`${BIN} is missing: build the program first`);
  for (let attempt = 1; ; ++attempt) {
    const port = await freePort();
    const proc = spawn(BIN, [], {
      env: programEnv(display, dirs, { QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`, ...env }),
      stdio: ["ignore", "pipe", "pipe"],
      cwd,
    });
    const app = new RunningApp(proc, display, dirs);
    try {
      await app.attach(port, () => NO_DEBUG_SERVER.test(app.stderr));
      return app;
    } catch (err) {
      const portTaken = NO_DEBUG_SERVER.test(app.stderr);
      // Where a program that never opened its port is, before it is ended.
      const stacks = app.running && !portTaken ? await whereItStood(proc.pid, display) : "";
      await app.stop();
      if (stacks) err.message += `\nits threads when it was ended:\n${stacks}`;
      // Another process took the port between our check and the program's bind: a new port.
      if (portTaken && attempt < 3) continue;
      // What the program printed tells a start-up that hung from a debugging port it never opened.
      err.message += `\nthe program's output:\n${app.stderr}`;
      throw err;
    }
  }
}
