import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { memo, useState } from "react";
import { settle } from "../test/fakeBridge";
import { song } from "../songs/testSongs";
import { useUiStore } from "../stores/uiStore";
import { invoke } from "../shell";
import { shareUnchanged, sideProgressOf, useLibraryData, useStoredState } from "./data";
import { StarRating } from "./StarRating";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("sideProgressOf", () => {
  // Equal lengths split 6 + 6.
  const album = Array.from({ length: 12 }, (_, i) => song(i + 1, { duration: 100 }));
  it.each([
    [null, 0, { side: "A", progress: 0, playingIndex: -1, spinning: false }],
    [1, 30, { side: "A", progress: 30 / 600, playingIndex: 0, spinning: true }],
    [3, 50, { side: "A", progress: 250 / 600, playingIndex: 2, spinning: true }],
    [7, 60, { side: "B", progress: 60 / 600, playingIndex: 6, spinning: true }],
    [12, 100, { side: "B", progress: 1, playingIndex: 11, spinning: true }],
    [99, 40, { side: "A", progress: 0, playingIndex: -1, spinning: false }],
  ])("song %s at %s s", (id, position, expected) => {
    const r = sideProgressOf(album, id, position, true);
    expect({ side: r.side, progress: r.progress, playingIndex: r.playingIndex, spinning: r.spinning }).toEqual(expected);
    expect([r.sideA.length, r.sideB.length]).toEqual([6, 6]);
  });

  it("gives two empty sides without a list and no progress for songs without length", () => {
    expect(sideProgressOf(undefined, 1, 10, true)).toMatchObject({ sideA: [], sideB: [], side: "A", playingIndex: -1 });
    const silent = [song(1, { duration: null }), song(2, { duration: null })];
    expect(sideProgressOf(silent, 1, 10, true).progress).toBe(0);
  });
});

function Loader({ loader, initialArgs }: { loader: (a: string) => Promise<string>; initialArgs: string }) {
  const [args, setArgs] = useState(initialArgs);
  const { data } = useLibraryData(() => loader(args), args);
  return (
    <div>
      <span data-testid="data">{data ?? "(none)"}</span>
      <button onClick={() => setArgs(args + "+")}>change</button>
    </div>
  );
}

function deferred() {
  const waiting: { args: string; resolve: (v: string) => void; reject: (e: unknown) => void }[] = [];
  const loader = (args: string) => new Promise<string>((resolve, reject) => waiting.push({ args, resolve, reject }));
  return { waiting, loader };
}

describe("useLibraryData", () => {
  const shown = () => screen.getByTestId("data").textContent;

  it("clears for new arguments, keeps old data across a library change, and drops superseded answers", async () => {
    const { waiting, loader } = deferred();
    render(<Loader loader={loader} initialArgs="a" />);
    await act(async () => waiting[0].resolve("A"));
    expect(shown()).toBe("A");

    act(() => useUiStore.getState().bumpLibrary());
    expect(waiting).toHaveLength(2);
    expect(shown()).toBe("A");
    await act(async () => waiting[1].resolve("A2"));
    expect(shown()).toBe("A2");

    fireEvent.click(screen.getByText("change"));
    expect(shown()).toBe("(none)");
    fireEvent.click(screen.getByText("change"));
    // The answer for "a+" arrives after "a++" was asked: it is dropped.
    await act(async () => waiting[waiting.length - 2].resolve("stale"));
    expect(shown()).toBe("(none)");
    await act(async () => waiting[waiting.length - 1].resolve("fresh"));
    expect(shown()).toBe("fresh");
  });

  it("asks again after a library change as a refresh that lets the user's calls go first", async () => {
    bridge.on("view", (args) => `view ${String(args.at)}`).on("playlists", () => []);
    function View() {
      const [at, setAt] = useState(1);
      const { data, reload } = useLibraryData(() => invoke<string>("view", { at }), at);
      return (
        <div>
          <span data-testid="data">{data ?? "(none)"}</span>
          <button onClick={() => setAt(at + 1)}>next</button>
          <button onClick={reload}>reload</button>
        </div>
      );
    }
    const asked = () => bridge.callsOf("view").map((c) => [c.args.at, c.background === true]);
    render(<View />);
    await act(() => settle());
    act(() => useUiStore.getState().bumpLibrary());
    await act(() => settle());
    fireEvent.click(screen.getByText("next"));
    await act(() => settle());
    fireEvent.click(screen.getByText("reload"));
    await act(() => settle());
    act(() => useUiStore.getState().bumpLibrary());
    await act(() => settle());
    expect(shown()).toBe("view 2");
    // The first ask, the user's next view and reload wait for nothing; the two refreshes yield.
    expect(asked()).toEqual([[1, false], [1, true], [2, false], [2, false], [2, true]]);
    expect(bridge.callsOf("playlists").map((c) => c.background === true)).toEqual([true, true]);
    // A call the user makes after a refresh started is not one.
    await invoke("view", { at: 9 });
    expect(asked().at(-1)).toEqual([9, false]);
  });

  it("toasts a failure with the error text and keeps the data shown", async () => {
    const { waiting, loader } = deferred();
    render(<Loader loader={loader} initialArgs="a" />);
    await act(async () => waiting[0].resolve("A"));
    act(() => useUiStore.getState().bumpLibrary());
    await act(async () => waiting[1].reject("Album not found"));
    await act(() => settle());
    expect(shown()).toBe("A");
    expect(useUiStore.getState().toasts.map((t) => [t.text, t.kind])).toContainEqual(["Album not found", "error"]);
  });
});

