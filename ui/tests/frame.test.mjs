// The page's frame in a real browser with a stand-in bridge: start-up, navigation and history,
// search, menus at the window's edges, dialogs, notices, folder drops and the theme's motion.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { HANG_LIMIT_MS, settings, settled, startPage } from "./lib/browser.mjs";

let site;
before(async () => {
  site = await startPage();
});
after(async () => {
  await site?.stop();
});

// The library pages load their data as they open; an empty library answers every page.
const emptyLibrary = {
  albums: { value: [] },
  songs_count: { value: 0 },
  folder: { value: { path: null, name: "Folders", crumbs: [{ name: "Folders", path: null }], folders: [], songs: [], totalSongs: 0 } },
  search_library: { value: { songs: [], albums: [], artists: [], playlists: [] } },
};
const setUp = { get_settings: { value: settings("/music") }, playlists: { value: [] }, ...emptyLibrary };
const heading = (page) => page.locator("main h1").textContent();
/** Waits until the page's heading reads `text`. */
const headingIs = (page, text) => page.waitForFunction((t) => document.querySelector("main h1")?.textContent === t, text);
const gallery = { file: "gallery.html" };

describe("start-up", () => {
  test("a failed settings read leaves an empty drag region with the error shown", async () => {
    const page = await site.open({ fixtures: { get_settings: { error: "database disk image is malformed" } } });
    await page.getByRole("alert").waitFor();
    assert.equal(await page.getByRole("alert").textContent(), "database disk image is malformed");
    assert.equal(await page.locator("h1, nav").count(), 0);
    await page.mouse.move(600, 400);
    await page.mouse.down();
    await page.mouse.up();
    assert.equal(await page.evaluate(() => window.__drags), 1);
    await page.closeContext();
  });

  test("a set-up library shows the layout, and a command the core lacks becomes a notice", async () => {
    const page = await site.open({ fixtures: { get_settings: { value: settings("/music", { scanning: true }) }, ...emptyLibrary } });
    await page.getByRole("navigation", { name: "Library" }).waitFor();
    assert.equal(await heading(page), "Albums");
    await page.getByRole("alert").waitFor();
    assert.equal(await page.getByRole("alert").textContent(), "Command playlists not found");
    const styles = await page.evaluate(() => {
      const body = getComputedStyle(document.body);
      return { bg: body.backgroundColor, color: body.color, select: body.userSelect };
    });
    assert.deepEqual(styles, { bg: "rgb(21, 17, 14)", color: "rgb(243, 233, 215)", select: "none" });
    assert.deepEqual(page.errors, []);
    await page.closeContext();
  });

  test("the frame shows from the HTML and styles alone, where the page then draws its own", async () => {
    // The boxes of the sidebar, the top bar's search field and the player bar, and the links' texts.
    const frame = (page, root) =>
      page.locator(root).evaluate((el) => {
        const box = (e) => {
          const r = e.getBoundingClientRect();
          return [r.left, r.top, r.width, r.height].map(Math.round);
        };
        const side = el.querySelector(".w-60");
        return {
          sidebar: box(side),
          links: [...side.querySelectorAll(".h-8")].map((l) => l.textContent.trim()).slice(0, 3),
          search: box(el.querySelector(".h-14 .h-9")),
          player: box(el.querySelector(".h-\\[88px\\]")),
        };
      });
    const bare = await site.open({ scripts: false });
    const placeholder = await frame(bare, "#frame-placeholder");
    await bare.closeContext();

    const page = await site.open({ fixtures: setUp });
    await page.getByRole("navigation", { name: "Library" }).waitFor();
    assert.deepEqual(placeholder, await frame(page, "#root"));
    assert.deepEqual(placeholder.links, ["Albums", "Songs", "Artists"]);
    assert.equal(await page.locator("#frame-placeholder").count(), 0);
    await page.closeContext();

    // Gone as well when the settings cannot be read, and never shown in the mini player.
    const failed = await site.open({ fixtures: { get_settings: { error: "no database" } } });
    await failed.getByRole("alert").waitFor();
    assert.equal(await failed.locator("#frame-placeholder").count(), 0);
    await failed.closeContext();
    const mini = await site.open({ hash: "#mini", label: "mini", fixtures: setUp, scripts: false });
    await mini.setViewportSize({ width: 400, height: 132 });
    assert.equal(await mini.locator("#frame-placeholder").isVisible(), false);
    await mini.closeContext();
  });

  // The settings' answer is held back, so that index.html's frame stays while it is looked at.
  for (const [what, storage, drawn] of [
    ["a first start shows the plain background", {}, { shown: false, sidebar: 0 }],
    ["a library with a music folder last run shows its frame", { "zunavo.libraryFrame": "1" }, { shown: true, sidebar: 240 }],
  ]) {
    test(`before the settings are read, ${what}`, async () => {
      const page = await site.open({ fixtures: setUp, delays: { get_settings: HANG_LIMIT_MS }, storage });
      const seen = await page.locator("#frame-placeholder").evaluate((el) => ({
        shown: getComputedStyle(el).display !== "none",
        sidebar: Math.round(el.querySelector(".w-60").getBoundingClientRect().width),
      }));
      assert.deepEqual(seen, drawn);
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgb(21, 17, 14)");
      await page.closeContext();
    });
  }

  test("a music folder is remembered for the next start's frame", async () => {
    const page = await site.open({ fixtures: setUp });
    const plain = () => page.evaluate(() => document.documentElement.classList.contains("plain-frame"));
    assert.equal(await plain(), true);
    await page.getByRole("navigation", { name: "Library" }).waitFor();
    await page.waitForFunction(() => localStorage.getItem("zunavo.libraryFrame") !== null);
    await page.reload();
    assert.equal(await plain(), false);
    await page.closeContext();
  });

  test("#mini shows the mini player instead of the main interface", async () => {
    const page = await site.open({ hash: "#mini", label: "mini", fixtures: setUp });
    assert.equal(await page.getByRole("navigation", { name: "Library" }).count(), 0);
    assert.equal(await page.calls("get_settings").then((c) => c.length), 0);
    await page.closeContext();
  });

  for (const hash of ["#minimal", "#gallery"]) {
    test(`${hash} shows the main interface`, async () => {
      const page = await site.open({ hash, fixtures: setUp });
      await page.getByRole("navigation", { name: "Library" }).waitFor();
      await headingIs(page, "Albums");
      assert.equal(await page.getByText("Cassettes and pieces").count(), 0);
      await page.closeContext();
    });
  }

  test("the web view's own menu is refused except in text fields", async () => {
    const page = await site.open({ fixtures: setUp });
    await page.getByRole("navigation", { name: "Library" }).waitFor();
    const prevented = await page.evaluate(() =>
      ["main", "input"].map((sel) => {
        const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
        document.querySelector(sel).dispatchEvent(e);
        return e.defaultPrevented;
      }),
    );
    assert.deepEqual(prevented, [true, false]);
    await page.closeContext();
  });
});

