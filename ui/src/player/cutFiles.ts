// What the core found of songs' files that a deck reads longer than listed: whether the file is
// cut short (an unfinished download whose header tells the whole song). Only a cut file ends at
// its listed length; a file read longer for another reason (a stream that changes rate part-way,
// files joined end to end) plays to the deck's end.
import { LENGTH_MARGIN_S } from "./rules";

export interface CutFiles {
  /** True once the core has said the song's file is cut short. */
  known(songId: number): boolean;
  /**
   * Asks the core, once per song, when a deck reads the song longer than its listed length; the
   * promise tells whether the file is cut short (false when the core cannot tell).
   */
  check(songId: number, listed: number | null | undefined, deckLength: number): Promise<boolean>;
}

export function readLonger(deckLength: number, listed: number | null | undefined): boolean {
  const stored = listed ?? 0;
  return stored > 0 && Number.isFinite(deckLength) && deckLength > stored + LENGTH_MARGIN_S;
}

export function createCutFiles(ask: ((songId: number) => Promise<boolean>) | undefined): CutFiles {
  const answers = new Map<number, Promise<boolean>>();
  const cut = new Set<number>();
  return {
    known: (songId) => cut.has(songId),
    check(songId, listed, deckLength) {
      if (!ask || !readLonger(deckLength, listed)) return Promise.resolve(false);
      let answer = answers.get(songId);
      if (!answer) {
        answer = ask(songId).then(
          (isCut) => {
            if (isCut === true) cut.add(songId);
            return isCut === true;
          },
          () => false,
        );
        answers.set(songId, answer);
      }
      return answer;
    },
  };
}
