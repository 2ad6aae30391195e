// The main window's player sync over the desktop bridge.
import { emit, invoke, listen } from "../shell";
import { playerStore } from "./playerStore";
import { startPlayerSyncWith } from "./sync";

export { playerSnapshot } from "./sync";
export type { PlayerState } from "./sync";

export function startPlayerSync(): () => void {
  return startPlayerSyncWith({ store: playerStore, invoke, emit, listen });
}
