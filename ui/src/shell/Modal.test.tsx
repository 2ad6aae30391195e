import { afterEach, describe, expect, it, vi } from "vitest";
import { act, useState, type ReactElement } from "react";
import { fireEvent, render, screen, within } from "@testing-library/react";
import { useUiStore } from "../stores/uiStore";
import { PromptDialog } from "../dialogs/PromptDialog";
import { ConfirmDialog } from "../dialogs/ConfirmDialog";
import { SmartPlaylistDialog } from "../dialogs/SmartPlaylistDialog";
import { AddStationDialog } from "../radio/RadioView";
import { ExportDoneDialog } from "../export/ExportDoneDialog";
import { CleanupDialog } from "../tags/CleanupDialog";
import { TagEditorDialog } from "../tags/TagEditorDialog";
import { Modal } from "./Modal";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  useUiStore.setState({ dialog: null, toasts: [], playlists: [] });
});

type Draw = (onClose: () => void) => ReactElement;

/**
 * A page with a control behind the dialog and the button that opens it. `menuItem`: the opener
 * goes away as the dialog opens, as a context menu's item does.
 */
function Page({ dialog, menuItem = false }: { dialog: Draw; menuItem?: boolean }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <nav>
        <button>Behind</button>
      </nav>
      {!(open && menuItem) && <button onClick={() => setOpen(true)}>Open</button>}
      {open && dialog(() => setOpen(false))}
    </>
  );
}

/** Shows the page, focuses the opener and opens the dialog with it. */
function openFrom(dialog: Draw, menuItem = false) {
  render(<Page dialog={dialog} menuItem={menuItem} />);
  const opener = screen.getByRole("button", { name: "Open" });
  opener.focus();
  fireEvent.click(opener);
  return { opener, dialog: screen.getByRole("dialog") };
}

const focused = () => document.activeElement;
const pending = () => new Promise<never>(() => undefined);

describe("opening a dialog moves the focus into it", () => {
  it.each<[string, Draw, (dialog: HTMLElement) => HTMLElement]>([
    [
      "the name prompt: its text box",
      (close) => <PromptDialog title="Rename" initial="Gym" confirm="Rename" onSubmit={vi.fn()} onClose={close} />,
      (d) => within(d).getByPlaceholderText("Name"),
    ],
    [
      "the confirmation: its danger button",
      (close) => <ConfirmDialog title="Delete" message="Sure?" confirm="Delete" onConfirm={vi.fn()} onClose={close} />,
      (d) => within(d).getByRole("button", { name: "Delete" }),
    ],
    [
      "the smart playlist dialog: its name box",
      (close) => <SmartPlaylistDialog onClose={close} />,
      (d) => within(d).getByRole("textbox", { name: "Name" }),
    ],
    [
      "adding a station: its link field",
      (close) => <AddStationDialog onClose={close} onAdded={vi.fn()} />,
      (d) => within(d).getByPlaceholderText("https://…"),
    ],
    [
      "the export summary: Done, so that a stray Enter closes it",
      (close) => (
        <ExportDoneDialog
          summary={{ copied: 3, skipped: 0, failed: [], cancelled: false, folder: "/media/STICK/Trip", volume: null }}
          onClose={close}
        />
      ),
      (d) => within(d).getByRole("button", { name: "Done" }),
    ],
    [
      "the clean-up while it looks: its own Close, not the frame's",
      (close) => {
        globalThis.bridge.on("cleanup_preview", pending);
        return <CleanupDialog songIds={[1]} title="Roja" onClose={close} />;
      },
      (d) => within(d).getAllByRole("button", { name: "Close" })[1],
    ],
    [
      "the tag editor while its fields load: its first text field, not Choose image…",
      (close) => {
        globalThis.bridge.on("get_songs", pending).on("read_tags", pending);
        return <TagEditorDialog songIds={[1]} title="Roja" onClose={close} />;
      },
      (d) => within(d).getByRole("textbox", { name: "Title" }),
    ],
  ])("%s", (_, draw, expected) => {
    const { dialog } = openFrom(draw);
    expect(focused()).toBe(expected(dialog));
  });

  it("the prompt's text is selected once its box has the focus", () => {
    openFrom((close) => <PromptDialog title="Rename" initial="Gym" confirm="Rename" onSubmit={vi.fn()} onClose={close} />);
    const box = focused() as HTMLInputElement;
    expect([box.placeholder, box.selectionStart, box.selectionEnd]).toEqual(["Name", 0, 3]);
  });
});

