// Load turns: every song load, radio tune and radio stop takes the next turn, and whatever
// answers after a newer turn began is dropped, so the latest of them wins.
export interface LoadTurns {
  /** Starts a new turn and gives its number. */
  take(): number;
  isLatest(turn: number): boolean;
}

export function createLoadTurns(): LoadTurns {
  let latest = 0;
  return {
    take: () => ++latest,
    isLatest: (turn) => turn === latest,
  };
}
