// Radio playback: tuning, the automatic re-tune and the failing station, titles, transport.
import { describe, expect, test } from "vitest";
import { flush, makeRig, song, started, useFakeTimers } from "./fixtures/rig";

useFakeTimers();

describe("radio", () => {
  const station = {
    id: 1, uuid: null, name: "Night FM", url: "http://radio.example/live", homepage: null,
    favicon: null, country: null, codec: null, bitrate: null, tags: null,
  };

  test("a stream that drops after playing reconnects once; a second drop before playing gives one notice", async () => {
    const rig = makeRig([song(1)]);
    await rig.state().playRadio(station);
    await flush();
    expect(rig.state().radio?.status).toBe("connecting");
    rig.current().fire("playing");
    expect(rig.state().radio?.status).toBe("playing");
    rig.current().fire("ended");
    await flush();
    expect(rig.deps.radioStreamUrl).toHaveBeenCalledTimes(2);
    rig.current().fire("ended");
    await flush();
    expect(rig.deps.radioStreamUrl).toHaveBeenCalledTimes(2);
    expect(rig.state().radio?.status).toBe("error");
    expect(rig.current().src).toBe("");
    expect(rig.toasts).toEqual([{ text: "Can't play Night FM — the station may be offline.", kind: "error" }]);
  });

  test("next and prev are ignored during radio; enqueue ends radio by loading the song", async () => {
    const rig = makeRig([song(1), song(2)]);
    await started(rig, [1, 2]);
    await rig.state().playRadio(station);
    await flush();
    rig.state().next();
    rig.state().prev();
    await flush();
    expect(rig.state().radio).not.toBeNull();
    expect(rig.state().queue).toEqual([1, 2]);
    rig.state().enqueue([song(2)]);
    await flush();
    expect(rig.state().radio).toBeNull();
    expect(rig.state().current?.id).toBe(2);
  });
});
