// Radio playback: a station plays on the current deck through the relay address the core hands
// out, with live stream titles. A stream that fails, ends or refuses to play is tuned again once
// on its own; failing again before it has played for a while puts the station in its error
// state with one notice. A stream whose data stops coming shows as tuning until it flows again;
// one that plays nothing for as long as the relay waits for a silent station is dropped.
import type { Station } from "../types";
import { stopDeck, type DeckPair } from "./decks";
import type { SessionMetadata } from "./mediaSession";
import { errorText, isAbort } from "./playErrors";
import type { LoadTurns } from "./turns";
import type { DeckGraph, MediaDeck, PlayerDeps, StoreAccess } from "./types";

/** Seconds a stream plays before a drop counts as a lost connection rather than a failing station. */
const SETTLED_PLAY_SECONDS = 10;
/**
 * The largest move of the deck's time that counts as play. Time updates come a few times a
 * second while a stream plays; a larger move is a jump, such as the end of a stream that was cut
 * short, where the deck reports the whole length its first frame announced.
 */
const LARGEST_PLAY_STEP = 1;
/**
 * How long the deck may wait for the stream's data before the station shows as tuning. A live
 * stream often waits a second or two on a busy network and plays on; showing each such gap as
 * tuning would make the player flicker. Three seconds is past those gaps and still tells the
 * listener long before the relay gives up on a station that has stopped sending.
 */
const WAIT_SHOWN_MS = 3000;
/**
 * How long a stream may go without playing before it counts as dropped, as the relay gives up a
 * station that sends nothing for as long. Counting the deck's progress rather than bytes catches
 * a station that sends a byte now and then, or a network that stalls without closing: whatever
 * still arrives, a stream that has played nothing for this long is lost.
 */
const STALL_MS = 20_000;
/**
 * Audio bytes that must reach the deck within the stall limit before its first sound for the
 * wait to count as progress. The deck starts a stream only once it holds some 30 KB, which a
 * station at the lowest bitrate in use (8 kbit/s, 1,000 bytes a second) takes half a minute to
 * send; counted from the tune alone, the limit would give such a station up before it could
 * sound. 10,000 bytes in 20 s is half that lowest rate, room for a network that delivers in
 * bursts, while a station that sends a byte every few seconds never comes near it.
 */
const TUNING_BYTES = 10_000;

export interface RadioPlayback {
  /** Tunes a station from scratch. */
  play(station: Station): Promise<void>;
  /** Ends radio; the queue stays as it was. */
  stop(): void;
  /** Play or pause while a station is on: pausing stops the stream, playing tunes it afresh. */
  toggle(): void;
  /** A song load took the deck: the stream's key and source are forgotten. */
  leave(): void;
  /** The current deck's events while a station is on. */
  playing(): void;
  /** The deck ran out of the stream's data and waits for more. */
  waiting(deck: MediaDeck): void;
  /** The deck's play time moved. */
  heard(deck: MediaDeck): void;
  ended(): void;
  deckError(deck: MediaDeck): void;
}

export interface RadioDeps {
  store: StoreAccess;
  pair: DeckPair;
  graph: DeckGraph;
  turns: LoadTurns;
  session: SessionMetadata;
  radioStreamUrl(key: string, url: string): Promise<string>;
  listen?: PlayerDeps["listen"];
  toast(text: string, kind: "error"): void;
  now(): number;
}

