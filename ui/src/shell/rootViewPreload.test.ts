// index.html names the main window's view files in a meta tag; frame.js, which runs before the
// page draws, asks for them at once in every window but the mini player's, which never shows them.
import { afterEach, describe, expect, test } from "vitest";
import frameScript from "../../public/frame.js?raw";

const FILES = "/assets/App-abc.js /assets/ErrorBoundary-def.js";

afterEach(() => {
  for (const el of document.head.querySelectorAll("meta[name=zunavo-root-view], link[rel=modulepreload]")) el.remove();
  window.location.hash = "";
});

describe("the main window's view, fetched before it is imported", () => {
  // [which window, the address's hash, the meta tag's files (null: no tag), the links added]
  const cases: [string, string, string | null, string[]][] = [
    ["the main window", "", FILES, ["/assets/App-abc.js", "/assets/ErrorBoundary-def.js"]],
    ["the mini player's window", "#mini", FILES, []],
    ["a page built without the tag", "", null, []],
    ["spaces around and between the names", "", `  ${FILES.replace(" ", "   ")} `, ["/assets/App-abc.js", "/assets/ErrorBoundary-def.js"]],
  ];

  test.each(cases)("%s", (_window, hash, files, links) => {
    window.location.hash = hash;
    if (files !== null) {
      const meta = document.createElement("meta");
      meta.name = "zunavo-root-view";
      meta.content = files;
      document.head.prepend(meta);
    }
    new Function(frameScript)();
    const added = [...document.head.querySelectorAll<HTMLLinkElement>("link[rel=modulepreload]")];
    expect(added.map((l) => new URL(l.href).pathname)).toEqual(links);
    // As the module scripts themselves are fetched: without credentials of another origin.
    for (const link of added) expect(link.getAttribute("crossorigin")).toBe("");
  });
});
