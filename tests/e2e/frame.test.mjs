// The page's frame in the real program: start-up to the welcome screen, the main layout with
// its theme, navigation with history, search, notices, and the test-only gallery (injected into
// the program's page) with menus, dialogs and the cassette drawing. Any console error of the
// page fails the run; screenshots go to build/e2e-screenshots/.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { call, evaluate, launch, makeDirs, SCREENSHOTS, startDisplay } from "./lib/app.mjs";
import { bundleGallery } from "../../ui/tests/lib/gallery.mjs";

async function shoot(locator, name) {
  await mkdir(SCREENSHOTS, { recursive: true });
  await locator.screenshot({ path: path.join(SCREENSHOTS, `${name}.png`) });
}

/** Waits until the page's heading reads `text`: a page may draw it once its data is there. */
const headingIs = (page, text) => page.waitForFunction((t) => document.querySelector("main h1")?.textContent === t, text);

const reelAngles = (page, side) =>
  evaluate(
    page,
    (side) => [...document.querySelectorAll(`[data-testid=${side}] .reel`)].map((r) => getComputedStyle(r).transform),
    side,
  );

describe("the page's frame", () => {
  let display, dirs, app, main;
  const errors = [];

  before(async () => {
    display = await startDisplay();
    dirs = await makeDirs();
    app = await launch(display.display, dirs);
    main = await app.page("main");
    main.on("console", (msg) => msg.type() === "error" && errors.push(`console: ${msg.text()}`));
    main.on("pageerror", (err) => errors.push(`page: ${err}`));
    // Load the page again with the listeners in place, so start-up errors are caught too.
    await main.reload();
    await app.page("main");
  });

  after(async () => {
    await app?.stop();
    await display?.stop();
    await dirs?.cleanup();
  });

  test("a new library opens on the welcome screen with the theme", async () => {
    await main.getByRole("heading", { name: "Welcome to Zunavo" }).waitFor();
    const look = await evaluate(main, () => {
      const body = getComputedStyle(document.body);
      return {
        background: body.backgroundColor,
        color: body.color,
        cassette: document.querySelector("svg[role=img]")?.getAttribute("aria-label"),
        reels: [...document.querySelectorAll(".reel")].map((r) => getComputedStyle(r).animationPlayState),
      };
    });
    assert.deepEqual(look, {
      background: "rgb(21, 17, 14)",
      color: "rgb(243, 233, 215)",
      cassette: "Cassette: Zunavo, side A",
      reels: ["running", "running"],
    });
    await app.screenshot(main, "frame-welcome");
  });

  test("skipping the welcome screen shows the layout; missing commands become notices", async () => {
    await main.getByRole("button", { name: /Skip for now/ }).click();
    await main.getByRole("navigation", { name: "Library" }).waitFor();
    await headingIs(main, "Folders");
    assert.equal(await evaluate(main, () => localStorage.getItem("zunavo.welcomeSkipped")), "1");
    const playlists = await call(main, "playlists");
    if (!playlists.ok) {
      await main.getByRole("alert").first().waitFor();
      assert.equal(await main.getByRole("alert").first().textContent(), playlists.error);
    }
    await app.screenshot(main, "frame-layout");
  });

  test("navigation with history, the back button and the search box", async () => {
    for (const name of ["Albums", "Songs", "Artists"]) await main.getByRole("button", { name, exact: true }).click();
    await headingIs(main, "Artists");
    await main.getByRole("button", { name: "Back" }).click();
    await headingIs(main, "Songs");

    const box = main.getByPlaceholder("Search your music");
    await box.click();
    await box.pressSequentially("roja", { delay: 40 });
    // The search page shows what the catalogue found: nothing, in an empty library.
    await main.getByText("No results for “roja”").waitFor();
    await app.screenshot(main, "frame-search");
    await box.press("Escape");
    await headingIs(main, "Songs");
  });

  test("#gallery shows the main interface: the program has no gallery", async () => {
    await evaluate(main, () => {
      window.location.hash = "#gallery";
      window.location.reload();
    });
    await main.waitForFunction(() => window.location.hash === "#gallery" && document.querySelector("nav[aria-label=Library]"));
    assert.equal(await main.getByText("Cassettes and pieces").count(), 0);
  });

  test("the gallery: menus at the window's edge, dialogs, notices and the cassette's turning reels", async () => {
    // The gallery takes the place of the program's page in its own web view.
    const gallery = await bundleGallery();
    await evaluate(main, () => document.getElementById("root").replaceWith(Object.assign(document.createElement("div"), { id: "root" })));
    // Run through the debugger rather than as an inline script, which the page's policy refuses.
    await main.evaluate(gallery);
    await main.waitForFunction(() => document.querySelector("h1")?.textContent === "Cassettes and pieces");
    const size = await evaluate(main, () => [window.innerWidth, window.innerHeight]);

    // Both sides, with the reels turning between two pictures.
    const sideA = main.getByTestId("side-a");
    const sideB = main.getByTestId("side-b");
    const before = await reelAngles(main, "side-a");
    await shoot(sideA, "cassette-side-a");
    await shoot(sideB, "cassette-side-b");
    assert.equal(before.length, 2);
    await main.waitForFunction(
      ([first]) => getComputedStyle(document.querySelector("[data-testid=side-a] .reel")).transform !== first,
      before,
    );
    await shoot(sideA, "cassette-side-a-later");
    await app.screenshot(main, "frame-gallery");

    await main.mouse.click(size[0] - 4, size[1] - 4, { button: "right" });
    const menu = main.getByRole("menu");
    await menu.waitFor();
    const box = await menu.boundingBox();
    assert.ok(box.x >= 8 && box.y >= 8 && box.x + box.width <= size[0] - 8 + 0.5 && box.y + box.height <= size[1] - 8 + 0.5, JSON.stringify(box));
    await main.getByRole("menuitem", { name: "Add to Playlist" }).hover();
    await menu.nth(1).waitFor();
    await app.screenshot(main, "frame-menu");
    await main.keyboard.press("Escape");
    assert.equal(await menu.count(), 0);

    await main.getByRole("button", { name: "Open confirm" }).click();
    await main.getByRole("dialog", { name: "Delete Playlist" }).waitFor();
    await app.screenshot(main, "frame-dialog");
    await main.keyboard.press("Escape");
    assert.equal(await main.getByRole("dialog").count(), 0);
    await main.getByRole("button", { name: "Info notice" }).click();
    await main.getByRole("status").first().waitFor();
  });

  test("the page logged no errors", () => {
    assert.deepEqual(errors, []);
  });
});
