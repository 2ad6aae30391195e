// Internet radio in the real program: a station found through a fake directory on loopback is
// saved and played through the relay, its stream title shows on the radio page, in the player
// bar and on the live cassette of the cassette view, and the saved station is still there after a
// restart. Broken stations end in one notice; a station that falls silent shows as tuning and is
// asked again. Screenshots go to build/e2e-screenshots/.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { call, evaluate, launch, makeDirs, needsScrolling, startDisplay, waitFor } from "./lib/app.mjs";
import { writeToneMp3 } from "./lib/fixtures.mjs";
import { serve } from "./lib/stand_ins.mjs";

const METAINT = 16000;
const TITLE = "Fake Song One";

/** A metadata block holding `text`, with its length byte in front. */
function icyBlock(text) {
  const units = Math.ceil(Buffer.byteLength(text) / 16);
  const block = Buffer.alloc(1 + units * 16);
  block[0] = units;
  block.write(text, 1);
  return block;
}

let display, dirs, app, main, station, directory, mp3;
const sockets = new Set();
/** Requests the station has had, by path: one per relay connection that reached it. */
const requests = new Map();
/** When the fading station's first connection sent its last byte (ms since 1970), once it has. */
let fadedAt = null;

before(async () => {
  display = await startDisplay();
  dirs = await makeDirs();
  mp3 = await writeToneMp3(path.join(dirs.root, "station.mp3"));

  // The station: its MP3 over and over, a title block after every METAINT audio bytes, until the
  // listener goes away. Broken ones beside it: a web page instead of audio, a stream that ends
  // before its first sound (the file's tag and part of its first frame), one that ends after a
  // moment of sound, and a station that never answers.
  station = await serve((req, res) => {
    requests.set(req.url, (requests.get(req.url) ?? 0) + 1);
    // The connection, not the response: a response's end says nothing of whether the relay let
    // go of its connection.
    const socket = req.socket;
    if (!sockets.has(socket)) {
      sockets.add(socket);
      socket.once("close", () => sockets.delete(socket));
    }
    if (req.url === "/page") {
      res.writeHead(200, { "Content-Type": "text/html" });
      return res.end(`<!doctype html><html><body>${"<p>Not a stream</p>".repeat(3000)}</body></html>`);
    }
    if (req.url === "/cut") return res.writeHead(200, { "Content-Type": "audio/mpeg" }).end(mp3.subarray(0, 300));
    // A moment of sound (about a fifth of a second), then the end of the stream.
    if (req.url === "/short") return res.writeHead(200, { "Content-Type": "audio/mpeg" }).end(mp3.subarray(0, 3000));
    // A station that takes the connection and never answers.
    if (req.url === "/silent") return;
    // A station that answers its head and then sends nothing.
    if (req.url === "/head") return res.writeHead(200, { "Content-Type": "audio/mpeg" }).flushHeaders();
    // A station that sends its 20 s of sound at the pace it plays, a second's worth at once to
    // start, and then falls silent without closing, as a stream does when its network goes away.
    if (req.url === "/fades") {
      const first = requests.get(req.url) === 1;
      res.writeHead(200, { "Content-Type": "audio/mpeg" });
      const perTick = Math.ceil(mp3.length / 20 / 4);
      let sent = Math.min(mp3.length, perTick * 4);
      res.write(mp3.subarray(0, sent));
      const pace = setInterval(() => {
        res.write(mp3.subarray(sent, sent + perTick));
        sent += perTick;
        if (sent >= mp3.length) {
          clearInterval(pace);
          if (first) fadedAt = Date.now();
        }
      }, 250);
      res.once("close", () => clearInterval(pace));
      return;
    }
    res.writeHead(200, { "Content-Type": "audio/mpeg", "icy-metaint": String(METAINT) });
    let at = 0;
    const block = icyBlock(`StreamTitle='${TITLE}';`);
    const pump = () => {
      while (!res.destroyed) {
        const piece = Buffer.alloc(METAINT);
        for (let i = 0; i < METAINT; i++, at = (at + 1) % mp3.length) piece[i] = mp3[at];
        if (!res.write(Buffer.concat([piece, block]))) return res.once("drain", pump);
      }
    };
    pump();
  });
  // The directory: every search answers the one fake station.
  directory = await serve((req, res) => {
    const body = JSON.stringify([{
      stationuuid: "fake-1", name: "Loopback FM", url: "http://unused", url_resolved: `${station.url}/live`,
      homepage: "", favicon: "", country: "Nowhere", codec: "MP3", bitrate: 128, tags: "test,loopback", hls: 0,
    }]);
    res.writeHead(200, { "Content-Type": "application/json" }).end(body);
  });
  app = await launch(display.display, dirs, { env: { ZUNAVO_RADIO_DIRECTORY: directory.url } });
  main = await app.page("main");
});

