// The Media Session: its handlers, and what it shows for songs and stations.
import { describe, expect, test } from "vitest";
import { flush, makeRig, song, started, useFakeTimers } from "./fixtures/rig";

useFakeTimers();

describe("Media Session", () => {
  test("handlers drive the store and each load sets the metadata", async () => {
    const rig = makeRig([song(1, { album: null }), song(2)]);
    await started(rig, [1, 2]);
    expect(rig.session.metadata).toEqual({ title: "Song 1", artist: "Artist", album: "", artwork: [] });
    rig.session.handlers.get("seekto")?.({ seekTime: 50 });
    expect(rig.current().currentTime).toBe(50);
    rig.session.handlers.get("pause")?.({});
    expect(rig.state().isPlaying).toBe(false);
    rig.session.handlers.get("nexttrack")?.({});
    await flush();
    expect(rig.state().index).toBe(1);
  });

  // The session refuses images under the program's own scheme: covers go as blob: images.
  test("a song's cover follows as a blob: image; a song without one and radio release it", async () => {
    const rig = makeRig([
      song(1, { album: "Roja", artworkPath: "/art/roja.jpg" }),
      song(2, { album: "Roja", artworkPath: null }),
    ]);
    await started(rig, [1, 2]);
    await flush();
    expect(rig.session.metadata).toEqual({
      title: "Song 1", artist: "Artist", album: "Roja", artwork: [{ src: "blob:zasset://localhost/art/roja.jpg" }],
    });
    rig.state().next();
    await flush();
    expect(rig.session.metadata).toMatchObject({ title: "Song 2", artwork: [] });
    expect(rig.covers.release).toHaveBeenCalledTimes(1);
    await rig.state().playRadio({
      id: 1, uuid: null, name: "Night FM", url: "http://radio.example/live", homepage: null,
      favicon: "https://radio.example/icon.png", country: null, codec: null, bitrate: null, tags: null,
    });
    expect(rig.session.metadata).toMatchObject({ title: "Night FM", artwork: [{ src: "https://radio.example/icon.png" }] });
    expect(rig.covers.release).toHaveBeenCalledTimes(2);
  });

  test("a cover read that ends after the next song began is not shown", async () => {
    const rig = makeRig([song(1, { artworkPath: "/art/a.jpg" }), song(2, { artworkPath: "/art/b.jpg" })]);
    const late: ((url: string | null) => void)[] = [];
    rig.covers.image.mockImplementationOnce(() => new Promise((r) => late.push(r)));
    await started(rig, [1, 2]);
    rig.state().next();
    await flush();
    late[0]("blob:a");
    await flush();
    expect(rig.session.metadata).toMatchObject({ title: "Song 2", artwork: [{ src: "blob:zasset://localhost/art/b.jpg" }] });
  });

  test("a platform that refuses some actions and every metadata still gets the other actions", async () => {
    const handlers = new Map<string, (d: { seekTime?: number }) => void>();
    const mediaSession = {
      metadata: null as unknown,
      setActionHandler(action: string, handler: ((d: { seekTime?: number }) => void) | null) {
        if (action === "seekto" || action === "play") throw new TypeError(`unknown action ${action}`);
        if (handler) handlers.set(action, handler);
      },
    };
    const makeMetadata = () => {
      throw new TypeError("bad artwork");
    };
    const rig = makeRig([song(1), song(2)], { over: { mediaSession, makeMetadata } });
    expect([...handlers.keys()]).toEqual(["pause", "nexttrack", "previoustrack"]);
    await started(rig, [1, 2]);
    handlers.get("nexttrack")?.({});
    await flush();
    expect(rig.state().current?.id).toBe(2);
    expect(mediaSession.metadata).toBeNull();
  });
});
