// The main window's player: two audio elements wired to the core, the sound graph, the shell
// store's notices, local storage and the Media Session.
import { api } from "../api";
import { assetUrl, keepState, keptAtStart, listen, whenLeaving, windowLabel } from "../shell";
import { useUiStore } from "../stores/uiStore";
import { graphAttached, rampFade, resumeAudio, setDeckFade, setDeckTrim } from "../sound/graph";
import { createPlayer, type DeckGraph, type MediaDeck, type MetadataInit, type SessionLike } from "./engine";
import { createCoverImages, readBlob } from "./coverImages";
import { PartedDeck } from "./partedDeck";

export type { PlayerStore, PlayOptions, RadioState, TapeInfo, Levelling, Repeat } from "./engine";

/** The two decks' elements; the sound graph attaches them on first need. */
export const decks: [HTMLAudioElement, HTMLAudioElement] = [new Audio(), new Audio()];
// The player plays through them as decks that also play a song of several parts.
const partedDecks: [PartedDeck, PartedDeck] = [new PartedDeck(decks[0]), new PartedDeck(decks[1])];
const elementOf = (deck: MediaDeck) => (deck instanceof PartedDeck ? deck.element : deck) as HTMLAudioElement;

const deckGraph: DeckGraph = {
  graphAttached,
  setDeckTrim: (deck, gain) => setDeckTrim(elementOf(deck), gain),
  setDeckFade: (deck, gain) => setDeckFade(elementOf(deck), gain),
  rampFade: (deck, direction, seconds) => rampFade(elementOf(deck), direction, seconds),
  resumeAudio,
};

function localStore(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

const session: SessionLike | null =
  typeof navigator !== "undefined" && "mediaSession" in navigator ? (navigator.mediaSession as unknown as SessionLike) : null;

/**
 * Whether the local-file scheme still serves a URL: its answer's headers are enough, the body
 * is not read. (The web view's fetch() does not reach the program's own schemes; a request
 * does.)
 */
function fileAnswers(url: string): Promise<boolean> {
  return new Promise((resolve) => {
    const request = new XMLHttpRequest();
    let answered = false;
    const settle = (answers: boolean) => {
      if (answered) return;
      answered = true;
      resolve(answers);
      request.abort();
    };
    request.onreadystatechange = () => {
      if (request.readyState >= XMLHttpRequest.HEADERS_RECEIVED) settle(request.status > 0);
    };
    request.onerror = () => settle(false);
    request.open("GET", url);
    request.send();
  });
}

const player = createPlayer({
  decks: partedDecks,
  graph: deckGraph,
  getSongs: (ids) => api.getSongs(ids),
  playbackFile: (songId) => api.playbackFile(songId),
  songFileCut: (songId) => api.songFileCut(songId),
  recordPlay: (songId) => api.recordPlay(songId),
  radioStreamUrl: (key, url) => api.radioStreamUrl(key, url),
  listen: (name, handler) => listen(name, handler),
  toast: (text, kind) => useUiStore.getState().toast(text, kind),
  assetUrl,
  fileAnswers,
  storage: localStore(),
  // Only the main window plays; the mini player's page never saves.
  kept: windowLabel() === "main" ? { atStart: keptAtStart, keep: keepState } : null,
  mediaSession: session,
  makeMetadata:
    typeof MediaMetadata === "undefined" ? undefined : (init: MetadataInit) => new MediaMetadata(init),
  covers: createCoverImages({
    readBlob,
    createUrl: (blob) => URL.createObjectURL(blob),
    revokeUrl: (url) => URL.revokeObjectURL(url),
  }),
});

// Where the song stands when the window is hidden, the program ends (the shell says so and waits
// until the save has been sent) or the page goes is written then, not where it stood at the last
// save while playing. Only the main window plays; the mini player's page never saves.
if (windowLabel() === "main") {
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "hidden") void player.leaving();
  });
  whenLeaving(() => player.leaving());
  window.addEventListener("pagehide", () => void player.leaving());
}

export const usePlayerStore = player.store;
export const playerStore = player.store;
/** The deck element that is current now (for displays that read the element itself). */
export const currentDeck = player.currentDeck;