after(async () => {
  await app?.stop();
  await station?.close();
  await directory?.close();
  await display?.stop();
  await dirs?.cleanup();
});

test("a station from the directory is saved, plays through the relay and shows its title", async () => {
  // No music folder is needed for the radio.
  await main.getByRole("button", { name: /Skip for now/ }).click();
  await main.getByRole("navigation", { name: "Library" }).getByText("Radio", { exact: true }).click();
  await main.getByRole("heading", { level: 1, name: "Radio" }).waitFor();
  await main.getByText("Loopback FM").waitFor();
  await main.getByText("Nowhere · MP3 128 kbps · test, loopback").waitFor();

  await main.getByRole("button", { name: "Add to My Stations" }).click();
  await main.getByRole("button", { name: "In My Stations" }).waitFor();
  await main.getByRole("tab", { name: "My Stations (1)" }).waitFor();

  await main.getByRole("button", { name: "Play Loopback FM" }).click();
  await waitFor("the station to play", () =>
    evaluate(main, () => window.__zunavoAudio.player.getState().radio?.status === "playing"));
  await main.getByText(`♪ ${TITLE}`).waitFor();
  await waitFor("the title in the player bar", () =>
    evaluate(main, (t) => document.body.innerText.split(t).length > 2, TITLE));
  await app.screenshot(main, "radio-playing");

  await main.getByRole("tab", { name: "My Stations (1)" }).click();
  await app.screenshot(main, "radio-my-stations");
  await main.getByRole("button", { name: "Stop Radio" }).click();
  await waitFor("the radio to stop", () => evaluate(main, () => window.__zunavoAudio.player.getState().radio === null));
});

test("while a station plays, the cassette view shows it live with its stream title", async () => {
  await main.getByRole("button", { name: "Play Loopback FM" }).click();
  await waitFor("the station to play", () =>
    evaluate(main, () => window.__zunavoAudio.player.getState().radio?.status === "playing"));
  await main.locator("footer").getByRole("button", { name: "Cassette view", exact: true }).click();
  const page = main.locator("main");
  const cassette = page.getByRole("img", { name: "Cassette: Loopback FM, side A" });
  await cassette.waitFor();
  await page.getByRole("heading", { level: 1, name: TITLE }).waitFor();
  const label = await cassette.locator("text").allTextContents();
  assert.deepEqual(label, ["Loopback FM", "Live radio", "A", "LIVE", "STEREO"]);
  await cassette.locator(".reel.running").first().waitFor();
  const back = page.getByRole("button", { name: "Loopback FM", exact: true });
  const stage = { cassette, spectrum: page.locator("canvas"), title: page.locator("h1"), "back to the station": back };
  assert.deepEqual(await needsScrolling(main, stage), []);
  await app.screenshot(main, "radio-now-playing");

  await back.click();
  await main.getByRole("heading", { level: 1, name: "Radio" }).waitFor();
  await main.getByRole("button", { name: "Stop Radio" }).click();
  await waitFor("the radio to stop", () => evaluate(main, () => window.__zunavoAudio.player.getState().radio === null));
});

test("the saved station survives a restart", async () => {
  await app.stop();
  app = await launch(display.display, dirs, { env: { ZUNAVO_RADIO_DIRECTORY: directory.url } });
  main = await app.page("main");
  const answer = await call(main, "radio_stations");
  assert.equal(answer.ok, true);
  assert.deepEqual(answer.value.map((s) => [s.uuid, s.name, s.url]), [["fake-1", "Loopback FM", `${station.url}/live`]]);
});

/** From now on, every error notice the page shows goes to `window.__alerts`, once each, as it appears. */
async function watchAlerts() {
  await evaluate(main, () => {
    window.__alerts = [];
    if (window.__alertsWatched) return;
    window.__alertsWatched = true;
    new MutationObserver((changes) => {
      for (const change of changes) {
        for (const node of change.addedNodes) {
          if (node.nodeType === Node.ELEMENT_NODE && node.getAttribute("role") === "alert") {
            window.__alerts.push(node.textContent);
          }
        }
      }
    }).observe(document.body, { childList: true, subtree: true });
  });
}

