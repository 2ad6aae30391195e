import { describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import { Cassette, cut, packRadii } from "./Cassette";

const packs = (svg: Element) =>
  ["left", "right"].map((side) => Number(svg.querySelector(`[data-pack="${side}"]`)?.getAttribute("r")));

describe("Cassette", () => {
  it.each([
    [-1, [46, 17]],
    [0, [46, 17]],
    [0.5, [31.5, 31.5]],
    [1, [17, 46]],
    [2, [17, 46]],
    [NaN, [46, 17]],
  ])("progress %s puts the tape packs at %j", (progress, radii) => {
    expect(packRadii(progress)).toEqual(radii);
    const { container } = render(<Cassette title="T" progress={progress} />);
    expect(packs(container.querySelector("svg") as Element)).toEqual(radii);
  });

  it("runs the tape from the bottom of one pack to the bottom of the other", () => {
    const { container } = render(<Cassette title="T" progress={0.25} />);
    const line = container.querySelector("line[x1='150']") as Element;
    expect([line.getAttribute("y1"), line.getAttribute("y2")]).toEqual([String(119 + 17 + 29 * 0.75), String(119 + 17 + 29 * 0.25)]);
  });

  it.each([
    ["a".repeat(30), 30, "a".repeat(30)],
    ["a".repeat(31), 30, "a".repeat(29) + "…"],
    ["b".repeat(45), 44, "b".repeat(43) + "…"],
    ["b".repeat(44), 44, "b".repeat(44)],
  ])("cuts %j at %d", (text, max, shown) => {
    expect(cut(text, max)).toBe(shown);
  });

  it("draws the shortened title and subtitle and names the full title", () => {
    const title = "Thiruda Thiruda Original Motion Picture";
    const subtitle = "s".repeat(45);
    const { getByRole } = render(<Cassette title={title} subtitle={subtitle} side="B" />);
    const svg = getByRole("img");
    expect(svg.getAttribute("aria-label")).toBe(`Cassette: ${title}, side B`);
    const texts = [...svg.querySelectorAll("text")].map((t) => t.textContent);
    expect(texts).toContain("Thiruda Thiruda Original Moti…");
    expect(texts).toContain("s".repeat(43) + "…");
    expect(texts).toContain("B");
  });

  it("leaves out an empty subtitle and shows the tape text without artwork", () => {
    const { getByRole } = render(<Cassette title="T" subtitle="" />);
    const texts = [...getByRole("img").querySelectorAll("text")].map((t) => t.textContent);
    expect(texts).toEqual(["T", "A", "C-60", "STEREO"]);
    const live = render(<Cassette title="Radio" tape="LIVE" />);
    expect(live.container.textContent).toContain("LIVE");
  });

  it("shows artwork through the local-file URL of its thumbnail instead of the tape text", () => {
    const { getByRole } = render(<Cassette title="T" artwork="/art/c 1.jpg" />);
    const svg = getByRole("img");
    expect(svg.querySelector("image")?.getAttribute("href")).toBe("zasset://localhost/art/c%201.jpg?size=128");
    expect(svg.textContent).not.toContain("C-60");
  });

  it("gives every drawing its own gradient and clip paths", () => {
    const { container } = render(
      <>
        <Cassette title="One" />
        <Cassette title="Two" />
      </>,
    );
    const ids = [...container.querySelectorAll("[id]")].map((e) => e.id);
    expect(new Set(ids).size).toBe(8);
    expect(ids.every((id) => !id.includes(":"))).toBe(true);
    for (const svg of container.querySelectorAll("svg")) {
      const own = [...svg.querySelectorAll("[id]")].map((e) => e.id);
      const used = [...svg.querySelectorAll("[fill^='url'], [clip-path]")].map((e) =>
        (e.getAttribute("fill") ?? e.getAttribute("clip-path"))!.replace(/^url\(#|\)$/g, ""),
      );
      expect(used.every((id) => own.includes(id))).toBe(true);
    }
  });

  it.each([
    [{ seed: 3 }, "#7a9e4f"],
    [{ seed: 3, color: "#123456" }, "#123456"],
    [{}, "#d9534f"],
  ])("label colour of %j is %s", (props, color) => {
    const { container } = render(<Cassette title="T" {...props} />);
    expect(container.querySelector("[data-part='band']")?.getAttribute("fill")).toBe(color);
  });

  it("turns the reels only while spinning", () => {
    const still = render(<Cassette title="T" />);
    expect([...still.container.querySelectorAll("[data-reel]")].map((r) => r.getAttribute("class"))).toEqual(["reel", "reel"]);
    still.rerender(<Cassette title="T" spinning />);
    expect([...still.container.querySelectorAll("[data-reel]")].map((r) => r.getAttribute("class"))).toEqual([
      "reel running",
      "reel running",
    ]);
  });

  it("takes frame attributes but keeps its own class, role and name", () => {
    const { container } = render(
      <Cassette
        title="T"
        className="w-40"
        frame={{ x: 10, y: 20, width: 200, height: 128, className: "other", role: "presentation", "aria-label": "x" }}
      />,
    );
    const svg = container.querySelector("svg") as SVGElement;
    expect([svg.getAttribute("x"), svg.getAttribute("width"), svg.getAttribute("class"), svg.getAttribute("role")]).toEqual([
      "10",
      "200",
      "w-40",
      "img",
    ]);
    expect(svg.getAttribute("aria-label")).toBe("Cassette: T, side A");
  });
});
