import { describe, expect, it } from "vitest";
import { baseName, pathParts, wordsFor } from "./platform";

describe("operating-system words", () => {
  it.each([
    ["linux", { fileManagerName: "Files", showInFileManager: "Show in Files", computerWord: "computer", pathSeparator: "/", pasteShortcut: "Ctrl+V", isWindows: false }],
    ["windows", { fileManagerName: "File Explorer", showInFileManager: "Show in File Explorer", computerWord: "PC", pathSeparator: "\\", pasteShortcut: "Ctrl+V", isWindows: true }],
  ])("on %s", (name, words) => {
    expect(wordsFor(name)).toMatchObject(words);
  });

  it.each([
    ["/home/me/Music/", ["home", "me", "Music"], "Music"],
    ["C:\\Music\\Tamil", ["C:", "Music", "Tamil"], "Tamil"],
    ["a/b\\c", ["a", "b", "c"], "c"],
    ["/", [], "/"],
    ["", [], ""],
  ])("%j splits into %j", (path, parts, base) => {
    expect(pathParts(path)).toEqual(parts);
    expect(baseName(path)).toBe(base);
  });
});
