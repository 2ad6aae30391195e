// The player and sound stores are built in ui/src/player and ui/src/sound. The frame reaches them
// by their exported names, picked up at build time from whatever modules those folders hold, so
// the shortcuts, the player sync and the saved queue start working as soon as the stores exist.
/* eslint-disable @typescript-eslint/no-explicit-any */

type Module = Record<string, unknown>;

const playerModules = import.meta.glob<Module>(["../player/*.ts", "../player/*.tsx", "!../player/*.test.*"], {
  eager: true,
});
const soundModules = import.meta.glob<Module>(["../sound/*.ts", "../sound/*.tsx", "!../sound/*.test.*"], {
  eager: true,
});

function exported(modules: Record<string, Module>, ...names: string[]): any {
  for (const name of names) {
    for (const mod of Object.values(modules)) {
      if (mod && name in mod) return mod[name];
    }
  }
  return undefined;
}

/** The player store's state and actions, or undefined while the player does not exist yet. */
export function playerState(): any {
  const store = exported(playerModules, "usePlayerStore", "playerStore");
  return typeof store?.getState === "function" ? store.getState() : undefined;
}

/** The sound store's state and actions, or undefined while it does not exist yet. */
export function soundState(): any {
  const store = exported(soundModules, "useSoundStore", "soundStore");
  return typeof store?.getState === "function" ? store.getState() : undefined;
}

/** Starts the player sync of the main window; returns its stop function. */
export function startPlayerSync(): () => void {
  const start = exported(playerModules, "startPlayerSync");
  if (typeof start !== "function") return () => {};
  const stop = start();
  return typeof stop === "function" ? stop : () => {};
}

/** Loads the saved queue without playing. */
export function restorePlayer(): void {
  const restore = playerState()?.restore;
  if (typeof restore === "function") void restore();
}
