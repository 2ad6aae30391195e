import { describe, expect, it } from "vitest";
import {
  assetUrl, emit, emitTo, inBackground, invoke, keepState, keptAtStart, listen, openDialog, platform, saveDialog,
  whenLeaving, windowLabel, type AnswerHead,
} from "./shell";
import { settle, type CutRule } from "./test/fakeBridge";

describe("the bridge client", () => {
  it("sends arguments as JSON text and resolves with the parsed answer", async () => {
    bridge.on("album", ({ id }) => ({ album: { id, name: "Roja" }, songs: [] }));
    await expect(invoke("album", { id: 7 })).resolves.toEqual({ album: { id: 7, name: "Roja" }, songs: [] });
    expect(bridge.calls[0].argsJson).toBe('{"id":7}');
  });

  it("rejects with the error text, also for a command the core does not know", async () => {
    bridge.on("album", () => {
      throw "Album not found";
    });
    await expect(invoke("album", { id: 1 })).rejects.toBe("Album not found");
    await expect(invoke("nope")).rejects.toBe("Command nope not found");
  });

  it("reads a large answer once from where it was parked, in order with small ones", async () => {
    bridge.parkFrom = 100;
    const albums = Array.from({ length: 50 }, (_, i) => ({ id: i, name: `Album ${i} — “quoted”` }));
    bridge.on("albums", () => albums);
    bridge.on("app_info", () => ({ name: "Zunavo" }));
    bridge.on("album", () => {
      throw "x".repeat(200);
    });
    const [big, small] = await Promise.all([invoke("albums", { sort: "name" }), invoke("app_info")]);
    expect(big).toEqual(albums);
    expect(small).toEqual({ name: "Zunavo" });
    // A parked error answer is still an error, with its text.
    await expect(invoke("album", { id: 1 })).rejects.toBe("x".repeat(200));
  });

  it("rejects with a text when a parked answer cannot be read", async () => {
    bridge.parkFrom = 0;
    bridge.parkedUrl = () => "zunavo://app/answer/00000000000000000000000000000000";
    bridge.on("albums", () => []);
    const errors = console.error;
    console.error = () => {};
    try {
      await expect(invoke("albums", { sort: "name" })).rejects.toBe("The answer from Zunavo could not be read");
    } finally {
      console.error = errors;
    }
  });

  it("matches answers that come back in another order to their calls", async () => {
    let release: () => void = () => {};
    const gate = new Promise<void>((r) => (release = r));
    bridge.on("slow", async () => {
      await gate;
      return "slow";
    });
    bridge.on("fast", () => "fast");
    const slow = invoke("slow");
    const fast = invoke("fast");
    await expect(fast).resolves.toBe("fast");
    release();
    await expect(slow).resolves.toBe("slow");
  });

  it("hands events to their listeners until they stop listening", async () => {
    const heard: unknown[] = [];
    const unlisten = await listen("scan-progress", (e) => heard.push(e.payload));
    bridge.send("scan-progress", { phase: "reading", processed: 1, total: 2 });
    bridge.send("library-changed", null);
    unlisten();
    bridge.send("scan-progress", { phase: "finishing", processed: 2, total: 2 });
    expect(heard).toEqual([{ phase: "reading", processed: 1, total: 2 }]);
  });

  it("keeps other listeners going when one throws", async () => {
    const heard: string[] = [];
    const errors = console.error;
    console.error = () => {};
    try {
      await listen("library-changed", () => {
        throw new Error("broken view");
      });
      await listen("library-changed", () => heard.push("second"));
      bridge.send("library-changed", null);
    } finally {
      console.error = errors;
    }
    expect(heard).toEqual(["second"]);
  });

  it("sends page events to every window or to one", async () => {
    await emit("player-state-request");
    await emitTo("main", "player-command", { action: "next" });
    expect(bridge.emitted).toEqual([
      { to: null, name: "player-state-request", payload: null },
      { to: "main", name: "player-command", payload: { action: "next" } },
    ]);
  });

  it("answers dialogs with a path, a list, or null when cancelled", async () => {
    const one = openDialog({ directory: true, title: "Select your music folder" });
    await settle();
    expect(bridge.dialogs[0]).toMatchObject({ kind: "open", options: { directory: true, title: "Select your music folder" } });
    bridge.answerDialog("/music");
    await expect(one).resolves.toBe("/music");

    const cancelled = saveDialog({ defaultPath: "/tmp/cover.png" });
    await settle();
    bridge.answerDialog(null);
    await expect(cancelled).resolves.toBeNull();
  });

  it("reports the window, the platform and local-file URLs from the bridge", async () => {
    await invoke("nope").catch(() => {});
    expect(windowLabel()).toBe("main");
    expect(platform()).toBe("linux");
    expect(assetUrl("/home/me/Music/A & B/100%.flac")).toBe("zasset://localhost/home/me/Music/A%20%26%20B/100%25.flac");
  });
});