describe("navigation", () => {
  test("links, the back button and Ctrl+[ walk the history", async () => {
    const page = await site.open({ fixtures: setUp });
    const back = page.getByRole("button", { name: "Back" });
    await page.getByRole("navigation", { name: "Library" }).waitFor();
    assert.equal(await back.isDisabled(), true);
    for (const name of ["Songs", "Artists", "Artists", "Radio"]) {
      await page.getByRole("button", { name, exact: true }).click();
    }
    await headingIs(page, "Radio");
    await back.click();
    await headingIs(page, "Artists");
    await page.locator("main").click();
    await page.keyboard.press("Control+BracketLeft");
    await headingIs(page, "Songs");
    await back.click();
    await headingIs(page, "Albums");
    assert.equal(await back.isDisabled(), true);
    await page.closeContext();
  });

  test("a new page starts scrolled to the top", async () => {
    const page = await site.open({ fixtures: setUp });
    await page.getByRole("navigation", { name: "Library" }).waitFor();
    await page.evaluate(() => {
      const main = document.querySelector("main");
      main.firstElementChild.style.height = "5000px";
      main.scrollTop = 2000;
    });
    await page.getByRole("button", { name: "Songs", exact: true }).click();
    assert.equal(await page.evaluate(() => document.querySelector("main").scrollTop), 0);
    await page.closeContext();
  });

  test("typing opens the search page once the typing pauses; clearing goes back", async () => {
    const page = await site.open({ fixtures: setUp, clock: true });
    await page.getByRole("button", { name: "Songs", exact: true }).click();
    await headingIs(page, "Songs");
    // The page's clock stands still while typing, so only the clock decides when the pause ends.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    const box = page.getByPlaceholder("Search your music");
    await box.click();
    await box.pressSequentially("abc");
    await page.clock.runFor(139);
    assert.equal(await heading(page), "Songs");
    assert.deepEqual(await page.calls("search_library"), []);
    await page.clock.runFor(1);
    await page.waitForFunction(() => window.__calls.some((c) => c.command === "search_library"));
    assert.deepEqual((await page.calls("search_library")).map((c) => c.args.query), ["abc"]);
    // The stand-in bridge answers on the page's timers too: let them run again.
    await page.clock.resume();
    await page.getByText("No results for “abc”").waitFor();
    await page.getByRole("button", { name: "Clear search" }).click();
    await headingIs(page, "Songs");
    // Space in the box types a space; "/" elsewhere focuses the box.
    await box.press("Space");
    assert.equal(await box.inputValue(), " ");
    await box.press("Escape");
    assert.equal(await box.inputValue(), "");
    await page.locator("main").click();
    await page.keyboard.press("/");
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("placeholder")), "Search your music");
    await page.closeContext();
  });

  test("search text can be selected, other text cannot", async () => {
    const page = await site.open({ fixtures: setUp });
    await page.getByRole("navigation", { name: "Library" }).waitFor();
    const select = await page.evaluate(() => [
      getComputedStyle(document.querySelector("input")).userSelect,
      getComputedStyle(document.querySelector("main h1")).userSelect,
    ]);
    assert.deepEqual(select, ["text", "none"]);
    await page.closeContext();
  });
});

