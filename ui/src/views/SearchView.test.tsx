// The search page while its answers are on their way: a sign that it searches in place of the
// results until a query's first answer is here, and never over results already shown.
import { afterEach, describe, expect, it } from "vitest";
import { act, render, screen } from "@testing-library/react";
import { settle } from "../test/fakeBridge";
import { song } from "../songs/testSongs";
import { useUiStore } from "../stores/uiStore";
import { SearchView } from "./Songs";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const initialUi = useUiStore.getState();
afterEach(() => {
  useUiStore.setState(initialUi, true);
});

/** Search answers that wait until the test lets each go, with results or a failure. */
function heldSearches() {
  const waiting: { query: unknown; answer: (titles: string[]) => void; fail: (text: string) => void }[] = [];
  bridge.on("search_library", (args) =>
    new Promise((resolve, reject) => {
      waiting.push({
        query: args.query,
        answer: (titles) => resolve({ songs: titles.map((title, i) => song(i + 1, { title })), albums: [], artists: [], playlists: [] }),
        fail: reject,
      });
    }),
  );
  return waiting;
}

const sign = () => screen.queryByRole("status");

async function type(query: string) {
  await act(async () => {
    useUiStore.setState({ query });
    await settle();
  });
}

async function answer(step: () => void) {
  await act(async () => {
    step();
    await settle();
  });
}

describe("search page while it waits", () => {
  it("shows that it searches until each new query's first answer, not while a change refreshes", async () => {
    const waiting = heldSearches();
    useUiStore.setState({ query: "k" });
    render(<SearchView />);
    await act(() => settle());
    expect(sign()?.textContent).toBe("Searching for “k”…");

    await answer(() => waiting.shift()!.answer(["Kadhal Rojave"]));
    expect(sign()).toBeNull();
    expect(screen.getByText("Kadhal Rojave")).toBeTruthy();

    // A library change asks again; the results stay, with no sign over them.
    await act(async () => {
      useUiStore.getState().bumpLibrary();
      await settle();
    });
    expect(waiting).toHaveLength(1);
    expect(sign()).toBeNull();
    expect(screen.getByText("Kadhal Rojave")).toBeTruthy();
    await answer(() => waiting.shift()!.answer(["Kadhal Rojave", "Kannalane"]));
    expect(screen.getByText("Kannalane")).toBeTruthy();

    await type("ka");
    expect(screen.queryByText("Kadhal Rojave")).toBeNull();
    expect(sign()?.textContent).toBe("Searching for “ka”…");
    await answer(() => waiting.shift()!.answer([]));
    expect(sign()).toBeNull();
    expect(screen.getByText("No results for “ka”")).toBeTruthy();
  });

  it("gives way to the failure when the search fails", async () => {
    const waiting = heldSearches();
    useUiStore.setState({ query: "k" });
    render(<SearchView />);
    await act(() => settle());
    expect(sign()).not.toBeNull();
    await answer(() => waiting.shift()!.fail("Library is busy"));
    expect(sign()).toBeNull();
    expect(screen.getByText("This page couldn't be loaded.")).toBeTruthy();
  });
});