/** A record whose strings hold what a careless cut would trip over. */
function song(i: number) {
  const titles = [
    "Plain",
    "Commas, brackets ] and [ braces } {",
    'A "quoted" word, then \\ a backslash',
    "Ends in a backslash \\",
    '\\"],[{"',
    "Naïve café – déjà vu",
    "日本語のタイトル",
    "Emoji 🎵🎶 and 𝄞 outside the basic plane",
    "Control \t tab \n newline \u0001",
  ];
  const title = titles[i % titles.length];
  return { id: i, title: `${title} #${i}`, path: `/music/${title}/${i}.flac`, duration: 100.5 + i, tags: ["a]", "[b", i] };
}
const songs = (n: number) => Array.from({ length: n }, (_, i) => song(i));

/** Calls `command` and records the heads given before it resolves. */
async function callInPieces(command: string) {
  const heads: AnswerHead[] = [];
  const value = await invoke(command, {}, (head) => heads.push(structuredClone(head)));
  return { value, heads };
}

describe("large answers that are long lists", () => {
  const shapes: { name: string; answer: unknown; rule: CutRule }[] = [
    { name: "the list is the answer", answer: songs(23), rule: { path: [], headRecords: 4, runRecords: 5 } },
    {
      name: "the list under a key, beside smaller lists",
      answer: { playlist: { id: 7, name: "Nineties [smart]" }, songs: songs(31), entryIds: [1, 2, 3], sides: [] },
      rule: { path: ["songs"], headRecords: 3, runRecords: 7 },
    },
    {
      name: "the list deep inside, under a key with quotes and non-ASCII",
      answer: { 'we"ird, [key]': [{ x: 1 }, { "clé \"é\"": songs(12) }], z: "]" },
      rule: { path: ['we"ird, [key]', 1, "clé \"é\""], headRecords: 2, runRecords: 3 },
    },
    {
      name: "runs of one record, records that are lists",
      answer: { values: Array.from({ length: 9 }, (_, i) => (i % 2 ? i * 1.5 : [i, "x,]", null])) },
      rule: { path: ["values"], headRecords: 1, runRecords: 1 },
    },
  ];

  it.each(shapes)("joins the runs in order into exactly the parsed answer: $name", async ({ answer, rule }) => {
    bridge.parkFrom = 0;
    bridge.cutRule = rule;
    bridge.on("big", () => answer);
    const { value, heads } = await callInPieces("big");
    const whole = JSON.parse(JSON.stringify(answer)) as unknown;
    expect(value).toEqual(whole);
    // The head came first, once: the answer with the list's first records only.
    expect(heads).toHaveLength(1);
    let list: unknown = whole;
    for (const key of rule.path) list = (list as Record<string | number, unknown>)[key];
    expect(heads[0].path).toEqual(rule.path);
    expect(heads[0].total).toBe((list as unknown[]).length);
    let headList: unknown = heads[0].value;
    for (const key of rule.path) headList = (headList as Record<string | number, unknown>)[key];
    expect(headList).toEqual((list as unknown[]).slice(0, rule.headRecords));
  });

  it("answers whole, without a head, what is small or has no list to cut", async () => {
    bridge.cutRule = { path: ["songs"], headRecords: 3, runRecords: 3 };
    bridge.parkFrom = 2000;
    bridge.on("small", () => ({ songs: songs(2) }));
    bridge.on("empty", () => ({ songs: [], note: "x".repeat(3000) }));
    for (const command of ["small", "empty"]) {
      const { value, heads } = await callInPieces(command);
      expect(value).toEqual(JSON.parse(JSON.stringify(command === "small" ? { songs: songs(2) } : { songs: [], note: "x".repeat(3000) })));
      expect(heads).toEqual([]);
    }
  });

  it("gives back an unchanged answer as the very value it holds, and reads a changed one again", async () => {
    bridge.parkFrom = 0;
    bridge.cutRule = { path: ["songs"], headRecords: 2, runRecords: 3 };
    let list = songs(10);
    bridge.on("big", () => ({ songs: list }));
    const first = await invoke("big", { n: 1 });
    expect(bridge.calls[0].heldTag).toBeUndefined();

    const heads: AnswerHead[] = [];
    const again = await invoke("big", { n: 1 }, (head) => heads.push(head));
    expect(again).toBe(first);
    expect(heads).toEqual([]);
    expect(bridge.calls[1].heldTag).toBeDefined();
    // Another call of the command holds nothing yet.
    await invoke("big", { n: 2 });
    expect(bridge.calls[2].heldTag).toBeUndefined();

    list = songs(11);
    const changed = await invoke("big", { n: 1 });
    expect(changed).not.toBe(first);
    expect(changed).toEqual(JSON.parse(JSON.stringify({ songs: songs(11) })));
    await expect(invoke("big", { n: 1 })).resolves.toBe(changed);

    // An answer that came whole replaces what was held for the call.
    bridge.parkFrom = Infinity;
    await invoke("big", { n: 1 });
    bridge.parkFrom = 0;
    await invoke("big", { n: 1 });
    expect(bridge.calls.at(-1)?.heldTag).toBeUndefined();
  });

  it("takes a list changed in a stretch as that stretch, keeping the held records around it", async () => {
    bridge.parkFrom = 0;
    bridge.cutRule = { path: ["songs"], headRecords: 2, runRecords: 3 };
    let answer = { name: "Nineties", songs: songs(40) };
    bridge.on("big", () => answer);
    const first = (await invoke("big")) as typeof answer;

    const retitled = songs(40);
    retitled[7] = { ...retitled[7], title: "Retitled, \"now\" ]" };
    retitled.splice(12, 1);
    answer = { name: "Nineties, renamed", songs: retitled };
    const heads: AnswerHead[] = [];
    const changed = (await invoke("big", {}, (head) => heads.push(head))) as typeof answer;
    expect(bridge.calls[1].heldTag).toBeDefined();
    expect(changed).toEqual(JSON.parse(JSON.stringify(answer)));
    expect(heads).toEqual([]);
    // The records around the stretch are the very ones held; those in it are new.
    for (const i of [0, 6]) expect(changed.songs[i]).toBe(first.songs[i]);
    for (const i of [12, 38]) expect(changed.songs[i]).toBe(first.songs[i + 1]);
    expect(changed.songs[7]).not.toBe(first.songs[7]);
    // The changed answer is the one held next.
    await expect(invoke("big")).resolves.toBe(changed);

    // Most of the list changed: read again in pieces.
    answer = { name: "Nineties", songs: songs(40).reverse() };
    await expect(invoke("big", {}, (head) => heads.push(head))).resolves.toEqual(JSON.parse(JSON.stringify(answer)));
    expect(heads).toHaveLength(1);
  });

  it("holds an answer the page still uses, however many other answers came between", async () => {
    bridge.parkFrom = 0;
    bridge.cutRule = { path: ["songs"], headRecords: 2, runRecords: 3 };
    bridge.on("big", (args) => ({ n: args.n, songs: songs(10) }));
    const shown = await invoke("big", { n: 0 });
    for (let n = 1; n <= 12; n++) await invoke("big", { n });
    await expect(invoke("big", { n: 0 })).resolves.toBe(shown);
    expect(bridge.calls.at(-1)?.heldTag).toBeDefined();
    // A refresh gives the tag as well.
    await expect(inBackground(() => invoke("big", { n: 0 }))).resolves.toBe(shown);
    expect(bridge.calls.at(-1)).toMatchObject({ background: true, heldTag: bridge.calls.at(-2)?.heldTag });
  });

  it("rejects a change that does not add up to the list it names", async () => {
    bridge.parkFrom = 0;
    bridge.cutRule = { path: ["songs"], headRecords: 2, runRecords: 3 };
    bridge.on("big", () => ({ songs: songs(8) }));
    await invoke("big");
    bridge.on("big", () => new Promise(() => {}));
    const call = invoke("big");
    await settle();
    const { id } = bridge.calls[1];
    const head = JSON.stringify({ songs: songs(2) });
    const errors = console.error;
    console.error = () => {};
    try {
      bridge.replyChanged.fire(id, JSON.stringify({ path: ["songs"], count: 9, front: 2, back: 5, tag: "t" }), head, "[]");
      await expect(call).rejects.toBe("The answer from Zunavo could not be read");
    } finally {
      console.error = errors;
    }
    // Nothing is held for the call any more: the next one asks without a tag.
    bridge.on("big", () => ({ songs: songs(8) }));
    await invoke("big");
    expect(bridge.calls[2].heldTag).toBeUndefined();
  });

  const failures: { name: string; url: (run: string) => string }[] = [
    { name: "a run cannot be read", url: () => "zunavo://app/answer/00000000000000000000000000000000" },
    { name: "a run does not parse", url: (run) => `data:application/json,${encodeURIComponent(run.replace(/,"title"/g, ';"title"'))}` },
  ];

  it.each(failures)("rejects the call once, after the head, when $name", async ({ url }) => {
    bridge.parkFrom = 0;
    bridge.cutRule = { path: ["songs"], headRecords: 2, runRecords: 4 };
    bridge.parkedUrl = url;
    bridge.on("big", () => ({ songs: songs(20) }));
    const errors = console.error;
    console.error = () => {};
    const settled: string[] = [];
    try {
      const heads: AnswerHead[] = [];
      await invoke("big", {}, (head) => heads.push(head)).then(
        () => settled.push("resolved"),
        (err: unknown) => settled.push(`rejected: ${String(err)}`),
      );
      await settle();
      expect(heads).toHaveLength(1);
    } finally {
      console.error = errors;
    }
    expect(settled).toEqual(["rejected: The answer from Zunavo could not be read"]);
    // The bridge still answers the next call.
    bridge.parkFrom = Infinity;
    bridge.on("app_info", () => ({ name: "Zunavo" }));
    await expect(invoke("app_info")).resolves.toEqual({ name: "Zunavo" });
  });
});

