import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render } from "@testing-library/react";
import { Artwork, CoverDelay, coverUrl, tileLetter } from "./Artwork";
import { Slider, fillPercent, valueAt } from "./Slider";
import { Button, IconButton, buttonClasses } from "./Button";
import { PageHeader, Select } from "./Layout";

describe("Artwork", () => {
  it.each([
    ["  ilaiyaraaja", "I"],
    ["ரஹ்மான்", "ர"],
    ["   ", "♪"],
    [null, "♪"],
    ["𝄞 clef", "𝄞"],
  ])("the tile of %j shows %s", (name, letter) => {
    expect(tileLetter(name)).toBe(letter);
  });

  it("turns a broken image into the tile and tries a new path again", () => {
    const { container, rerender, getByTestId } = render(<Artwork path="/art/a.jpg" seed={1} name="Roja" />);
    const img = container.querySelector("img") as HTMLImageElement;
    expect(img.getAttribute("src")).toBe("zasset://localhost/art/a.jpg");
    expect([img.getAttribute("loading"), img.getAttribute("decoding"), img.getAttribute("draggable")]).toEqual(["lazy", "async", "false"]);
    fireEvent.error(img);
    expect(getByTestId("artwork-tile").textContent).toBe("R");
    rerender(<Artwork path="/art/b.jpg" seed={1} name="Roja" />);
    expect(container.querySelector("img")?.getAttribute("src")).toBe("zasset://localhost/art/b.jpg");
    // Coming back to the path that failed tries it again.
    rerender(<Artwork path="/art/a.jpg" seed={1} name="Roja" />);
    expect(container.querySelector("img")?.getAttribute("src")).toBe("zasset://localhost/art/a.jpg");
  });

  it("inside a windowed list loads the picture only once the tile has stayed its delay", () => {
    vi.useFakeTimers();
    try {
      const inList = (path: string) => (
        <CoverDelay.Provider value={150}>
          <Artwork path={path} seed={1} name="Roja" />
        </CoverDelay.Provider>
      );
      const passing = render(inList("/art/passing.jpg"));
      act(() => void vi.advanceTimersByTime(100));
      expect(passing.container.querySelector("img")?.hasAttribute("src")).toBe(false);
      passing.unmount();

      const staying = render(inList("/art/staying.jpg"));
      expect(staying.container.querySelector("img")?.hasAttribute("src")).toBe(false);
      act(() => void vi.advanceTimersByTime(150));
      expect(staying.container.querySelector("img")?.getAttribute("src")).toBe("zasset://localhost/art/staying.jpg");
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    // A grid tile, a HiDPI grid tile, the player bar's picture, a list row's picture: the smallest
    // thumbnail that fills it.
    [200, 1, "zasset://localhost/art/a%20b.jpg?size=256"],
    [177, 1, "zasset://localhost/art/a%20b.jpg?size=192"],
    [192, 1, "zasset://localhost/art/a%20b.jpg?size=192"],
    [256, 1, "zasset://localhost/art/a%20b.jpg?size=256"],
    [220, 2, "zasset://localhost/art/a%20b.jpg?size=512"],
    [177, 2, "zasset://localhost/art/a%20b.jpg?size=384"],
    [56, 2, "zasset://localhost/art/a%20b.jpg?size=128"],
    [32, 1, "zasset://localhost/art/a%20b.jpg?size=64"],
    [40, 2, "zasset://localhost/art/a%20b.jpg?size=128"],
    [65, 1, "zasset://localhost/art/a%20b.jpg?size=128"],
    // Larger than every thumbnail, or not measured: the picture itself.
    [224, 2.5, "zasset://localhost/art/a%20b.jpg"],
    [640, 1, "zasset://localhost/art/a%20b.jpg"],
    [0, 1, "zasset://localhost/art/a%20b.jpg"],
  ])("a box of %d px at ratio %s loads %s", (box, ratio, url) => {
    expect(coverUrl("/art/a b.jpg", box, ratio)).toBe(url);
  });

  it("asks for the thumbnail that fits the box it is drawn in", () => {
    const sizes = { clientWidth: 0, clientHeight: 0 };
    const spies = (["clientWidth", "clientHeight"] as const).map((key) =>
      vi.spyOn(HTMLElement.prototype, key, "get").mockImplementation(() => sizes[key]),
    );
    try {
      Object.assign(sizes, { clientWidth: 180, clientHeight: 180 });
      const grid = render(<Artwork path="/art/a.jpg" seed={1} name="Roja" />);
      expect(grid.container.querySelector("img")?.getAttribute("src")).toBe("zasset://localhost/art/a.jpg?size=192");
      grid.unmount();
      // A wide box crops the picture: its longer side decides.
      Object.assign(sizes, { clientWidth: 600, clientHeight: 200 });
      const large = render(<Artwork path="/art/a.jpg" seed={1} name="Roja" />);
      expect(large.container.querySelector("img")?.getAttribute("src")).toBe("zasset://localhost/art/a.jpg");
    } finally {
      for (const spy of spies) spy.mockRestore();
    }
  });

  it("draws the tile in the seed's colour without a path", () => {
    const { getByTestId } = render(<Artwork path="" seed={-3} name={null} />);
    const tile = getByTestId("artwork-tile");
    expect(tile.style.background).toMatch(/#7a9e4f|rgb\(122, 158, 79\)/);
    expect(tile.textContent).toBe("♪");
  });
});

describe("Slider", () => {
  const track = { left: 100, width: 200 };

  it.each([
    [50, track, 10, 0],
    [100, track, 10, 0],
    [200, track, 10, 5],
    [300, track, 10, 10],
    [400, track, 10, 10],
  ])("a pointer at x %d over a track %j of max %d gives %d", (x, box, max, v) => {
    expect(valueAt(x, box, max)).toBe(v);
  });

  it.each([
    [5, 0, 0],
    [5, 10, 50],
    [-1, 10, 0],
    [20, 10, 100],
  ])("value %d of max %d fills %d %%", (v, max, fill) => {
    expect(fillPercent(v, max)).toBe(fill);
  });

  function mount(props: { value: number; max: number }) {
    const onChange = vi.fn();
    const onCommit = vi.fn();
    const r = render(<Slider {...props} label="Seek" onChange={onChange} onCommit={onCommit} />);
    const slider = r.getByRole("slider");
    slider.getBoundingClientRect = () => ({ left: 100, width: 200, top: 0, height: 16, right: 300, bottom: 16, x: 100, y: 0, toJSON: () => ({}) });
    return { ...r, slider, onChange, onCommit };
  }

  it("a press and release without moving calls each callback once with the same value", () => {
    const { slider, onChange, onCommit } = mount({ value: 0, max: 300 });
    fireEvent.pointerDown(slider, { clientX: 150, pointerId: 1 });
    expect(slider.getAttribute("aria-valuenow")).toBe("75");
    fireEvent.pointerUp(slider, { clientX: 150, pointerId: 1 });
    expect(onChange.mock.calls).toEqual([[75]]);
    expect(onCommit.mock.calls).toEqual([[75]]);
    expect(slider.getAttribute("aria-valuenow")).toBe("0");
  });

  it("follows the pointer while dragging, ignoring outside value changes until release", () => {
    const { slider, onChange, onCommit, rerender } = mount({ value: 10, max: 100 });
    fireEvent.pointerMove(slider, { clientX: 200 });
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.pointerDown(slider, { clientX: 120 });
    fireEvent.pointerMove(slider, { clientX: 200 });
    rerender(<Slider value={90} max={100} label="Seek" onChange={onChange} onCommit={onCommit} />);
    expect(slider.getAttribute("aria-valuenow")).toBe("50");
    fireEvent.pointerUp(slider, { clientX: 260 });
    expect(onChange.mock.calls).toEqual([[10], [50]]);
    expect(onCommit.mock.calls).toEqual([[80]]);
    expect(slider.getAttribute("aria-valuenow")).toBe("90");
  });

  it("with max 0 shows no fill and is inert", () => {
    const { slider, getByTestId } = mount({ value: 5, max: 0 });
    expect(getByTestId("slider-fill").style.transform).toBe("translateX(-100%)");
    expect(slider.className).toContain("pointer-events-none");
  });
});

describe("buttons and page pieces", () => {
  it("a disabled button ignores clicks; extra attributes reach the element", () => {
    const onClick = vi.fn();
    const { getByRole } = render(
      <Button disabled onClick={onClick} title="Rescan" variant="primary">
        Go
      </Button>,
    );
    const button = getByRole("button", { name: "Go" });
    fireEvent.click(button);
    expect(onClick).not.toHaveBeenCalled();
    expect(button.getAttribute("title")).toBe("Rescan");
    expect(button.getAttribute("type")).toBe("button");
  });

  it("an icon button's label is its tooltip and accessible name", () => {
    const { getByRole } = render(<IconButton label="Shuffle" active>x</IconButton>);
    const button = getByRole("button", { name: "Shuffle" });
    expect(button.getAttribute("title")).toBe("Shuffle");
    expect(button.className).toContain("text-amber");
  });

  it("the page header draws only the parts it is given", () => {
    const { container, rerender } = render(<PageHeader title="Albums" />);
    expect(container.querySelector("h1")?.textContent).toBe("Albums");
    expect(container.querySelectorAll("header > div > div")).toHaveLength(0);
    rerender(<PageHeader title="Albums" eyebrow="Library" meta="12 albums" actions={<button>Play</button>} />);
    expect(container.querySelectorAll("header > div > div")).toHaveLength(3);
  });

  it("the drop-down reports the chosen value", () => {
    const onChange = vi.fn();
    const { getByLabelText } = render(
      <Select label="Sort" value="name" onChange={onChange} options={[{ value: "name", label: "Name" }, { value: "year", label: "Year" }]} />,
    );
    fireEvent.change(getByLabelText("Sort"), { target: { value: "year" } });
    expect(onChange).toHaveBeenCalledWith("year");
  });
});

describe("text from tags", () => {
  it("is shown as text, never as markup", () => {
    const evil = '<img src=x onerror="window.__pwned=1">';
    const { container } = render(<PageHeader title={evil} meta={evil} />);
    expect(container.querySelector("img")).toBeNull();
    expect(container.querySelector("h1")?.textContent).toBe(evil);
  });
});

describe("button sizes", () => {
  it.each([
    [undefined, "h-9 px-4 text-sm", ""],
    ["h-7 px-2 w-full", "h-9 px-4 text-sm", "w-full"],
    ["h-8 px-3 text-xs", "h-9 px-4 text-xs", ""],
    ["h-11 px-6 text-base mt-2", "h-11 px-6 text-sm", "mt-2"],
    ["h-12 px-10", "h-12 px-10 text-sm", ""],
  ])("caller classes %j settle to %j", (className, size, rest) => {
    expect(buttonClasses(className)).toEqual({ size, rest });
  });
});
