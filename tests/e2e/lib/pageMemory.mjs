// The memory of the web engine's page processes under a running program, read from /proc.
import { readdir, readFile } from "node:fs/promises";

/** The parent of each running process. */
async function parents() {
  const out = new Map();
  for (const name of await readdir("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = await readFile(`/proc/${name}/stat`, "utf8");
      out.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // It ended while we looked.
    }
  }
  return out;
}

const typeOf = async (pid) => {
  try {
    return (await readFile(`/proc/${pid}/cmdline`, "utf8")).split("\0").find((a) => a.startsWith("--type="))?.slice(7) ?? null;
  } catch {
    return null;
  }
};

/**
 * The web engine's page processes under the program `pid`: those of type renderer, and the
 * zygote's forks (a renderer forked by the zygote keeps the zygote's command line).
 */
async function pageProcesses(pid) {
  const parentOf = await parents();
  const family = new Set([pid]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [child, parent] of parentOf)
      if (family.has(parent) && !family.has(child)) {
        family.add(child);
        grew = true;
      }
  }
  const pages = [];
  for (const p of family) {
    const type = await typeOf(p);
    if (type === "renderer" || (type === "zygote" && (await typeOf(parentOf.get(p))) === "zygote")) pages.push(p);
  }
  return pages;
}

/**
 * The memory the page's processes hold for themselves, in MB: their anonymous and shared memory
 * (decoded pictures, layers and canvases live there), left out the mapped files, whose share
 * moves with whatever else on the machine maps the same libraries.
 */
export async function pageMemory(pid) {
  let kb = 0;
  for (const p of await pageProcesses(pid)) {
    const rollup = await readFile(`/proc/${p}/smaps_rollup`, "utf8");
    for (const m of rollup.matchAll(/^(Pss_Anon|Pss_Shmem):\s+(\d+)/gm)) kb += Number(m[2]);
  }
  return kb / 1024;
}