describe("menus, dialogs and notices", () => {
  const inside = (box) => box.x >= 8 && box.y >= 8 && box.x + box.width <= 1280 - 8 && box.y + box.height <= 820 - 8;

  test("a menu opened at the bottom-right corner is moved inside the window", async () => {
    const page = await site.open(gallery);
    await page.mouse.click(1275, 815, { button: "right" });
    const menu = page.getByRole("menu");
    await menu.waitFor();
    const box = await menu.boundingBox();
    assert.ok(inside(box), JSON.stringify(box));
    assert.equal(Math.round(box.x + box.width), 1280 - 8);
    assert.equal(Math.round(box.y + box.height), 820 - 8);
    await page.closeContext();
  });

  test("a submenu near the right edge opens to the left of its item, and presses inside keep it open", async () => {
    const page = await site.open(gallery);
    await page.mouse.click(1100, 200, { button: "right" });
    const item = page.getByRole("menuitem", { name: "Add to Playlist" });
    await item.hover();
    const menus = page.getByRole("menu");
    await menus.nth(1).waitFor();
    const [itemBox, subBox] = [await item.boundingBox(), await menus.nth(1).boundingBox()];
    assert.ok(subBox.x + subBox.width <= itemBox.x, `submenu ${JSON.stringify(subBox)} item ${JSON.stringify(itemBox)}`);
    assert.ok(inside(subBox));
    await page.mouse.move(subBox.x + 20, subBox.y + 20);
    await page.mouse.down();
    assert.equal(await menus.count(), 2);
    await page.mouse.up();
    assert.equal(await menus.count(), 0);
    await page.getByText("Playlist 1", { exact: true }).waitFor();
    await page.closeContext();
  });

  test("a submenu with room opens to the right; a press on the page closes the menu", async () => {
    const page = await site.open(gallery);
    await page.mouse.click(100, 200, { button: "right" });
    const item = page.getByRole("menuitem", { name: "Add to Playlist" });
    await item.hover();
    const sub = page.getByRole("menu").nth(1);
    await sub.waitFor();
    assert.ok((await sub.boundingBox()).x >= (await item.boundingBox()).x + (await item.boundingBox()).width);
    await page.mouse.click(700, 700);
    assert.equal(await page.getByRole("menu").count(), 0);
    assert.equal(await page.getByRole("status").count(), 0);
    await page.closeContext();
  });

  test("dialogs close with Escape and the backdrop, and submit with Enter", async () => {
    const page = await site.open(gallery);
    await page.getByRole("button", { name: "Open confirm" }).click();
    const dialog = page.getByRole("dialog", { name: "Delete Playlist" });
    await dialog.waitFor();
    await page.keyboard.press("Escape");
    assert.equal(await dialog.count(), 0);

    await page.getByRole("button", { name: "Open confirm" }).click();
    await page.mouse.click(10, 400);
    assert.equal(await dialog.count(), 0);

    await page.getByRole("button", { name: "Open prompt" }).click();
    const box = page.getByPlaceholder("Name");
    assert.equal(await page.evaluate(() => [document.activeElement.selectionStart, document.activeElement.selectionEnd]).then(String), "0,9");
    await box.fill("  Gym ");
    await box.press("Enter");
    assert.equal(await page.getByRole("dialog").count(), 0);
    await page.getByText("Created Gym", { exact: true }).waitFor();
    await page.closeContext();
  });

  test("a dialog keeps the keyboard inside it and gives the focus back when it closes", async () => {
    const page = await site.open(gallery);
    const focused = () => page.evaluate(() => document.activeElement.getAttribute("aria-label") ?? document.activeElement.textContent);
    const opener = page.getByRole("button", { name: "Open confirm" });
    await opener.focus();
    await page.keyboard.press("Enter");
    const dialog = page.getByRole("dialog", { name: "Delete Playlist" });
    await dialog.waitFor();
    const walk = [await focused()];
    for (const key of ["Tab", "Tab", "Tab", "Tab", "Shift+Tab", "Shift+Tab"]) {
      await page.keyboard.press(key);
      walk.push(await focused());
    }
    assert.deepEqual(walk, ["Delete", "Close", "Cancel", "Delete", "Close", "Delete", "Cancel"]);
    await page.keyboard.press("Escape");
    assert.equal(await dialog.count(), 0);
    assert.equal(await focused(), "Open confirm");
    await page.closeContext();
  });

  test("a fifth notice drops the oldest; notices sit above the player bar's right end", async () => {
    const page = await site.open({ fixtures: setUp });
    await page.getByRole("navigation", { name: "Library" }).waitFor();
    for (let i = 1; i <= 5; i++) await page.send("scan-error", `failure ${i}`);
    const texts = await page.getByRole("alert").allTextContents();
    assert.deepEqual(texts, ["failure 2", "failure 3", "failure 4", "failure 5"]);
    // Measured once the newest one has finished rising into place.
    const newest = page.getByRole("alert").last();
    await newest.evaluate((e) => Promise.all(e.getAnimations().map((a) => a.finished)));
    const box = await newest.boundingBox();
    assert.equal(Math.round(1280 - (box.x + box.width)), 20);
    assert.equal(Math.round(820 - (box.y + box.height)), 112);
    await page.closeContext();
  });

  test("tag text is shown as text, never as markup", async () => {
    const page = await site.open({ fixtures: setUp });
    await page.getByRole("navigation", { name: "Library" }).waitFor();
    await page.send("scan-error", '<img src=x onerror="window.__pwned=1"><b>bold</b>');
    await page.getByRole("alert").waitFor();
    assert.equal(await page.locator("[role=alert] img, [role=alert] b").count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await page.closeContext();
  });
});

describe("menus and dialogs from the keyboard", () => {
  const gym = { id: 5, name: "Gym", kind: "normal", rules: null, meta: null, songCount: 2 };
  const withGym = { ...setUp, playlists: { value: [gym] } };
  /** The focused control's accessible name, its placeholder for a text box. */
  const focused = (page) =>
    page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body) return null;
      return el.getAttribute("aria-label") ?? el.getAttribute("placeholder") ?? el.textContent.trim();
    });
  async function openSidebar(fixtures = withGym) {
    const page = await site.open({ fixtures });
    await page.getByRole("navigation", { name: "Library" }).getByRole("button", { name: "Gym" }).waitFor();
    return { page, plus: page.getByRole("button", { name: "New playlist" }) };
  }

  test("Enter on New playlist opens its menu on the first item; the arrows wrap; Enter opens the dialog, whose Escape goes back to the button", async () => {
    const { page, plus } = await openSidebar();
    await plus.focus();
    assert.equal(await plus.getAttribute("aria-haspopup"), "menu");
    await page.keyboard.press("Enter");
    await page.getByRole("menu").waitFor();
    assert.equal(await focused(page), "New Playlist…");
    assert.equal(await plus.getAttribute("aria-expanded"), "true");
    const walk = [];
    for (const key of ["ArrowDown", "ArrowDown", "ArrowDown", "ArrowUp", "ArrowUp", "Home", "End"]) {
      await page.keyboard.press(key);
      walk.push(await focused(page));
    }
    assert.deepEqual(walk, [
      "New Smart Playlist…", "New Mixtape…", "New Playlist…", "New Mixtape…", "New Smart Playlist…", "New Playlist…", "New Mixtape…",
    ]);
    await page.keyboard.press("Home");
    await page.keyboard.press("Enter");
    const dialog = page.getByRole("dialog", { name: "New Playlist" });
    await dialog.waitFor();
    assert.equal(await page.getByRole("menu").count(), 0);
    assert.equal(await focused(page), "Name");
    await page.keyboard.press("Escape");
    assert.equal(await dialog.count(), 0);
    assert.equal(await focused(page), "New playlist");
    assert.equal(await plus.getAttribute("aria-expanded"), "false");
    await page.closeContext();
  });

  test("Space opens the menu too, and Escape in it gives the focus back to its button", async () => {
    const { page, plus } = await openSidebar();
    await plus.focus();
    await page.keyboard.press(" ");
    await page.getByRole("menu").waitFor();
    await page.keyboard.press("ArrowDown");
    assert.equal(await focused(page), "New Smart Playlist…");
    await page.keyboard.press("Escape");
    assert.equal(await page.getByRole("menu").count(), 0);
    assert.equal(await focused(page), "New playlist");
    await page.closeContext();
  });

  test("Tab closes the menu and moves on from its button", async () => {
    const { page, plus } = await openSidebar();
    await plus.focus();
    await page.keyboard.press("Enter");
    await page.getByRole("menu").waitFor();
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Tab");
    assert.equal(await page.getByRole("menu").count(), 0);
    // The playlist's link comes after the button in the sidebar.
    const link = page.getByRole("navigation", { name: "Library" }).getByRole("button", { name: "Gym" });
    assert.equal(await link.evaluate((el) => el === document.activeElement), true);
    await page.closeContext();
  });

  test("with the mouse the menu leaves the focus on its button, and its item's dialog gives the focus back there", async () => {
    const { page, plus } = await openSidebar();
    await plus.click();
    await page.getByRole("menu").waitFor();
    assert.equal(await focused(page), "New playlist");
    await page.getByRole("menuitem", { name: "New Mixtape…" }).click();
    const dialog = page.getByRole("dialog", { name: "New Mixtape" });
    await dialog.waitFor();
    await page.keyboard.press("Escape");
    assert.equal(await dialog.count(), 0);
    assert.equal(await focused(page), "New playlist");
    await page.closeContext();
  });

  test("the station link dialog keeps S and R from acting behind it, and Space presses its Cancel", async () => {
    const { page } = await openSidebar({ ...withGym, radio_stations: { value: [] }, radio_search: { value: [] } });
    await page.getByRole("navigation", { name: "Library" }).getByRole("button", { name: "Radio", exact: true }).click();
    await page.getByRole("button", { name: "Add by Link…" }).click();
    const dialog = page.getByRole("dialog", { name: "Add a Station by Link" });
    await dialog.waitFor();
    await dialog.getByRole("button", { name: "Cancel" }).focus();
    const bar = () =>
      Promise.all([/^Shuffle/, /^Repeat/].map((name) => page.getByRole("button", { name }).getAttribute("aria-label")));
    const before = await bar();
    assert.deepEqual(before, ["Shuffle off", "Repeat: off"]);
    await page.keyboard.press("s");
    await page.keyboard.press("r");
    assert.deepEqual(await bar(), before);
    assert.equal(await focused(page), "Cancel");
    await page.keyboard.press(" ");
    assert.equal(await dialog.count(), 0);
    assert.deepEqual(await bar(), before);
    await page.keyboard.press("s");
    assert.deepEqual(await bar(), ["Shuffle on", "Repeat: off"]);
    await page.closeContext();
  });

  test("the export summary opens on Done, so that Enter closes it without opening the file manager", async () => {
    const { page } = await openSidebar({ ...withGym, reveal_export: { value: null } });
    await page.send("export-finished", { copied: 3, skipped: 0, failed: [], cancelled: false, folder: "/media/STICK/Trip", volume: "STICK" });
    const dialog = page.getByRole("dialog", { name: "Export Finished" });
    await dialog.waitFor();
    assert.equal(await focused(page), "Done");
    await page.keyboard.press("Enter");
    assert.equal(await dialog.count(), 0);
    assert.deepEqual(await page.calls("reveal_export"), []);
    await page.closeContext();
  });
});