describe("shareUnchanged", () => {
  const album = (id: number, name = `Album ${id}`) => ({ id, name, artist: null, year: 1990 + id });
  const folder = (path: string, songCount = 3) => ({ path, name: path.slice(1), songCount });
  const list = [album(1), album(2), album(3)];

  it("gives back the earlier value itself when the answer is equal", () => {
    const copy = JSON.parse(JSON.stringify(list));
    expect(shareUnchanged(list, copy)).toBe(list);
    const page = { path: null, folders: [folder("/a"), folder("/b")], songs: [] };
    expect(shareUnchanged(page, JSON.parse(JSON.stringify(page)))).toBe(page);
  });

  it.each([
    // what changed, the next list, which earlier records are kept (by position in the next list)
    ["one record", [album(1), album(2, "Renamed"), album(3)], [true, false, true]],
    ["the order", [album(3), album(1), album(2)], [true, true, true]],
    ["a record added", [album(1), album(4), album(2), album(3)], [true, false, true, true]],
    ["a record removed", [album(1), album(3)], [true, true]],
    ["a field added", [{ ...album(1), extra: 1 }, album(2), album(3)], [false, true, true]],
  ])("%s: unchanged records keep their identity", (_what, next, kept) => {
    const shared = shareUnchanged(list, next);
    expect(shared).not.toBe(list);
    expect(shared).toEqual(next);
    expect(shared.map((a) => list.includes(a as (typeof list)[number]))).toEqual(kept);
  });

  it("matches records without an id by path, inside a page record", () => {
    const before = { path: null, folders: [folder("/a"), folder("/b"), folder("/c")] };
    const after = { path: null, folders: [folder("/a"), folder("/b", 4), folder("/c")] };
    const shared = shareUnchanged(before, after);
    expect(shared).toEqual(after);
    expect(shared.folders.map((f, i) => f === before.folders[i])).toEqual([true, false, true]);
  });

  it.each([
    ["a text", "a", "b"],
    ["an array for an object", { a: 1 }, [1]],
    ["an object for an array", [1], { a: 1 }],
    ["null", { a: 1 }, null],
    ["nothing before", undefined, [album(1)]],
  ])("takes the new value for %s", (_what, before, after) => {
    expect(shareUnchanged(before, after)).toBe(after);
  });
});

describe("useLibraryData after a library change", () => {
  it("keeps the data and its records when the new answer is equal, so memoised rows do not draw", async () => {
    const draws: number[] = [];
    const Row = memo(function Row({ album }: { album: { id: number; name: string } }) {
      draws.push(album.id);
      return <li>{album.name}</li>;
    });
    let answer = [
      { id: 1, name: "One" },
      { id: 2, name: "Two" },
    ];
    function Albums() {
      const { data } = useLibraryData(() => Promise.resolve(JSON.parse(JSON.stringify(answer))), "albums");
      return <ul>{data?.map((a: { id: number; name: string }) => <Row key={a.id} album={a} />)}</ul>;
    }
    render(<Albums />);
    await act(() => settle());
    expect(draws).toEqual([1, 2]);

    act(() => useUiStore.getState().bumpLibrary());
    await act(() => settle());
    expect(draws).toEqual([1, 2]);

    answer = [answer[0], { id: 2, name: "Two (live)" }];
    act(() => useUiStore.getState().bumpLibrary());
    await act(() => settle());
    expect(draws).toEqual([1, 2, 2]);
    expect(screen.getByText("Two (live)")).toBeTruthy();
  });
});

