// The page's modules import one another without cycles: a cycle makes what a module sees at
// load time depend on which file of the cycle happened to load first.
import { describe, expect, test } from "vitest";
import { importCycles, importGraph } from "./test/importGraph";

const sources = import.meta.glob<string>(["./**/*.ts", "./**/*.tsx"], { query: "?raw", import: "default", eager: true });

describe("import cycles", () => {
  test("the page has none", () => {
    const files = new Map(Object.entries(sources).map(([path, text]) => [path.slice(2), text]));
    expect(files.has("player/engine.ts")).toBe(true);
    expect(importCycles(importGraph(files))).toEqual([]);
  });

  test("the check follows imports, re-exports and folder indexes, and names each cycle's files", () => {
    const files = new Map([
      ["views/a.tsx", 'import { b } from "./b";\nimport { useState } from "react";\nexport const a = b;'],
      ["views/b.ts", 'export * from "../c";\nexport const b = 1;'],
      ["c/index.ts", 'export { a } from "../views/a";'],
      ["d.ts", 'import { b } from "./views/b";\nimport "./e";'],
      ["e.ts", 'import type { D } from "./d";'],
      ["f.ts", 'import { b } from "./views/b";\nimport "./missing";'],
    ]);
    expect(importCycles(importGraph(files))).toEqual([
      ["c/index.ts", "views/a.tsx", "views/b.ts", "c/index.ts"],
      ["d.ts", "e.ts", "d.ts"],
    ]);
  });

  test("the mini player's window loads no player and no sound graph of its own", () => {
    const files = new Map(Object.entries(sources).map(([path, text]) => [path.slice(2), text]));
    const graph = importGraph(files, { loaded: true });
    const reached = new Set<string>();
    const visit = (file: string) => {
      if (reached.has(file)) return;
      reached.add(file);
      for (const next of graph.get(file) ?? []) visit(next);
    };
    visit("MiniPlayer.tsx");
    expect(reached.has("cassette/LayeredCassette.tsx")).toBe(true);
    expect([...reached].filter((f) => f.startsWith("player/") || f.startsWith("sound/"))).toEqual([]);
  });
});
