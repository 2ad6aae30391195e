// The Sound page in a real browser with a stand-in bridge: dragging an equaliser band moves the
// band, the response curve drawn from the real filters and the saved settings together, and the
// bands are reachable from the keyboard with a visible focus ring.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { settings, startPage } from "../lib/browser.mjs";

const fixtures = {
  get_settings: { value: settings("/music") },
  playlists: { value: [] },
  albums: { value: [] },
  folder: { value: { path: null, name: "Folders", crumbs: [{ name: "Folders", path: null }], folders: [], songs: [], totalSongs: 0 } },
  loudness_status: { value: { measured: 10, total: 40, running: true } },
  output_channel_labels: { value: [] },
};

let site;
before(async () => {
  site = await startPage();
});
after(async () => {
  await site?.stop();
});

async function openSound() {
  const page = await site.open({ fixtures });
  await page.getByRole("button", { name: "Sound", exact: true }).click();
  await page.getByRole("heading", { level: 1, name: "Sound" }).waitFor();
  return page;
}

/** The curve's y at the drawn point nearest to frequency f (the path's x is ln(f/20)/ln(1000)*600). */
async function curveYAt(page, f) {
  const d = await page.getByRole("img", { name: "Equalizer frequency response" }).locator("[data-part=curve]").getAttribute("d");
  const points = [...d.matchAll(/[ML]([\d.]+) ([\d.]+)/g)].map((m) => [Number(m[1]), Number(m[2])]);
  assert.equal(points.length, 160);
  const x = (Math.log(f / 20) / Math.log(1000)) * 600;
  return points.reduce((best, p) => (Math.abs(p[0] - x) < Math.abs(best[0] - x) ? p : best))[1];
}

// The stand-in server has no icon for the page: its 404 is not the page's fault.
const pageErrors = (page) => page.errors.filter((e) => !/status of 404/.test(e));
const yOfDb = (db) => 70 - (Math.max(-18, Math.min(18, db)) / 18) * 64;
const savedBands = (page) => page.evaluate(() => JSON.parse(localStorage.getItem("zunavo.eq") ?? "null")?.bands ?? null);

describe("the sound page", () => {
  test("dragging the 1 kHz band moves the band, the curve and the saved settings", async () => {
    const page = await openSound();
    assert.equal(await page.locator("main h1 + div").first().textContent(), "Equalizer off");
    const band = page.getByRole("slider", { name: "1kHz" });
    const box = await band.boundingBox();
    const x = box.x + box.width / 2;
    // Three quarters of the way up is +6 dB.
    await page.mouse.move(x, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(x, box.y + box.height * 0.25, { steps: 5 });
    assert.equal(await band.getAttribute("aria-valuenow"), "6");
    // The curve has followed while the pointer is still down.
    assert.ok(Math.abs((await curveYAt(page, 1000)) - yOfDb(6)) < 0.6, "the curve peaks at +6 dB at 1 kHz");
    await page.mouse.move(x, box.y + box.height + 40, { steps: 5 });
    await page.mouse.up();
    assert.equal(await band.getAttribute("aria-valuenow"), "-12");
    assert.equal(await page.locator("main h1 + div").first().textContent(), "Equalizer on · Custom");

    const at1k = await curveYAt(page, 1000);
    assert.ok(Math.abs(at1k - yOfDb(-12)) < 0.6, `the curve dips to -12 dB at 1 kHz (y ${at1k})`);
    // A peaking band at Q 1.1 leaves the ends of the range almost untouched.
    assert.ok(Math.abs((await curveYAt(page, 20)) - 70) < 1, "flat at 20 Hz");
    assert.ok(Math.abs((await curveYAt(page, 20000)) - 70) < 1.5, "flat at 20 kHz");
    assert.deepEqual(await savedBands(page), [0, 0, 0, 0, 0, -12, 0, 0, 0, 0]);
    assert.deepEqual(pageErrors(page), []);
    await page.closeContext();
  });

  test("the bands are reached with Tab, show a focus ring and step with the arrow keys", async () => {
    const page = await openSound();
    await page.evaluate(() => window.__zunavoAudio.player.getState().setVolume(0.5));
    await page.getByRole("slider", { name: "500Hz" }).focus();
    await page.keyboard.press("Tab");
    const band = page.getByRole("slider", { name: "1kHz" });
    assert.equal(await band.evaluate((el) => el === document.activeElement), true);
    const ring = await band.evaluate((el) => {
      const s = getComputedStyle(el);
      return { style: s.outlineStyle, width: s.outlineWidth, color: s.outlineColor };
    });
    assert.deepEqual(ring, { style: "solid", width: "2px", color: "rgb(234, 165, 60)" });
    await page.keyboard.press("Shift+ArrowUp");
    await page.keyboard.press("ArrowUp");
    assert.equal(await band.getAttribute("aria-valuenow"), "3.5");
    assert.equal(await band.getAttribute("aria-valuetext"), "+3.5 dB");
    assert.ok(Math.abs((await curveYAt(page, 1000)) - yOfDb(3.5)) < 0.6);
    // The keys stay with the slider: the page-wide Ctrl+↑ (volume up) never sees them.
    const volume = () => page.evaluate(() => window.__zunavoAudio.player.getState().volume);
    const before = await volume();
    assert.equal(before, 0.5);
    await page.keyboard.press("Control+ArrowUp");
    assert.equal(await band.getAttribute("aria-valuenow"), "4");
    assert.equal(await volume(), before);
    await page.keyboard.press("Shift+ArrowDown");
    assert.equal(await band.getAttribute("aria-valuenow"), "1");
    await band.dblclick();
    assert.equal(await band.getAttribute("aria-valuenow"), "0");
    assert.deepEqual(pageErrors(page), []);
    await page.closeContext();
  });

  test("the playback card shows the loudness measurement's progress", async () => {
    const page = await openSound();
    const card = page.getByRole("region", { name: "Playback" });
    await card.getByText("Measuring loudness in the background: 10 of 40 songs done.", { exact: false }).waitFor();
    const bar = card.getByRole("progressbar");
    assert.equal(await bar.getAttribute("aria-valuenow"), "10");
    await page.evaluate(() => (window.__fixtures.loudness_status = { value: { measured: 40, total: 40, running: false } }));
    await page.send("loudness-finished", null);
    await card.getByText("All 40 songs measured.", { exact: false }).waitFor();
    assert.equal(await bar.count(), 0);
    await page.closeContext();
  });
});