describe("useLibraryData with a kept view", () => {
  function Kept({ name, args = "all", loader }: { name: string; args?: string; loader: () => Promise<string> }) {
    const { data, reload } = useLibraryData(loader, args, "albums");
    return (
      <button data-testid={name} onClick={reload}>
        {data ?? "(none)"}
      </button>
    );
  }
  const counting = () => {
    const calls: string[] = [];
    let n = 0;
    return { calls, loader: () => (calls.push("call"), Promise.resolve(`answer ${++n}`)) };
  };
  const text = (name: string) => screen.getByTestId(name).textContent;

  it("shares one call between two views and shows the answer at once when a view opens again", async () => {
    const { calls, loader } = counting();
    const first = render(
      <>
        <Kept name="page" loader={loader} />
        <Kept name="side" loader={loader} />
      </>,
    );
    await act(() => settle());
    expect(calls).toHaveLength(1);
    expect([text("page"), text("side")]).toEqual(["answer 1", "answer 1"]);

    first.unmount();
    render(<Kept name="again" loader={loader} />);
    expect(text("again")).toBe("answer 1");
    await act(() => settle());
    expect(calls).toHaveLength(1);
  });

  it("asks again after a library change or a reload, showing the kept answer meanwhile", async () => {
    const { calls, loader } = counting();
    const first = render(<Kept name="page" loader={loader} />);
    await act(() => settle());
    first.unmount();

    act(() => useUiStore.getState().bumpLibrary());
    render(<Kept name="page" loader={loader} />);
    expect(text("page")).toBe("answer 1");
    await act(() => settle());
    expect([calls.length, text("page")]).toEqual([2, "answer 2"]);

    fireEvent.click(screen.getByTestId("page"));
    await act(() => settle());
    expect([calls.length, text("page")]).toEqual([3, "answer 3"]);
  });

  it("keeps nothing for other arguments or after a failure", async () => {
    const { calls, loader } = counting();
    const first = render(<Kept name="page" loader={loader} />);
    await act(() => settle());
    first.unmount();
    const other = render(<Kept name="page" args="by year" loader={loader} />);
    expect(text("page")).toBe("(none)");
    await act(() => settle());
    expect(calls).toHaveLength(2);
    other.unmount();

    const failing = () => Promise.reject("database is locked");
    const broken = render(<Kept name="page" args="broken" loader={failing} />);
    await act(() => settle());
    broken.unmount();
    render(<Kept name="page" args="broken" loader={loader} />);
    await act(() => settle());
    expect([calls.length, text("page")]).toEqual([3, "answer 3"]);
  });
});

describe("useStoredState", () => {
  function Stored() {
    const [v, set] = useStoredState("zuna.test", "covers");
    return <button onClick={() => set("cassettes")}>{v}</button>;
  }

  it("starts from storage or the default and writes changes", () => {
    localStorage.removeItem("zuna.test");
    const { unmount } = render(<Stored />);
    fireEvent.click(screen.getByText("covers"));
    expect(localStorage.getItem("zuna.test")).toBe("cassettes");
    unmount();
    render(<Stored />);
    expect(screen.getByRole("button").textContent).toBe("cassettes");
    localStorage.removeItem("zuna.test");
  });

  it("keeps the change for this run when storage refuses the write", () => {
    const spy = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    render(<Stored />);
    fireEvent.click(screen.getByText("covers"));
    expect(screen.getByRole("button").textContent).toBe("cassettes");
    spy.mockRestore();
  });
});

describe("StarRating", () => {
  it.each([
    [3, "3 stars", 0],
    [3, "5 stars", 5],
    [0, "1 star", 1],
  ])("with value %s a click on %s sends %s", (value, star, sent) => {
    const onChange = vi.fn();
    render(<StarRating value={value} onChange={onChange} />);
    fireEvent.click(screen.getByRole("radio", { name: star }));
    expect(onChange).toHaveBeenCalledWith(sent);
  });

  it("names the control by its value and is read-only without onChange", () => {
    render(<StarRating value={0} />);
    const group = screen.getByRole("img", { name: "Not rated" });
    expect([...group.querySelectorAll("button")].every((b) => b.disabled)).toBe(true);
  });
});
