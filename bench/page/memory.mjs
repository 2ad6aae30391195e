// The memory row's figures: the PSS of the program and of every web engine process under it,
// each process named by its role, and what the page itself holds (its script heap, documents,
// nodes and listeners) as the page's debugging protocol counts them.
//
// PSS shares a page among every process that maps it, on the whole machine: while another
// program of the same web engine runs (another copy of this one, a test), the engine's libraries
// count half and the row drops by a hundred megabytes. The breakdown also gives the pages of the
// program's processes counted once each, which other processes do not move: the PSS the row
// has on a machine where nothing else maps the same libraries.
import { closeSync, openSync, readFileSync, readSync } from "node:fs";
import path from "node:path";
import { processFamily } from "./page.mjs";

/** The web engine's process type of `pid` (--type=), with its utility sub-type; null if none. */
function typeOf(pid) {
  try {
    const cmdline = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
    const type = cmdline.find((a) => a.startsWith("--type="))?.slice(7);
    const sub = cmdline.find((a) => a.startsWith("--utility-sub-type="))?.slice(19);
    if (!type) return null;
    return sub ? `${type} (${sub.split(".").at(-1)})` : type;
  } catch {
    return null;
  }
}

const parentOf = (pid) => {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
  } catch {
    return 0;
  }
};

/**
 * A process's role: "program", or the web engine's process type. A renderer is forked by the
 * zygote and keeps the zygote's command line: a zygote under a zygote is named as a renderer.
 */
function roleOf(pid, programPid) {
  if (pid === programPid) return "program";
  const type = typeOf(pid) ?? "other";
  return type === "zygote" && typeOf(parentOf(pid)) === "zygote" ? "renderer (forked by the zygote)" : type;
}

