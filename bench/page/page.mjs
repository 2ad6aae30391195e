// The page benchmark's steps in the real program: starting it attached over CDP, recording
// long tasks and frame times in the page, and the user's moves (page switches, a new sort,
// the mouse wheel, scrolling) measured from the page's side. Shared by run.mjs and profile.mjs.
import { spawn } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import net from "node:net";
import { RunningApp, programEnv, sleep } from "../../tests/e2e/lib/app.mjs";

// ---- starting programs ------------------------------------------------------------------------

async function freePort() {
  const srv = net.createServer();
  await new Promise((r) => srv.listen(0, "127.0.0.1", r));
  const { port } = srv.address();
  await new Promise((r) => srv.close(r));
  return port;
}

/** Starts `bin` on the display with the data folders of `dirs`, attached over CDP. */
export async function start(bin, display, dirs) {
  const port = await freePort();
  const spawnedAt = Date.now();
  const proc = spawn(bin, [], {
    env: programEnv(display, dirs, { QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` }),
    stdio: ["ignore", "pipe", "pipe"],
  });
  const app = new RunningApp(proc, display, dirs);
  app.spawnedAt = spawnedAt;
  try {
    await app.attach(port);
  } catch (err) {
    await app.stop();
    throw err;
  }
  return app;
}

export async function until(what, check, timeout = 120000, interval = 20) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check().catch(() => null);
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(interval);
  }
}

/**
 * When the main page first shows an album tile: `at` is the start of the frame that painted
 * the first tiles, by the page's own record (its "zunavo:albums-shown" mark), else by the first
 * frame the bench's watch saw a tile in; `late` when a page without the mark had drawn its tile
 * before the watch began (then `at` is when the watch found it). `seen` is the bench's clock
 * when it heard of it, which lags on a busy machine by the time the debugging protocol takes
 * to reach a new page; `scanning` whether the sidebar shows a scan then.
 */
export async function firstAlbumTile(page) {
  const shown = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const report = (at, late) =>
          resolve({ at, late, scanning: document.querySelector("nav [role=status]") !== null });
        let first = true;
        const check = () => {
          const mark = performance.getEntriesByName("zunavo:albums-shown")[0];
          if (mark) return report(performance.timeOrigin + mark.startTime, false);
          if (document.querySelector("main [data-album-id]")) return report(Date.now(), first);
          first = false;
          requestAnimationFrame(check);
        };
        check();
      }),
  );
  return { ...shown, seen: Date.now() };
}

/** The program's first page: the floor's data page or the real program's own. */
export const anyPage = (app) => until("a page", async () => app.pages().find((p) => /^(data|zunavo):/.test(p.url())));

/** Milliseconds from the program's start to the page's first contentful paint. */
export async function firstPaint(app, page) {
  const epoch = await until("the first paint", () =>
    page.evaluate(() => {
      const fcp = performance.getEntriesByName("first-contentful-paint")[0];
      return fcp ? performance.timeOrigin + fcp.startTime : null;
    }),
  );
  return epoch - app.spawnedAt;
}

/** The program's processes: `pid` and every process under it (the web engine's). */
export function processFamily(pid) {
  const parents = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // The process ended while we looked.
    }
  }
  const family = new Set([pid]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [child, parent] of parents)
      if (family.has(parent) && !family.has(child)) {
        family.add(child);
        grew = true;
      }
  }
  return family;
}

// ---- measuring in the page ----------------------------------------------------------------------

/** Starts recording long tasks and frame times in the page. */
export const startRecording = (page) =>
  page.evaluate(() => {
    const rec = { tasks: [], frames: [], live: true };
    window.__bench = rec;
    rec.observer = new PerformanceObserver((list) => {
      for (const e of list.getEntries()) rec.tasks.push({ at: e.startTime, ms: e.duration });
    });
    rec.observer.observe({ entryTypes: ["longtask"] });
    let last = performance.now();
    const frame = (t) => {
      rec.frames.push(t - last);
      last = t;
      if (rec.live) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });

/** Stops recording: the longest task, the slow frames and the worst frame. */
export const stopRecording = (page) =>
  page.evaluate(() => {
    const rec = window.__bench;
    rec.live = false;
    rec.observer.disconnect();
    const frames = rec.frames.slice(1);
    return {
      longestTask: Math.max(0, ...rec.tasks.map((t) => t.ms)),
      tasks: rec.tasks.length,
      frames: frames.length,
      over50: frames.filter((f) => f > 50).length,
      over100: frames.filter((f) => f > 100).length,
      worstFrame: Math.max(0, ...frames),
    };
  });

/** Lets the page finish what it does: waits until no long task was seen for `quiet` ms (a minute at most). */
export async function settle(page, quiet = 1000) {
  await page.evaluate(
    (quiet) =>
      new Promise((resolve) => {
        const begin = performance.now();
        let last = begin;
        const observer = new PerformanceObserver(() => (last = performance.now()));
        observer.observe({ entryTypes: ["longtask"] });
        const check = () => {
          if (performance.now() - last >= quiet || performance.now() - begin > 60000) {
            observer.disconnect();
            resolve();
          } else setTimeout(check, 100);
        };
        setTimeout(check, quiet);
      }),
    quiet,
  );
}

const CONTENT = {
  Albums: "main [data-album-id]",
  Songs: "main [role=row][data-row-index]",
  Artists: "main [data-grid-index]",
};

/** Clicks a sidebar link and waits for the page's content: time to content and the tasks. */
export async function switchTo(page, link) {
  await settle(page);
  await startRecording(page);
  const shown = await page.evaluate(
    async ([link, selector]) => {
      const t0 = performance.now();
      const button = [...document.querySelectorAll("nav[aria-label=Library] button")].find((b) => b.textContent.trim() === link);
      button.click();
      for (;;) {
        await new Promise((r) => requestAnimationFrame(r));
        if (document.querySelector(selector)) return performance.now() - t0;
        if (performance.now() - t0 > 120000) return null;
      }
    },
    [link, CONTENT[link]],
  );
  await settle(page);
  return { shown, ...(await stopRecording(page)) };
}

/**
 * Opens a playlist from the sidebar (from a page without song rows) and waits for its first
 * song rows: the time to content and the tasks until the page is quiet again.
 */
export async function openPlaylist(page, name) {
  await settle(page);
  await startRecording(page);
  const shown = await page.evaluate(async (name) => {
    const link = [...document.querySelectorAll("nav[aria-label=Library] button")].find((b) => b.textContent.trim().startsWith(name));
    const t0 = performance.now();
    link.click();
    for (;;) {
      await new Promise((r) => requestAnimationFrame(r));
      if (document.querySelector(`main [role=row][data-row-index]`)) return performance.now() - t0;
      if (performance.now() - t0 > 120000) return null;
    }
  }, name);
  await settle(page);
  return { shown, ...(await stopRecording(page)) };
}

/** Picks another sort of the albums page: the whole list is asked for, parsed and drawn again. */
export async function sortAlbums(page, sort) {
  await settle(page);
  await startRecording(page);
  const shown = await page.evaluate(async (sort) => {
    const first = () => document.querySelector("main [data-album-id]")?.getAttribute("data-album-id");
    const before = first();
    const select = document.querySelector("main select");
    const t0 = performance.now();
    // React reads a select's change from the native event after the value is set.
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(select, sort);
    select.dispatchEvent(new Event("change", { bubbles: true }));
    for (;;) {
      await new Promise((r) => requestAnimationFrame(r));
      const now = first();
      if (now && now !== before) return performance.now() - t0;
      if (performance.now() - t0 > 120000) return null;
    }
  }, sort);
  await settle(page);
  return { shown, ...(await stopRecording(page)) };
}

/** Mouse-wheel turns over the page area, as a user flicks through a list. */
export async function wheel(page, turns, pixels) {
  const box = await page.locator("main").boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await startRecording(page);
  for (let i = 0; i < turns; i++) await page.mouse.wheel(0, pixels);
  await settle(page, 500);
  return stopRecording(page);
}

/** Scrolls the page area from top to bottom in `frames` even steps, one per frame. */
export async function scrollThrough(page, frames) {
  await page.locator("main").evaluate((m) => (m.scrollTop = 0));
  await settle(page);
  await startRecording(page);
  await page.evaluate(
    (frames) =>
      new Promise((resolve) => {
        const main = document.querySelector("main");
        const step = (main.scrollHeight - main.clientHeight) / frames;
        let n = 0;
        const next = () => {
          main.scrollTop = Math.round(++n * step);
          if (n < frames) requestAnimationFrame(next);
          else resolve();
        };
        requestAnimationFrame(next);
      }),
    frames,
  );
  await settle(page, 500);
  return stopRecording(page);
}

/** Waits in the page for the next event of this name; resolves to its time. */
export const nextEvent = (page, name) =>
  page.evaluate(
    (name) =>
      new Promise((resolve) => {
        let stop = null;
        window.__zunavoShell
          .listen(name, () => {
            stop?.();
            resolve(performance.now());
          })
          .then((unlisten) => (stop = unlisten));
      }),
    name,
  );

/** Times `command` through the page's bridge client `runs` times; `before` runs untimed first. */
export const timeCommand = (page, command, commandArgs, runs, before = null) =>
  page.evaluate(
    async ([command, commandArgs, runs, before]) => {
      const shell = window.__zunavoShell;
      const times = [];
      for (let r = 0; r < runs; r++) {
        if (before) await shell.invoke(before.command, { ...before.args, stars: r % 5 });
        const t0 = performance.now();
        await shell.invoke(command, commandArgs);
        times.push(performance.now() - t0);
      }
      return times;
    },
    [command, commandArgs, runs, before],
  );
