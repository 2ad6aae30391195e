import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

/** The pictures the page asked the engine to load, in order. */
let loads: FakeImage[] = [];

class FakeImage {
  crossOrigin = "";
  naturalWidth = 0;
  naturalHeight = 0;
  onload: (() => void) | null = null;
  src = "";
  constructor() {
    loads.push(this);
  }
  /** The engine has the picture. */
  arrive() {
    this.naturalWidth = 64;
    this.naturalHeight = 64;
    this.onload?.();
  }
}

const made: string[] = [];
const revoked: string[] = [];

beforeEach(() => {
  loads = [];
  made.length = 0;
  revoked.length = 0;
  vi.resetModules();
  vi.stubGlobal("Image", FakeImage);
  const ctx = { fillStyle: "", globalAlpha: 1, filter: "", fillRect: vi.fn(), drawImage: vi.fn() };
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(ctx as unknown as CanvasRenderingContext2D);
  vi.spyOn(HTMLCanvasElement.prototype, "toBlob").mockImplementation((done) => done(new Blob(["png"])));
  // The test's page has no object URLs of its own.
  URL.createObjectURL = () => {
    made.push(`blob:picture-${made.length + 1}`);
    return made[made.length - 1];
  };
  URL.revokeObjectURL = (url) => void revoked.push(url);
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const shown = () => screen.getByTestId("backdrop").style.backgroundImage;

/** Shows the backdrop of `url` and, when it loads a picture, lets it arrive; answers what it shows. */
async function visit(Backdrop: (props: { url: string }) => JSX.Element, url: string) {
  const view = render(<Backdrop url={url} />);
  const asked = loads.length;
  const image = loads.at(-1);
  if (image && image.src === url && !image.naturalWidth) await act(async () => image.arrive());
  await waitFor(() => expect(shown()).not.toBe(""));
  const picture = shown();
  view.unmount();
  return { picture, loaded: asked };
}

describe("the blurred cover over visits to the page", () => {
  test("a visit with the same cover shows the picture made before, loading and making nothing", async () => {
    const { Backdrop } = await import("./Backdrop");
    const first = await visit(Backdrop, "zasset://localhost/a.jpg");
    expect(first.picture).toBe('url("blob:picture-1")');
    for (let i = 0; i < 3; i++) {
      const again = await visit(Backdrop, "zasset://localhost/a.jpg");
      expect(again.picture).toBe('url("blob:picture-1")');
    }
    expect(loads).toHaveLength(1);
    expect(made).toEqual(["blob:picture-1"]);
    expect(revoked).toEqual([]);
  });

  test("another cover makes a new picture and lets the one kept before go", async () => {
    const { Backdrop } = await import("./Backdrop");
    await visit(Backdrop, "zasset://localhost/a.jpg");
    expect((await visit(Backdrop, "zasset://localhost/b.jpg")).picture).toBe('url("blob:picture-2")');
    expect(revoked).toEqual(["blob:picture-1"]);
    expect((await visit(Backdrop, "zasset://localhost/a.jpg")).picture).toBe('url("blob:picture-3")');
    expect(revoked).toEqual(["blob:picture-1", "blob:picture-2"]);
    expect(loads.map((l) => [l.src, l.crossOrigin])).toEqual([
      ["zasset://localhost/a.jpg", "anonymous"],
      ["zasset://localhost/b.jpg", "anonymous"],
      ["zasset://localhost/a.jpg", "anonymous"],
    ]);
  });
});