const radioStatus = () => evaluate(main, () => window.__zunavoAudio.player.getState().radio?.status ?? null);
const play = (name, url) =>
  evaluate(main, (s) => window.__zunavoAudio.player.getState().playRadio(s), {
    id: 0, uuid: null, name, url, homepage: null, favicon: null, country: null, codec: null, bitrate: null, tags: null,
  });

test("a station that sends what is not audio, ends early, never answers or sends only its head is tuned again once, then fails with one notice", async () => {
  const rows = [
    ["a web page", "/page"],
    ["a stream cut off before its first sound", "/cut"],
    ["a stream that plays a moment and drops", "/short"],
    ["a station that never answers", "/silent"],
    ["a station that sends its head and nothing more", "/head"],
  ];
  for (const [what, path] of rows) {
    await watchAlerts();
    const tunedAt = Date.now();
    await play("Broken FM", `${station.url}${path}`);
    // Both tries are given up within the minute.
    await waitFor(`${what}: the error state`, async () => (await radioStatus()) === "error", {
      timeout: tunedAt + 60_000 - Date.now(),
    });
    await waitFor(`${what}: the notice`, () => evaluate(main, () => window.__alerts.length > 0));
    // The relay lets go of the station with the page's request: nothing of the broken station's
    // stays open.
    await waitFor(`${what}: the station's connections closed`, () => sockets.size === 0);
    // A station that plays, tuned next: the broken one's stream is gone, and nothing of it
    // comes after.
    await play("Loopback FM", `${station.url}/live`);
    await waitFor(`${what}: the next station to play`, async () => (await radioStatus()) === "playing");
    await evaluate(main, () => window.__zunavoAudio.player.getState().stopRadio());
    assert.equal(requests.get(path), 2, `${what}: one tune and one re-tune reach the station`);
    assert.deepEqual(await evaluate(main, () => window.__alerts), ["Can't play Broken FM — the station may be offline."], what);
  }
});

test("a station that falls silent after playing shows as tuning, is asked again and plays", async () => {
  // The player bar shows once the welcome is skipped (when this test runs alone, it is not yet).
  const skip = main.getByRole("button", { name: /Skip for now/ });
  await skip.or(main.locator("footer")).first().waitFor();
  if (await skip.isVisible()) await skip.click();
  await watchAlerts();
  // Each status change with the page's time.
  await evaluate(main, () => {
    window.__statuses = [];
    window.__zunavoAudio.player.subscribe((s, before) => {
      const status = s.radio?.status ?? null;
      if (status !== (before.radio?.status ?? null)) window.__statuses.push([status, Date.now()]);
    });
  });
  const tunedAt = Date.now();
  await play("Fading FM", `${station.url}/fades`);
  await waitFor("the station to play", async () => (await radioStatus()) === "playing");
  await waitFor("the station to fall silent", () => fadedAt, { timeout: 120_000 });

  // The player bar says it is tuning in, well before the relay gives up.
  await waitFor("the tuning status", async () => (await radioStatus()) === "connecting", {
    timeout: fadedAt + 8_000 - Date.now(),
  });
  await main.locator("footer").getByText("Tuning in…").waitFor();
  await app.screenshot(main, "radio-fallen-silent");

  await waitFor("the station to play again", async () => requests.get("/fades") === 2 && (await radioStatus()) === "playing", {
    timeout: tunedAt + 55_000 - Date.now(),
  });
  await main.locator("footer").getByText(/^LIVE · /).waitFor();
  // It played and showed as tuning only once the silence came, not while the sound came at its
  // pace. (When the relay gives up, the deck plays out the moment of sound it held back and ends,
  // which shows as playing before the re-tune.) It never failed: no error state and no notice.
  const statuses = await evaluate(main, () => window.__statuses);
  const [before, after] = [statuses.filter(([, t]) => t < fadedAt), statuses.filter(([, t]) => t >= fadedAt)];
  assert.deepEqual(before.map(([status]) => status), ["connecting", "playing"]);
  assert.equal(after[0][0], "connecting");
  assert.ok(!statuses.some(([status]) => status === "error"));
  assert.deepEqual(await evaluate(main, () => window.__alerts), []);

  await evaluate(main, () => window.__zunavoAudio.player.getState().stopRadio());
  await waitFor("the station's connections closed", () => sockets.size === 0);
});
