// Stand-ins for what the sound store drives and reads (the Web Audio graph and the player), for
// tests of the store on a page that plays nothing. Made inside vi.mock's and vi.hoisted's
// factories, which run before the imports: `await import("../test/soundFakes")` there.
import { vi } from "vitest";

/** The sound graph's functions as mocks: no graph is built, and the output goes as asked. */
export function fakeGraph() {
  return {
    ensureAudioGraph: vi.fn(),
    applySound: vi.fn(),
    routeOutput: vi.fn((mode: string) => mode),
    maxOutputChannels: vi.fn(() => 2),
    playSpeakerNoise: vi.fn(async () => {}),
    resumeAudio: vi.fn(),
  };
}

/** The player store's module: two decks and the state `state`, which a test may change in place. */
export function fakePlayerStore(state: { crossfade: number; levelling: string; isPlaying: boolean }) {
  return {
    decks: ["deck0", "deck1"],
    usePlayerStore: { getState: () => state, subscribe: () => () => {} },
  };
}
