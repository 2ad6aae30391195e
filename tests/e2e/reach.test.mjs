// What the page can reach and start in the real program, tried the ways a script in it could:
// through the radio relay, the desktop's opener, other loopback ports and WebRTC. A loopback
// service stands in for a router's or a NAS's admin page, a stub for xdg-open.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import dgram from "node:dgram";
import path from "node:path";
import { call, evaluate, getText, launch, makeDirs, startDisplay, waitFor } from "./lib/app.mjs";
import { writeToneMp3 } from "./lib/fixtures.mjs";
import { fakeXdgOpen, serve, streamForever } from "./lib/stand_ins.mjs";

const SECRET = "INTERNAL-SECRET-42";

let display, dirs, app, main, opener, admin, station, cdp;

/**
 * Runs `expression` in the page as one of its own scripts runs, without the user's gesture,
 * and gives its value (JSON-like values only). Playwright's evaluate runs its code as if the
 * user had just clicked, and the engine lets a gesture open one window for a few seconds.
 */
async function script(page, expression) {
  cdp ??= await page.context().newCDPSession(page);
  const { result, exceptionDetails } = await cdp.send("Runtime.evaluate", {
    expression,
    userGesture: false,
    returnByValue: true,
  });
  if (exceptionDetails) throw new Error(`the page's script failed: ${exceptionDetails.exception?.description}`);
  return result.value;
}

/** A click of the mouse on the element with this id, through the X server as a user's is. */
async function realClick(id) {
  const at = await script(main, `(() => {
    const r = document.getElementById(${JSON.stringify(id)}).getBoundingClientRect();
    return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];
  })()`);
  const windows = (await app.xdotool("search", "--onlyvisible", "--name", "^Zunavo$")).split("\n");
  let mainWindow;
  for (const w of windows) if ((await app.windowGeometry(w)).width >= 900) mainWindow = w;
  await app.xdotool("mousemove", "--window", mainWindow, String(at[0]), String(at[1]), "click", "1");
}

before(async () => {
  display = await startDisplay();
  dirs = await makeDirs();
  admin = await serve((req, res) => {
    res.writeHead(200, { "Content-Type": "text/plain" });
    res.end(`${SECRET}\n`);
  });
  const mp3 = await writeToneMp3(path.join(dirs.root, "station.mp3"));
  station = await serve((req, res) => streamForever(mp3, res));
  opener = await fakeXdgOpen(dirs);
  app = await launch(display.display, dirs, { env: opener.env });
  main = await app.page("main");
});

after(async () => {
  await app?.stop();
  await admin?.close();
  await station?.close();
  await display?.stop();
  await dirs?.cleanup();
});

test("the relay gives the page no loopback service's text, and a station's audio still flows", async () => {
  const relayed = await call(main, "radio_stream_url", { key: "e2e-admin", url: `${admin.url}/admin.txt` });
  assert.equal(relayed.ok, true, JSON.stringify(relayed));
  const answer = await getText(main, relayed.value);
  assert.ok(!answer.text.includes(SECRET), `the page read: ${answer.text}`);
  assert.equal(answer.status, 502);
  assert.ok(admin.requests.includes("GET /admin.txt"), "the relay asked the service");

  const stream = await call(main, "radio_stream_url", { key: "e2e-station", url: `${station.url}/live` });
  const flowing = await evaluate(main, (url) => new Promise((resolve) => {
    const x = new XMLHttpRequest();
    x.open("GET", url);
    x.onprogress = () => {
      if (x.loaded < 256 * 1024) return;
      resolve({ status: x.status, enough: true });
      x.abort();
    };
    x.onerror = () => resolve({ status: "error" });
    x.send();
  }), stream.value);
  assert.deepEqual(flowing, { status: 200, enough: true });
  // The content policy lets media load from the relay, as the radio's deck does.
  const played = await evaluate(main, (url) => new Promise((resolve) => {
    const audio = new Audio();
    audio.onloadeddata = () => {
      resolve("loaded");
      audio.removeAttribute("src");
      audio.load();
    };
    audio.onerror = () => resolve(`error ${audio.error?.code}`);
    audio.src = url;
  }), stream.value);
  assert.equal(played, "loaded");
});