/** The PSS lines of a process's smaps_rollup, in kB: {Pss, Pss_Anon, Pss_File, Pss_Shmem}. */
function rollup(pid) {
  const out = { Pss: 0, Pss_Anon: 0, Pss_File: 0, Pss_Shmem: 0 };
  try {
    for (const m of readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").matchAll(/^(Pss\w*):\s+(\d+)/gm))
      if (m[1] in out) out[m[1]] = Number(m[2]);
  } catch {
    // The process ended while we looked.
  }
  return out;
}

/** A process's largest mappings by PSS (MB), grouped by what they map ("[anon]" for none). */
function largestMappings(pid, count) {
  const groups = new Map();
  let name = null;
  try {
    for (const line of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
      const header = line.match(/^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/);
      if (header) name = header[1] || "[anon]";
      const kb = line.match(/^Pss:\s+(\d+)/);
      if (kb) groups.set(name, (groups.get(name) ?? 0) + Number(kb[1]));
    }
  } catch {
    return [];
  }
  return [...groups]
    .sort((a, b) => b[1] - a[1])
    .slice(0, count)
    .map(([what, kb]) => ({ what: path.basename(what), mb: kb / 1024 }));
}

/** The address ranges of a process's mappings that have pages in memory. */
function residentRanges(pid) {
  const ranges = [];
  let range = null;
  for (const line of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
    const header = line.match(/^([0-9a-f]+)-([0-9a-f]+) /);
    if (header) range = [parseInt(header[1], 16), parseInt(header[2], 16)];
    const rss = line.match(/^Rss:\s+(\d+)/);
    if (rss && Number(rss[1]) > 0 && range) ranges.push(range);
  }
  return ranges;
}

const PAGE = 4096;

/**
 * The memory of `pids` in MB with every physical page counted once, however many of the
 * processes (or mappings of one process) hold it; null when the page frames cannot be read
 * (they read as zero without the right to see them).
 */
export function uniqueMemory(pids) {
  const frames = new Set();
  let present = 0;
  for (const pid of pids) {
    let fd;
    try {
      fd = openSync(`/proc/${pid}/pagemap`, "r");
      for (const [start, end] of residentRanges(pid)) {
        const pages = (end - start) / PAGE;
        const entries = Buffer.alloc(pages * 8);
        readSync(fd, entries, 0, entries.length, (start / PAGE) * 8);
        for (let i = 0; i < pages; i++) {
          const high = entries.readUInt32LE(i * 8 + 4);
          if (!(high & 0x80000000)) continue;
          present++;
          // Bits 0-54 are the page frame number.
          const frame = (high & 0x7fffff) * 2 ** 32 + entries.readUInt32LE(i * 8);
          if (frame !== 0) frames.add(frame);
        }
      }
    } catch {
      // The process ended while we looked.
    } finally {
      if (fd !== undefined) closeSync(fd);
    }
  }
  return present > 0 && frames.size === 0 ? null : (frames.size * PAGE) / 2 ** 20;
}

/** PSS in MB of the program's processes (the program and every web engine process under it). */
export function pss(pid) {
  const family = [...processFamily(pid)];
  const mb = (kb) => kb / 1024;
  const processes = family.map((p) => {
    const r = rollup(p);
    return {
      pid: p, role: roleOf(p, pid), pss: mb(r.Pss), anon: mb(r.Pss_Anon), file: mb(r.Pss_File), shmem: mb(r.Pss_Shmem),
      largest: largestMappings(p, 4),
    };
  });
  const total = processes.reduce((sum, p) => sum + p.pss, 0);
  const program = processes.find((p) => p.pid === pid)?.pss ?? 0;
  return { total, program, processes: family.length, each: processes, unique: uniqueMemory(family) };
}

/** What the page holds: script heap used and reserved, documents, nodes, listeners (MB, counts). */
export async function pageMemory(page) {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send("Performance.enable");
    const { metrics } = await cdp.send("Performance.getMetrics");
    const metric = Object.fromEntries(metrics.map((m) => [m.name, m.value]));
    const heap = await cdp.send("Runtime.getHeapUsage");
    // The pictures the page shows now, at the size they were served and the size drawn (device
    // pixels, 4 bytes each): what their decoded bitmaps take, and what they would at the tiles' size.
    const pictures = await page.evaluate(() => {
      const ratio = window.devicePixelRatio || 1;
      const out = { count: 0, served: 0, drawn: 0, sizes: {} };
      for (const img of document.images) {
        if (!img.complete || img.naturalWidth === 0 || /\.svg($|\?)/.test(img.currentSrc)) continue;
        out.count++;
        out.served += img.naturalWidth * img.naturalHeight * 4;
        out.drawn += Math.round(img.clientWidth * ratio) * Math.round(img.clientHeight * ratio) * 4;
        const key = `${img.naturalWidth}→${img.clientWidth}`;
        out.sizes[key] = (out.sizes[key] ?? 0) + 1;
      }
      return out;
    });
    return {
      pictures,
      jsHeapUsed: heap.usedSize / 2 ** 20,
      jsHeapTotal: heap.totalSize / 2 ** 20,
      documents: metric.Documents,
      nodes: metric.Nodes,
      listeners: metric.JSEventListeners,
    };
  } finally {
    await cdp.detach().catch(() => {});
  }
}

/** The memory row's breakdown, one line per process and one for the page. */
export function memoryDetails(memory) {
  const lines = ["", "Memory by process (PSS MB: total = anonymous + file + shared memory):", ""];
  lines.push("| process | pid | PSS | anonymous | file | shared memory | largest mappings |", "|---|---|---|---|---|---|---|");
  const f = (v) => v.toFixed(1);
  for (const p of [...memory.each].sort((a, b) => b.pss - a.pss))
    lines.push(`| ${p.role} | ${p.pid} | ${f(p.pss)} | ${f(p.anon)} | ${f(p.file)} | ${f(p.shmem)} | ${p.largest.map((m) => `${m.what} ${f(m.mb)}`).join(", ")} |`);
  if (memory.unique !== null && memory.unique !== undefined)
    lines.push("", `Pages of these processes counted once each (the PSS when no other process maps the same files): ${f(memory.unique)} MB.`);
  const pg = memory.page;
  if (pg)
    lines.push("", `The page: script heap ${f(pg.jsHeapUsed)} MB used of ${f(pg.jsHeapTotal)} MB, ${pg.documents} documents, ${pg.nodes} nodes, ${pg.listeners} listeners.`);
  const pics = pg?.pictures;
  if (pics)
    lines.push(
      `Pictures shown: ${pics.count}, ${f(pics.served / 2 ** 20)} MB decoded at the size served, ${f(pics.drawn / 2 ** 20)} MB at the size drawn (served→drawn px: ${Object.entries(pics.sizes).map(([k, n]) => `${k} ×${n}`).join(", ")}).`,
    );
  return lines;
}