describe("folder drops", () => {
  test("dropping folders on a set-up library adds them and opens the first", async () => {
    const page = await site.open({
      fixtures: {
        ...setUp,
        add_library_folders: { value: { added: ["/music2"], alreadyIncluded: [], ignored: 1, settings: settings("/music") } },
      },
    });
    await page.getByRole("navigation", { name: "Library" }).waitFor();
    await page.send("drag-enter", { paths: ["/music2", "/notes.txt"] });
    const overlay = page.getByText("Drop folders to add them to your library");
    await overlay.waitFor();
    // The overlay lets the pointer through.
    assert.equal(await page.getByTestId("drop-zone").evaluate((e) => getComputedStyle(e).pointerEvents), "none");
    await page.send("drag-leave", null);
    assert.equal(await overlay.count(), 0);
    await page.send("drag-over", null);
    await page.send("drag-drop", { paths: ["/music2", "/notes.txt"] });
    assert.equal(await overlay.count(), 0);
    await page.getByText("Added 1 folder to your library · 1 item skipped. Only folders can be added").waitFor();
    assert.deepEqual((await page.calls("add_library_folders")).map((c) => c.args), [{ paths: ["/music2", "/notes.txt"] }]);
    assert.equal(await heading(page), "Folders");
    await page.closeContext();
  });

  test("dropping three folders on the welcome screen makes the first the music folder", async () => {
    const page = await site.open({
      fixtures: {
        get_settings: { value: settings(null) },
        playlists: { value: [] },
        set_music_folder: { value: settings("/a") },
        add_library_folders: { value: { added: ["/b", "/c"], alreadyIncluded: [], ignored: 0, settings: { ...settings("/a"), folders: ["/a", "/b", "/c"] } } },
      },
    });
    await page.getByRole("heading", { name: "Welcome to Zunavo" }).waitFor();
    await page.send("drag-enter", { paths: ["/a", "/b", "/c"] });
    await page.getByText("Drop your music folder to start").waitFor();
    await page.send("drag-drop", { paths: ["/a", "/b", "/c"] });
    await page.getByRole("navigation", { name: "Library" }).waitFor();
    await page.getByText("Added 2 folders to your library").waitFor();
    const calls = (await page.calls()).filter((c) => ["set_music_folder", "add_library_folders"].includes(c.command));
    assert.deepEqual(calls.map((c) => [c.command, c.args]), [
      ["set_music_folder", { path: "/a" }],
      ["add_library_folders", { paths: ["/b", "/c"] }],
    ]);
    await page.closeContext();
  });

  test("the welcome screen's folder picker: cancelling changes nothing", async () => {
    const page = await site.open({ fixtures: { get_settings: { value: settings(null) } } });
    const pick = page.getByRole("button", { name: "Select Music Folder" });
    await pick.click();
    assert.deepEqual(await page.evaluate(() => window.__dialogs.map((d) => d.options)), [
      { directory: true, multiple: false, title: "Select your music folder" },
    ]);
    await page.evaluate(() => window.__answerDialog(null));
    await settled(page);
    assert.equal(await pick.isEnabled(), true);
    assert.deepEqual(await page.calls("set_music_folder"), []);
    await page.closeContext();
  });
});