/** A dialog whose last controls Tab cannot reach: disabled, hidden, not drawn, out of the tab order or inert. */
const fixture: Draw = (close) => (
  <Modal title="Fixture" onClose={close}>
    <button>One</button>
    <button>Two</button>
    <button disabled>Off</button>
    <div hidden>
      <button>Folded</button>
    </div>
    <button style={{ display: "none" }}>Gone</button>
    <button style={{ visibility: "hidden" }}>Unseen</button>
    <span tabIndex={-1}>Skipped</span>
    <div {...{ inert: "" }}>
      <button>Asleep</button>
    </div>
  </Modal>
);

describe("Tab stays inside the dialog", () => {
  it.each([
    ["Tab from the last control goes to the first", "Two", false, "Close", true],
    ["Shift+Tab from the first control goes to the last", "Close", true, "Two", true],
    ["Tab from behind the backdrop comes to the first", "Behind", false, "Close", true],
    ["Shift+Tab from behind the backdrop comes to the last", "Behind", true, "Two", true],
    ["Tab between two controls inside is the browser's own", "One", false, "One", false],
  ])("%s", (_, from, shiftKey, to, moved) => {
    openFrom(fixture);
    act(() => screen.getByRole("button", { name: from }).focus());
    const notCancelled = fireEvent.keyDown(focused() as Element, { key: "Tab", shiftKey });
    expect(focused()).toBe(screen.getByRole("button", { name: to }));
    expect(notCancelled).toBe(!moved);
  });
});

describe("closing gives the focus back to the opener", () => {
  it.each<[string, (dialog: HTMLElement) => void]>([
    ["Escape", () => fireEvent.keyDown(focused() as Element, { key: "Escape" })],
    ["the frame's close button", (d) => fireEvent.click(within(d).getByRole("button", { name: "Close" }))],
    ["a press on the backdrop", () => fireEvent.mouseDown(screen.getByTestId("modal-backdrop"))],
  ])("closed by %s", (_, closeIt) => {
    const { opener, dialog } = openFrom(fixture);
    expect(focused()).not.toBe(opener);
    closeIt(dialog);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(focused()).toBe(opener);
  });

  it("an opener no longer in the page is left alone", () => {
    const { opener } = openFrom(fixture, true);
    expect(opener.isConnected).toBe(false);
    fireEvent.keyDown(focused() as Element, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(focused()).toBe(document.body);
  });

  it("a closing step that focuses another control keeps it there", () => {
    openFrom((close) => (
      <Modal
        title="Fixture"
        onClose={() => {
          screen.getByRole("button", { name: "Behind" }).focus();
          close();
        }}
      >
        <button>One</button>
      </Modal>
    ));
    fireEvent.keyDown(focused() as Element, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(focused()).toBe(screen.getByRole("button", { name: "Behind" }));
  });
});

describe("Escape", () => {
  const withField: Draw = (close) => (
    <Modal title="Fixture" onClose={close}>
      <input
        aria-label="Field"
        onKeyDown={(e) => {
          if (e.key === "Escape" && e.currentTarget.value !== "") {
            e.preventDefault();
            e.currentTarget.value = "";
          }
        }}
      />
    </Modal>
  );

  it.each([
    ["closes the dialog", "", false, true],
    ["used by the field itself does not", "text", false, false],
    ["while an input method composes does not", "", true, false],
  ])("%s", (_, text, isComposing, closes) => {
    openFrom(withField);
    const field = screen.getByRole("textbox", { name: "Field" }) as HTMLInputElement;
    field.value = text;
    fireEvent.keyDown(field, { key: "Escape", isComposing });
    expect(screen.queryByRole("dialog") === null).toBe(closes);
  });

  it("closes only the newest of two open dialogs, whose Tab then stays inside it", () => {
    const closed: string[] = [];
    function Two() {
      const [second, setSecond] = useState(true);
      return (
        <>
          <Modal title="Older" onClose={() => closed.push("older")}>
            <button>In older</button>
          </Modal>
          {second && (
            <Modal
              title="Newer"
              onClose={() => {
                closed.push("newer");
                setSecond(false);
              }}
            >
              <button>In newer</button>
            </Modal>
          )}
        </>
      );
    }
    render(<Two />);
    const newer = screen.getByRole("dialog", { name: "Newer" });
    act(() => within(newer).getByRole("button", { name: "In newer" }).focus());
    fireEvent.keyDown(focused() as Element, { key: "Tab" });
    expect(newer.contains(focused())).toBe(true);
    fireEvent.keyDown(focused() as Element, { key: "Escape" });
    expect(closed).toEqual(["newer"]);
  });
});
