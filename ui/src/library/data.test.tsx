import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { settle } from "../test/fakeBridge";
import { song } from "../songs/testSongs";
import { useUiStore } from "../stores/uiStore";
import { sideProgressOf, useLibraryData, useStoredState } from "./data";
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