describe("shared pieces", () => {
  test("a button takes a caller's larger height and padding and smaller text, not the others", async () => {
    const page = await site.open(gallery);
    const measure = (name) =>
      page.getByRole("button", { name, exact: true }).evaluate((b) => {
        const s = getComputedStyle(b);
        return [b.getBoundingClientRect().height, s.paddingLeft, s.fontSize];
      });
    assert.deepEqual(await measure("Primary"), [36, "16px", "14px"]);
    assert.deepEqual(await measure("Small"), [36, "16px", "12px"]);
    assert.deepEqual(await measure("Large"), [44, "24px", "14px"]);
    assert.equal(await page.getByRole("button", { name: "Disabled" }).evaluate((b) => getComputedStyle(b).opacity), "0.4");
    await page.closeContext();
  });
});

describe("fonts", () => {
  const LINUX = ["Noto Sans", "DejaVu Sans", "Noto Sans Tamil", "Noto Sans CJK JP"];
  const SCRIPTS = ["Noto Sans Tamil", "Noto Sans CJK JP"];
  const families = (stack) => stack.split(",").map((f) => f.trim().replace(/^["']|["']$/g, ""));

  // On a stock Debian desktop the other systems' families are missing: Japanese and Tamil names
  // were drawn as boxes. Each stack names the Linux families ahead of its generic family.
  test("every font stack names the Linux families for Latin, Tamil and Japanese text", async () => {
    const page = await site.open({ fixtures: setUp });
    await page.getByRole("navigation", { name: "Library" }).waitFor();
    const stacks = await page.evaluate(() => {
      const root = getComputedStyle(document.documentElement);
      const get = (name) => root.getPropertyValue(name);
      return {
        sans: get("--font-sans"), display: get("--font-display"), hand: get("--font-hand"), mono: get("--font-mono"),
        body: getComputedStyle(document.body).fontFamily,
        heading: getComputedStyle(document.querySelector("main h1")).fontFamily,
      };
    });
    const wanted = { sans: LINUX, display: LINUX, hand: SCRIPTS, mono: ["DejaVu Sans Mono", "Noto Sans Mono CJK JP"] };
    for (const [name, linux] of Object.entries(wanted)) {
      const stack = families(stacks[name]);
      for (const family of linux) {
        const at = stack.indexOf(family);
        assert.ok(at >= 0 && at < stack.length - 1, `--font-${name} lacks ${family} before its generic family: ${stacks[name]}`);
      }
    }
    assert.deepEqual(families(stacks.body), families(stacks.sans));
    assert.deepEqual(families(stacks.heading), families(stacks.display));
    await page.closeContext();
  });

  const installed = (() => {
    try {
      const list = execFileSync("fc-list", [":", "family"], { encoding: "utf8" });
      return SCRIPTS.every((f) => list.includes(f));
    } catch {
      return false;
    }
  })();

  test(
    "Tamil and Japanese names are drawn with the Linux fonts",
    { skip: !installed && "fonts-noto-core and fonts-noto-cjk are not installed here (scripts/setup installs them)" },
    async () => {
      const page = await site.open({ fixtures: setUp });
      await page.getByRole("navigation", { name: "Library" }).waitFor();
      const fontsOf = async (text, className) => {
        // The engine names a node's fonts once it is laid out and the fonts its styles ask for have
        // loaded; until then (a busy machine) the list is empty. Reading its width lays it out and
        // starts those loads.
        await page.evaluate(
          async ([text, className]) => {
            const probe = document.createElement("p");
            probe.id = "font-probe";
            probe.className = className;
            probe.textContent = text;
            document.getElementById("font-probe")?.remove();
            document.body.append(probe);
            void probe.offsetWidth;
            await document.fonts.ready;
          },
          [text, className],
        );
        const cdp = await page.context().newCDPSession(page);
        await cdp.send("DOM.enable");
        await cdp.send("CSS.enable");
        const { root } = await cdp.send("DOM.getDocument");
        const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector: "#font-probe" });
        const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
        await cdp.detach();
        return fonts.map((f) => f.familyName);
      };
      for (const className of ["", "font-display"]) {
        assert.deepEqual(await fontsOf("ரோஜா", className), ["Noto Sans Tamil"], className);
        assert.deepEqual(await fontsOf("東京の夜", className), ["Noto Sans CJK JP"], className);
      }
      await page.closeContext();
    },
  );
});

describe("theme motion", () => {
  const reelStates = (page) =>
    page.evaluate(() =>
      [...document.querySelectorAll("[data-testid=side-a] .reel")].map((r) => {
        const s = getComputedStyle(r);
        return `${s.animationName}/${s.animationPlayState}`;
      }),
    );

  test("reels run while spinning and keep their angle when stopped", async () => {
    const page = await site.open(gallery);
    assert.deepEqual(await reelStates(page), ["reel-spin/running", "reel-spin/running"]);
    await page.getByRole("button", { name: "Stop reels" }).click();
    assert.deepEqual(await reelStates(page), ["reel-spin/paused", "reel-spin/paused"]);
    const angle = () => page.evaluate(() => getComputedStyle(document.querySelector("[data-testid=side-a] .reel")).transform);
    const first = await angle();
    // Two painted frames later a turning reel would stand at another angle.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal(await angle(), first);
    assert.notEqual(first, "none");
    await page.closeContext();
  });

  test("tape packs grow and shrink smoothly between positions", async () => {
    const page = await site.open(gallery);
    // The gallery moves the tape by a tenth each second: each move of a pack's radius runs as
    // a 0.6 s transition (a jump would run none), and half-way it stands between both radii.
    const pack = page.locator("[data-testid=side-a] [data-pack=left]");
    const run = await pack.evaluate(
      (e) =>
        new Promise((resolve) => {
          const look = () => {
            const move = e.getAnimations().find((a) => a.transitionProperty === "r");
            if (!move) return requestAnimationFrame(look);
            const { duration } = move.effect.getComputedTiming();
            const [from, to] = move.effect.getKeyframes().map((k) => parseFloat(k.r));
            move.pause();
            move.currentTime = duration / 2;
            resolve({ duration, from, to, middle: parseFloat(getComputedStyle(e).r) });
          };
          look();
        }),
    );
    assert.equal(run.duration, 600);
    assert.ok(Math.abs(run.to - run.from) > 1, JSON.stringify(run));
    assert.ok(Math.abs(run.middle - (run.from + run.to) / 2) < 0.01, JSON.stringify(run));
    await page.closeContext();
  });

  test("with reduced motion the reels, the turn-in and notices do not move", async () => {
    const page = await site.open({ ...gallery, reducedMotion: "reduce" });
    assert.deepEqual(await reelStates(page), ["none/running", "none/running"]);
    await page.getByRole("button", { name: "Info notice" }).click();
    const names = await page.evaluate(() => [
      getComputedStyle(document.querySelector("[data-testid=side-a]")).animationName,
      getComputedStyle(document.querySelector(".toast-in")).animationName,
    ]);
    assert.deepEqual(names, ["none", "none"]);
    await page.closeContext();
  });
});
