// The page's frame in the real program: start-up to the welcome screen, the main layout with
// its theme, navigation with history, search, notices, and the gallery page with menus,
// dialogs and the cassette drawing. Any console error of the page fails the run; screenshots
// go to build/e2e-screenshots/.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { call, evaluate, launch, makeDirs, SCREENSHOTS, sleep, startDisplay } from "./lib/app.mjs";

async function shoot(locator, name) {
  await mkdir(SCREENSHOTS, { recursive: true });
  await locator.screenshot({ path: path.join(SCREENSHOTS, `${name}.png`) });
}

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
    assert.equal(await main.locator("main h1").textContent(), "Folders");
    assert.equal(await evaluate(main, () => localStorage.getItem("zunavo.welcomeSkipped")), "1");
    const playlists = await call(main, "playlists");
    if (!playlists.ok) {
      await main.getByRole("alert").first().waitFor();
      assert.equal(await main.getByRole("alert").first().textContent(), playlists.error);
    }
    await app.screenshot(main, "frame-layout");
  });

  test("navigation with history, the back button and the search box", async () => {
    const heading = () => main.locator("main h1").textContent();
    for (const name of ["Albums", "Songs", "Artists"]) await main.getByRole("button", { name, exact: true }).click();
    assert.equal(await heading(), "Artists");
    await main.getByRole("button", { name: "Back" }).click();
    assert.equal(await heading(), "Songs");

    const box = main.getByPlaceholder("Search your music");
    await box.click();
    await box.pressSequentially("roja", { delay: 40 });
    // The search page shows what the catalogue found: nothing, in an empty library.
    await main.getByText("No results for “roja”").waitFor();
    await app.screenshot(main, "frame-search");
    await box.press("Escape");
    assert.equal(await heading(), "Songs");
  });

  test("the gallery: menus at the window's edge, dialogs, notices and the cassette's turning reels", async () => {
    await evaluate(main, () => {
      window.location.hash = "#gallery";
      window.location.reload();
    });
    await sleep(500);
    await main.waitForFunction(() => document.querySelector("h1")?.textContent === "Cassettes and pieces", null, {
      timeout: 30000,
    });
    const size = await evaluate(main, () => [window.innerWidth, window.innerHeight]);

    // Both sides, with the reels turning between two pictures.
    const sideA = main.getByTestId("side-a");
    const sideB = main.getByTestId("side-b");
    await sleep(800);
    const before = await reelAngles(main, "side-a");
    await shoot(sideA, "cassette-side-a");
    await shoot(sideB, "cassette-side-b");
    await sleep(700);
    const later = await reelAngles(main, "side-a");
    await shoot(sideA, "cassette-side-a-later");
    await app.screenshot(main, "frame-gallery");
    assert.equal(before.length, 2);
    assert.notDeepEqual(later, before, "the reels should have turned");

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