describe("the saved state and the program's exit", () => {
  it("reads the program's kept copy of a name only when it is a text", () => {
    window.__zunavoKept = Object.freeze({ "zunavo.player": '{"index":2}', "zunavo.eq": 12 });
    try {
      expect(keptAtStart("zunavo.player")).toBe('{"index":2}');
      expect(keptAtStart("zunavo.eq")).toBeNull();
      expect(keptAtStart("toString")).toBeNull();
      expect(keptAtStart("zunavo.other")).toBeNull();
    } finally {
      delete window.__zunavoKept;
    }
    expect(keptAtStart("zunavo.player")).toBeNull();
  });

  it("sends a save to keep through the bridge as it was made", async () => {
    await keepState("zunavo.eq", '{"enabled":true}');
    expect(bridge.kept).toEqual([{ name: "zunavo.eq", text: '{"enabled":true}' }]);
  });

  it("at the program's exit runs every leaving save and says so once all have settled, a failed one included", async () => {
    let release: () => void = () => {};
    const slow = new Promise<void>((r) => (release = r));
    const made: string[] = [];
    const stops = [
      whenLeaving(() => {
        made.push("slow");
        return slow;
      }),
      whenLeaving(() => {
        made.push("failing");
        throw new Error("refused");
      }),
      whenLeaving(() => {
        made.push("rejected");
        return Promise.reject(new Error("refused"));
      }),
    ];
    const gone = whenLeaving(() => made.push("stopped"));
    gone();
    try {
      expect(window.__zunavoSavesOnLeaving).toBe(true);
      window.dispatchEvent(new Event("zunavo:leaving"));
      await settle();
      expect(made).toEqual(["slow", "failing", "rejected"]);
      expect(bridge.lefts).toBe(0);
      release();
      await settle();
      expect(bridge.lefts).toBe(1);
    } finally {
      for (const stop of stops) stop();
    }
  });
});