test("only the user's click on a link opens it, once; scripts open nothing and the page stays", async () => {
  const pageUrl = main.url();
  await script(main, `(() => {
    window.__e2eMarker = "same page";
    for (const [i, [id, href, target]] of [
      ["e2e-clicked", "https://example.com/clicked", "_blank"],
      ["e2e-scripted", "https://example.com/synthetic-click", "_blank"],
      ["e2e-plain", "https://example.com/plain", ""],
      ["e2e-last", "https://example.com/last", "_blank"],
    ].entries()) {
      const a = document.createElement("a");
      a.id = id;
      a.href = href;
      if (target) a.target = target;
      a.textContent = id;
      a.style.cssText = "position:fixed;left:200px;top:" + (100 + i * 40) + "px;z-index:99999;font-size:20px";
      document.body.append(a);
    }
  })()`);
  // The gestures of the test's own evaluates so far have lapsed.
  await waitFor("no gesture in the page", async () => !(await script(main, "navigator.userActivation.isActive")));
  // The page's scripts, as often as they like.
  for (let i = 0; i < 3; i++) {
    await script(main, `void window.open("https://example.com/window-open-${i}")`);
    await script(main, `document.getElementById("e2e-scripted").click()`);
    await script(main, `document.getElementById("e2e-plain").click()`);
    await script(main, `void (location.href = "https://example.com/location-${i}")`);
    await script(main, `location.assign("mailto:someone@example.com")`);
  }
  // A change of location never leaves the page, not even right after the user's gesture.
  await evaluate(main, () => {
    location.href = "https://example.com/location-with-gesture";
  });

  await realClick("e2e-clicked");
  await opener.openedUpTo("https://example.com/clicked");
  // The click's gesture went to the window it asked for: a script right after it opens nothing.
  await script(main, `void window.open("https://example.com/after-the-click")`);
  // A link without a target opens on the user's click too.
  await realClick("e2e-plain");
  // A last link after all the others: once it has opened, any of those would have too.
  await realClick("e2e-last");
  const opened = await opener.openedUpTo("https://example.com/last");
  assert.deepEqual(opened.sort(), [
    "https://example.com/clicked",
    "https://example.com/last",
    "https://example.com/plain",
  ]);
  assert.equal(main.url(), pageUrl);
  assert.equal(await script(main, "window.__e2eMarker"), "same page");
  await evaluate(main, () => document.querySelectorAll("[id^=e2e-]").forEach((a) => a.remove()));
});

test("a POST from the page to another loopback port never reaches it", async () => {
  const settled = await evaluate(main, (url) => Promise.all([
    new Promise((resolve) => {
      const x = new XMLHttpRequest();
      x.open("POST", url);
      x.onload = () => resolve(`xhr ${x.status}`);
      x.onerror = () => resolve("xhr refused");
      x.send("reboot=1");
    }),
    fetch(url, { method: "POST", mode: "no-cors", body: "reboot=1" }).then(
      (r) => `fetch ${r.type}`,
      () => "fetch refused",
    ),
  ]), `${admin.url}/reboot`);
  // Both have settled: a request that went out would have reached the service before that.
  assert.deepEqual(settled, ["xhr refused", "fetch refused"]);
  assert.deepEqual(admin.requests.filter((r) => r.startsWith("POST")), []);
});

test("the page makes no peer connection, and one taken from a new frame sends a STUN server nothing", async () => {
  const stun = dgram.createSocket("udp4");
  const received = [];
  stun.on("message", (m) => received.push(m.toString("latin1")));
  await new Promise((r) => stun.bind(0, "127.0.0.1", r));
  try {
    const tried = await evaluate(main, async (port) => {
      const out = { page: typeof RTCPeerConnection, prefixed: typeof webkitRTCPeerConnection };
      // A new frame's first document is made before any script of the program can run in it.
      const frame = document.createElement("iframe");
      document.body.append(frame);
      const PeerConnection = frame.contentWindow.RTCPeerConnection;
      out.frame = typeof PeerConnection;
      const pc = new PeerConnection({ iceServers: [{ urls: `stun:127.0.0.1:${port}` }] });
      pc.createDataChannel("e2e");
      await pc.setLocalDescription(await pc.createOffer());
      // Gathering completes once every way out was tried or given up: a request to the STUN
      // server has been sent by then.
      await new Promise((resolve) => {
        if (pc.iceGatheringState === "complete") resolve();
        pc.addEventListener("icegatheringstatechange", () => pc.iceGatheringState === "complete" && resolve());
      });
      out.candidates = pc.localDescription.sdp.split("\r\n").filter((l) => l.startsWith("a=candidate"));
      pc.close();
      frame.remove();
      return out;
    }, stun.address().port);
    // A datagram of the test's own after the page's: once it is in, any the page sent is in.
    const marker = dgram.createSocket("udp4");
    await new Promise((r) => marker.send("marker", stun.address().port, "127.0.0.1", r));
    marker.close();
    await waitFor("the marker datagram", () => received.includes("marker"));
    assert.deepEqual(received, ["marker"], "the STUN server was sent something");
    assert.deepEqual(tried.candidates, []);
    assert.deepEqual([tried.page, tried.prefixed], ["undefined", "undefined"]);
  } finally {
    stun.close();
  }
});
