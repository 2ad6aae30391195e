// Internet radio in the real program: a station found through a fake directory on loopback is
// saved and played through the relay, its stream title shows on the radio page, in the player
// bar and on the live cassette of the cassette view, and the saved station is still there after a
// restart. Broken stations end in one notice; a station that falls silent shows as tuning and is
// asked again, and so is one that plays nothing while it still sends a byte now and then.
// Screenshots go to build/e2e-screenshots/.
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

let display, dirs, app, main, station, directory, mp3, lowMp3;
const sockets = new Set();
/** Requests the station has had, by path: one per relay connection that reached it. */
const requests = new Map();
/** When the fading station's first connection sent its last byte (ms since 1970), once it has. */
let fadedAt = null;

/**
 * Sends `mp3` from `at` on, one byte every 15 s, until the listener goes away: a station that
 * keeps its connection alive and plays nothing, as one does when its source has stalled.
 */
function trickle(res, at) {
  const drip = setInterval(() => {
    const i = at++ % mp3.length;
    res.write(mp3.subarray(i, i + 1));
  }, 15_000);
  res.once("close", () => clearInterval(drip));
}

before(async () => {
  display = await startDisplay();
  dirs = await makeDirs();
  mp3 = await writeToneMp3(path.join(dirs.root, "station.mp3"));
  // The lowest bitrate in use: 8 kbit/s, 1,000 bytes a second.
  lowMp3 = await writeToneMp3(path.join(dirs.root, "low.mp3"), { seconds: 120, bitrate: "8k", sampleRate: 8000 });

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
    // One that answers its head and then trickles.
    if (req.url === "/head-trickles") {
      res.writeHead(200, { "Content-Type": "audio/mpeg" }).flushHeaders();
      return trickle(res, 0);
    }
    // An 8 kbit/s station that sends at its own rate from the start, with no burst on connect:
    // a quarter second's worth every quarter second, over and over.
    if (req.url === "/low") {
      res.writeHead(200, { "Content-Type": "audio/mpeg" });
      let sent = 0;
      const pace = setInterval(() => {
        const piece = Buffer.alloc(250);
        for (let i = 0; i < piece.length; i++, sent++) piece[i] = lowMp3[sent % lowMp3.length];
        res.write(piece);
      }, 250);
      res.once("close", () => clearInterval(pace));
      return;
    }
    // A station that sends its 20 s of sound at the pace it plays, a second's worth at once to
    // start, and then falls silent without closing, as a stream does when its network goes away;
    // or, on "/trickles", then trickles.
    if (req.url === "/fades" || req.url === "/trickles") {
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
          if (req.url === "/trickles") trickle(res, 0);
          else if (first) fadedAt = Date.now();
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
  // The reels turn on layers of their own, beside the picture.
  await cassette.locator("xpath=..").locator(".reel.running").first().waitFor();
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
async function watchAlerts(page = main) {
  await evaluate(page, () => {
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

const alerts = (page = main) => evaluate(page, () => window.__alerts);
const radioStatus = (page = main) => evaluate(page, () => window.__zunavoAudio.player.getState().radio?.status ?? null);
const play = (name, url, page = main) =>
  evaluate(page, (s) => window.__zunavoAudio.player.getState().playRadio(s), {
    id: 0, uuid: null, name, url, homepage: null, favicon: null, country: null, codec: null, bitrate: null, tags: null,
  });
const stopRadio = (page = main) => evaluate(page, () => window.__zunavoAudio.player.getState().stopRadio());

/** The player bar shows once the welcome is skipped (when a test runs alone, it is not yet). */
async function skipWelcome(page) {
  const skip = page.getByRole("button", { name: /Skip for now/ });
  await skip.or(page.locator("footer")).first().waitFor();
  if (await skip.isVisible()) await skip.click();
}

/** From now on, each change of the radio's status goes to `window.__statuses` with the page's time. */
const recordStatuses = (page) =>
  evaluate(page, () => {
    window.__statuses = [];
    // One recorder at a time: a test that records again drops the last one's subscription.
    window.__stopStatuses?.();
    window.__stopStatuses = window.__zunavoAudio.player.subscribe((s, before) => {
      const status = s.radio?.status ?? null;
      if (status !== (before.radio?.status ?? null)) window.__statuses.push([status, Date.now()]);
    });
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
  await skipWelcome(main);
  await watchAlerts();
  await recordStatuses(main);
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

test("an 8 kbit/s station that sends at its own rate with no burst plays within a minute", async () => {
  await skipWelcome(main);
  await watchAlerts();
  await recordStatuses(main);
  const tunedAt = Date.now();
  await play("Slow FM", `${station.url}/low`);
  // The deck starts once it holds some 30 KB: half a minute of this station.
  await waitFor("the low-rate station to play", async () => (await radioStatus()) === "playing", {
    timeout: tunedAt + 60_000 - Date.now(),
  });
  assert.equal(requests.get("/low"), 1, "played on its first request");
  assert.deepEqual(await evaluate(main, () => window.__statuses.map(([status]) => status)), ["connecting", "playing"]);
  assert.deepEqual(await alerts(), []);
  await stopRadio();
  await waitFor("the station's connections closed", () => sockets.size === 0);
});

test("a station that trickles is given up like a silent one; a good station plays on", async () => {
  // Each case takes most of a minute of real time, so the three run at once, each in a program
  // of its own: the main one and two more.
  const extra = await Promise.all([makeDirs(), makeDirs()]);
  const programs = [];
  try {
    const launches = await Promise.allSettled(extra.map((d) => launch(display.display, d)));
    programs.push(...launches.filter((l) => l.status === "fulfilled").map((l) => l.value));
    const unlaunched = launches.find((l) => l.status === "rejected");
    if (unlaunched) throw unlaunched.reason;
    const pages = [main, ...(await Promise.all(programs.map((p) => p.page("main"))))];
    await Promise.all(pages.map(skipWelcome));
    await Promise.all(pages.map((page) => watchAlerts(page)));

    const playsThenTrickles = async (page) => {
      const tunedAt = Date.now();
      await play("Trickling FM", `${station.url}/trickles`, page);
      await waitFor("the trickling station to play", async () => (await radioStatus(page)) === "playing");
      // 20 s of sound, 20 s without any, and a moment to tune in again: the bound leaves a busy
      // machine half a minute.
      await waitFor("the trickling station to be asked again and play", async () =>
        requests.get("/trickles") === 2 && (await radioStatus(page)) === "playing", {
        timeout: tunedAt + 75_000 - Date.now(),
      });
      assert.deepEqual(await alerts(page), []);
    };

    const tricklesFromItsHead = async (page) => {
      const tunedAt = Date.now();
      await play("Dripping FM", `${station.url}/head-trickles`, page);
      // Two tries of 20 s each; the bound leaves a busy machine most of a minute.
      await waitFor("the error state of the station that trickles from its head", async () =>
        (await radioStatus(page)) === "error", { timeout: tunedAt + 90_000 - Date.now() });
      await waitFor("the notice", async () => (await alerts(page)).length > 0);
      assert.equal(requests.get("/head-trickles"), 2, "one tune and one re-tune reach the trickling station");
      assert.deepEqual(await alerts(page), ["Can't play Dripping FM — the station may be offline."]);
    };

    // Past the limit by the deck's own clock, on its first request, and playing all along.
    const playsOn = async (page) => {
      const asked = requests.get("/live") ?? 0;
      await recordStatuses(page);
      await play("Loopback FM", `${station.url}/live`, page);
      await waitFor("a good station to play 25 s", () =>
        evaluate(page, () => window.__zunavoAudio.player.getState().position >= 25));
      assert.equal(requests.get("/live"), asked + 1);
      assert.deepEqual(await evaluate(page, () => window.__statuses.map(([status]) => status)), ["connecting", "playing"]);
      assert.deepEqual(await alerts(page), []);
    };

    // Each case runs to its end, so that a failure of one still shows how the others went.
    const ends = await Promise.allSettled([playsThenTrickles, tricklesFromItsHead, playsOn].map((c, i) => c(pages[i])));
    const failures = ends.filter((end) => end.status === "rejected").map((end) => end.reason);
    if (failures.length > 0) throw new AggregateError(failures, failures.map((e) => e.message).join("; "));
    await Promise.all(pages.map((page) => stopRadio(page)));
    await waitFor("the stations' connections closed", () => sockets.size === 0);
  } finally {
    await Promise.all(programs.map((p) => p.stop()));
    await Promise.all(extra.map((d) => d.cleanup()));
  }
});
