// The Media Session: what the desktop's media controls show (the song or the station) and the
// transport actions they send back.
import type { Song } from "../types";
import type { CoverImages } from "./coverImages";
import type { MetadataInit, RadioState, SessionLike } from "./types";

export interface SessionMetadata {
  /** The song's texts at once; its cover follows once its bytes are read. */
  showSong(song: Song): void;
  /** The station, with the stream title when there is one. */
  showRadio(radio: RadioState): void;
}

export interface SessionDeps {
  mediaSession?: SessionLike | null;
  makeMetadata?: (init: MetadataInit) => unknown;
  covers?: CoverImages;
  assetUrl(path: string): string;
}

export function createSessionMetadata(d: SessionDeps): SessionMetadata {
  // Each change of what is shown takes a number; a cover read for an older one is dropped.
  let shown = 0;

  function setMetadata(init: MetadataInit) {
    const session = d.mediaSession;
    if (!session || !d.makeMetadata) return;
    try {
      session.metadata = d.makeMetadata(init);
    } catch {
      // A session that refuses the metadata changes nothing else.
    }
  }

  return {
    showSong(song) {
      const texts = { title: song.title, artist: song.artist, album: song.album ?? "" };
      const mine = ++shown;
      setMetadata({ ...texts, artwork: [] });
      if (!song.artworkPath || !d.covers) {
        d.covers?.release();
        return;
      }
      void d.covers.image(d.assetUrl(song.artworkPath)).then((src) => {
        if (src && mine === shown) setMetadata({ ...texts, artwork: [{ src }] });
      });
    },
    showRadio(radio) {
      shown++;
      d.covers?.release();
      setMetadata({
        title: radio.title ?? radio.station.name,
        artist: radio.station.name,
        album: "Radio",
        artwork: radio.station.favicon ? [{ src: radio.station.favicon }] : [],
      });
    },
  };
}

export interface SessionActions {
  toggle(): void;
  next(): void;
  prev(): void;
  seek(seconds: number): void;
}

/** Hands the session the transport actions; an action the platform does not know is left out. */
export function installSessionHandlers(session: SessionLike, actions: SessionActions): void {
  const handlers: [string, (details: { seekTime?: number }) => void][] = [
    ["play", () => actions.toggle()],
    ["pause", () => actions.toggle()],
    ["nexttrack", () => actions.next()],
    ["previoustrack", () => actions.prev()],
    [
      "seekto",
      (details) => {
        if (typeof details.seekTime === "number") actions.seek(details.seekTime);
      },
    ],
  ];
  for (const [name, handler] of handlers) {
    try {
      session.setActionHandler(name, handler);
    } catch {
      // An action the platform does not know (older ones have no "seekto") is left out.
    }
  }
}
