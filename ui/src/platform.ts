// Words of the page's texts that depend on the operating system, chosen by the platform the
// desktop program reports through the bridge (never guessed from the user agent).
import { platform } from "./shell";

export interface OsWords {
  isWindows: boolean;
  systemName: string;
  fileManagerName: string;
  showInFileManager: string;
  modifierKey: string;
  pasteShortcut: string;
  computerWord: string;
  pathSeparator: string;
}

export function wordsFor(name: string): OsWords {
  const isWindows = name === "windows";
  const fileManagerName = isWindows ? "File Explorer" : "Files";
  const modifierKey = "Ctrl+";
  return {
    isWindows,
    systemName: isWindows ? "Windows" : "Linux",
    fileManagerName,
    showInFileManager: `Show in ${fileManagerName}`,
    modifierKey,
    pasteShortcut: `${modifierKey}V`,
    computerWord: isWindows ? "PC" : "computer",
    pathSeparator: isWindows ? "\\" : "/",
  };
}

/**
 * The words for the platform the bridge reports. The entry script connects the bridge before it
 * loads the views, so these are settled when any view module is evaluated.
 */
export const osWords: OsWords = wordsFor(platform() || "linux");
export const {
  isWindows, systemName, fileManagerName, showInFileManager, modifierKey, pasteShortcut, computerWord,
  pathSeparator,
} = osWords;

/** A path split on both separators, empty parts dropped. */
export function pathParts(path: string): string[] {
  return path.split(/[\\/]/).filter((part) => part !== "");
}

/** The last part of a path, or the whole text when it has none. */
export function baseName(path: string): string {
  const parts = pathParts(path);
  return parts.length > 0 ? parts[parts.length - 1] : path;
}