export function createRadioPlayback(d: RadioDeps): RadioPlayback {
  const { store, pair } = d;
  // The key of the stream being played; titles of other keys are old.
  let radioKey = "";
  // An automatic re-tune was tried since a stream last played for a while (SETTLED_PLAY_SECONDS):
  // a station that plays a moment and drops, again and again, ends in the notice.
  let reconnect = false;
  // The deck source given for the current stream; an error of another source is not this stream's.
  let radioSource = "";
  // Seconds the current stream has played, summed from the steps of the deck's time, and the
  // time last seen.
  let played = 0;
  let lastTime = 0;
  // Set while the deck waits for the stream's data and the station does not yet show as tuning.
  let waitTimer: ReturnType<typeof setTimeout> | null = null;
  // Runs while the current stream is meant to play; restarted by each step of its play, and
  // before its first sound by each TUNING_BYTES the relay reports passed to the deck.
  let stallTimer: ReturnType<typeof setTimeout> | null = null;
  // Whether the current stream has sounded, and the relay's byte count when the stall limit was
  // last counted afresh on the stream's bytes.
  let sounded = false;
  let flowMark = 0;

  function stopWaiting() {
    if (waitTimer !== null) clearTimeout(waitTimer);
    waitTimer = null;
  }

  function stopStallWatch() {
    if (stallTimer !== null) clearTimeout(stallTimer);
    stallTimer = null;
  }

  /** Counts the stall limit afresh, from a tune or from the stream's latest play. */
  function watchStall() {
    stopStallWatch();
    stallTimer = setTimeout(() => {
      stallTimer = null;
      const deck = pair.current();
      if (!radioSource || radioSource !== deck.src) return;
      // The stream is given up as if it had ended; its connection closes with it.
      stopWaiting();
      stopDeck(deck);
      dropped();
    }, STALL_MS);
  }

  function showRadio() {
    const radio = store.get().radio;
    if (radio) d.session.showRadio(radio);
  }

  async function tune(station: Station) {
    pair.cancelTransition();
    pair.dropPreload();
    const my = d.turns.take();
    stopWaiting();
    stopStallWatch();
    const key = `radio-${d.now()}`;
    radioKey = key;
    radioSource = "";
    const before = store.get().radio;
    const title = before && before.station.url === station.url ? before.title : null;
    store.set({ radio: { station, title, status: "connecting" }, current: null, position: 0, duration: 0 });
    showRadio();
    let address: string;
    try {
      address = await d.radioStreamUrl(key, station.url);
    } catch (err) {
      if (d.turns.isLatest(my)) failed(errorText(err));
      return;
    }
    if (!d.turns.isLatest(my)) return;
    const deck = pair.current();
    d.graph.setDeckFade(deck, 1);
    d.graph.setDeckTrim(deck, 1);
    deck.src = address;
    radioSource = deck.src;
    played = 0;
    lastTime = 0;
    sounded = false;
    flowMark = 0;
    watchStall();
    pair.playCurrent().catch((err) => {
      if (!isAbort(err) && d.turns.isLatest(my)) dropped();
    });
  }

  function failed(message?: string) {
    const radio = store.get().radio;
    if (!radio) return;
    stopWaiting();
    stopStallWatch();
    stopDeck(pair.current());
    store.set({ radio: { ...radio, status: "error" }, isPlaying: false });
    d.toast(`Can't play ${radio.station.name} — ${message ?? "the station may be offline."}`, "error");
  }

  /** The stream ended, failed or refused to play. */
  function dropped() {
    radioSource = "";
    const radio = store.get().radio;
    if (!radio || radio.status === "error") return;
    if (reconnect) {
      failed();
    } else {
      reconnect = true;
      void tune(radio.station);
    }
  }

  // Stream titles of the station being played.
  d.listen?.("radio-title", ({ payload }) => {
    const p = payload as { key?: unknown; title?: unknown } | null;
    const radio = store.get().radio;
    if (!p || !radio || p.key !== radioKey || typeof p.title !== "string") return;
    store.set({ radio: { ...radio, title: p.title } });
    showRadio();
  })?.catch(() => {});

  // The audio bytes the relay has passed to the deck for a stream. Before the stream's first
  // sound, a station that sends at a low rate is still coming in: each TUNING_BYTES count the
  // stall limit afresh. After it, only the deck's play counts.
  d.listen?.("radio-flow", ({ payload }) => {
    const p = payload as { key?: unknown; bytes?: unknown } | null;
    if (!p || p.key !== radioKey || typeof p.bytes !== "number") return;
    if (sounded || stallTimer === null || !radioSource) return;
    if (p.bytes - flowMark < TUNING_BYTES) return;
    flowMark = p.bytes;
    watchStall();
  })?.catch(() => {});

  return {
    play(station) {
      reconnect = false;
      return tune(station);
    },
    stop() {
      if (!store.get().radio) return;
      d.turns.take();
      radioKey = "";
      stopWaiting();
      stopStallWatch();
      stopDeck(pair.current());
      store.set({ radio: null, isPlaying: false, position: 0 });
    },
    toggle() {
      const radio = store.get().radio;
      if (!radio) return;
      const deck = pair.current();
      if (deck.paused || radio.status === "error") {
        reconnect = false;
        void tune(radio.station);
      } else {
        stopWaiting();
        stopStallWatch();
        stopDeck(deck);
        store.set({ isPlaying: false });
      }
    },
    leave() {
      radioKey = "";
      radioSource = "";
      stopWaiting();
      stopStallWatch();
    },
    playing() {
      stopWaiting();
      if (radioSource) sounded = true;
      const radio = store.get().radio;
      if (!radio) return;
      if (radio.status !== "playing") store.set({ radio: { ...radio, status: "playing" } });
    },
    waiting(deck) {
      if (!radioSource || radioSource !== deck.src || waitTimer !== null) return;
      waitTimer = setTimeout(() => {
        waitTimer = null;
        const radio = store.get().radio;
        if (radio?.status === "playing") store.set({ radio: { ...radio, status: "connecting" } });
      }, WAIT_SHOWN_MS);
    },
    heard(deck) {
      // The time of the stream given for this tune only: a song or a dropped stream still on
      // the deck says nothing about it.
      if (!radioSource || radioSource !== deck.src) return;
      const step = deck.currentTime - lastTime;
      lastTime = deck.currentTime;
      if (step > 0 && step <= LARGEST_PLAY_STEP) played += step;
      if (step > 0) watchStall();
      if (played >= SETTLED_PLAY_SECONDS) reconnect = false;
    },
    ended: dropped,
    deckError(deck) {
      if (radioSource && radioSource === deck.src) {
        radioSource = "";
        dropped();
      }
    },
  };
}
