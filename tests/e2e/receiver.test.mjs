// The receiver card in the real program against a fake receiver on the home network: the card
// finds it by SSDP, connects it, turns it on and off and switches its sound mode, with
// screenshots in build/e2e-screenshots/. The program talks only to home-network addresses, so
// the whole run happens inside a network namespace of its own (tests/receiver/in_netns.sh),
// with the fake receiver at 10.77.0.2; where namespaces are refused the test is skipped.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import dgram from "node:dgram";
import http from "node:http";
import { mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { call, launch, makeDirs, runCli, startDisplay, waitFor } from "./lib/app.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const RECEIVER_IP = "10.77.0.2";
const SEARCH_TARGET = "urn:schemas-sony-com:service:ScalarWebAPI:1";

/** A receiver's description, SSDP answer and JSON-RPC API, with a power state and a sound field. */
async function startFakeReceiver() {
  const state = { power: "standby", field: "direct", calls: [] };
  const options = [
    { value: "dolbySurround", title: "Dolby Surround" },
    { value: "neuralX", title: "Neural:X" },
    { value: "direct", title: "Direct" },
    { value: "multiChStereo", title: "Multi Ch Stereo" },
    { value: "hallA", title: "Hall A", isAvailable: false },
  ];
  const json = (res, value) => {
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end(JSON.stringify(value));
  };
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      if (req.method === "GET" && req.url === "/desc.xml") {
        res.writeHead(200, { "Content-Type": "text/xml" });
        res.end(
          "<root><device><friendlyName>Living Room</friendlyName><modelName>STR-T1</modelName>" +
            "<av:X_ScalarWebAPI_ServiceList><av:X_ScalarWebAPI_ServiceType>system</av:X_ScalarWebAPI_ServiceType>" +
            "<av:X_ScalarWebAPI_ServiceType>audio</av:X_ScalarWebAPI_ServiceType></av:X_ScalarWebAPI_ServiceList>" +
            "</device></root>",
        );
        return;
      }
      const rq = JSON.parse(body);
      state.calls.push({ path: req.url, method: rq.method, params: rq.params });
      if (rq.method === "getPowerStatus") return json(res, { id: 1, result: [{ status: state.power }] });
      if (rq.method === "setPowerStatus") {
        state.power = rq.params[0].status;
        return json(res, { id: 1, result: [] });
      }
      if (rq.method === "setSoundSettings") {
        if (state.power !== "active") return json(res, { id: 1, error: [40000, "Display Is Off"] });
        state.field = rq.params[0].settings[0].value;
        return json(res, { id: 1, result: [] });
      }
      return json(res, {
        id: 1,
        result: [[{ target: "soundField", currentValue: state.field, candidate: options }]],
      });
    });
  });
  await new Promise((resolve) => server.listen(10000, RECEIVER_IP, resolve));

  const ssdp = dgram.createSocket({ type: "udp4", reuseAddr: true });
  ssdp.on("message", (msg, from) => {
    if (!msg.toString().includes(`ST: ${SEARCH_TARGET}`)) return;
    const answer = `HTTP/1.1 200 OK\r\nLOCATION: http://${RECEIVER_IP}:10000/desc.xml\r\nST: ${SEARCH_TARGET}\r\n\r\n`;
    ssdp.send(answer, from.port, from.address);
  });
  await new Promise((resolve) => ssdp.bind(1900, resolve));
  ssdp.addMembership("239.255.255.250");

  return {
    state,
    stop: async () => {
      await new Promise((resolve) => server.close(resolve));
      await new Promise((resolve) => ssdp.close(resolve));
    },
  };
}

if (process.env.ZUNAVO_RECEIVER_NETNS !== "1") {
  test("the receiver card, inside a network namespace of its own", async (t) => {
    const script = path.resolve(here, "../receiver/in_netns.sh");
    const file = fileURLToPath(import.meta.url);
    const scratch = await mkdtemp(path.join(os.tmpdir(), "zunavo-receiver-"));
    const done = path.join(scratch, "done");
    // The inner run is a test run of its own: it must not see the outer runner's context.
    const env = { ...process.env, ZUNAVO_RECEIVER_E2E_DONE: done };
    delete env.NODE_TEST_CONTEXT;
    const child = spawn("sh", [script, process.execPath, "--test", "--test-reporter=spec", file], {
      stdio: "inherit",
      env,
    });
    const code = await new Promise((resolve) => child.on("exit", (c) => resolve(c)));
    const finished = await readFile(done, "utf8").catch(() => null);
    await rm(scratch, { recursive: true, force: true });
    if (code === 77) {
      t.skip("network namespaces are refused here");
      return;
    }
    assert.equal(code, 0, "the run inside the namespace failed (its report is above)");
    assert.equal(finished, "finished", "the run inside the namespace did not reach the end of its test");
  });
} else {
  describe("the receiver card in the program", () => {
    let display, dirs, app, main, receiver;
    const card = () => main.getByRole("region", { name: "Receiver" });
    const line = () => card().locator("div.text-xs").first();
    const shot = async (name) => {
      await card().scrollIntoViewIfNeeded();
      await app.screenshot(main, name);
    };

    before(async () => {
      receiver = await startFakeReceiver();
      display = await startDisplay();
      dirs = await makeDirs();
      const music = path.join(dirs.root, "music");
      await mkdir(music, { recursive: true });
      // A music folder, so that the page opens on the library rather than the welcome screen.
      await runCli(dirs, "set_music_folder", { path: music }, { wait: "scan-finished" });
      app = await launch(display.display, dirs);
      main = await app.page("main");
      await main.getByRole("navigation", { name: "Library" }).waitFor();
      await main.getByRole("button", { name: /^Sound/ }).first().click();
      await main.getByRole("heading", { level: 1, name: "Sound" }).waitFor();
    });

    after(async () => {
      await app?.stop();
      await display?.stop();
      await dirs?.cleanup();
      await receiver?.stop();
    });

    test("finds the receiver, connects it, turns it on and off and switches its sound mode", async () => {
      await card().getByRole("button", { name: /Find Receiver/ }).click();
      const row = card().getByRole("listitem").filter({ hasText: "Living Room" });
      await row.waitFor({ timeout: 60000 });
      assert.equal(await row.textContent(), "Living RoomSTR-T1 · 10.77.0.2 Connect");
      await shot("receiver-found");

      await row.getByRole("button", { name: /Connect/ }).click();
      await card().getByRole("button", { name: /Turn On/ }).waitFor();
      assert.equal(await line().textContent(), "STR-T1 · 10.77.0.2 · Standby");
      const saved = await call(main, "receiver_status");
      assert.deepEqual(saved.value.receiver, { name: "Living Room", model: "STR-T1", baseUrl: "http://10.77.0.2:10000/sony" });
      await shot("receiver-standby");

      await card().getByRole("button", { name: /Turn On/ }).click();
      // The card reads the status again 2.5 s after switching on.
      await waitFor("the receiver on", async () => (await line().textContent()) === "STR-T1 · 10.77.0.2 · On");
      assert.equal(receiver.state.power, "active");

      await card().getByRole("button", { name: "Neural:X", exact: true }).click();
      await waitFor("Neural:X chosen", async () =>
        (await card().getByRole("button", { name: "Neural:X", exact: true }).getAttribute("aria-pressed")) === "true");
      assert.equal(receiver.state.field, "neuralX");
      assert.match(await card().textContent(), /Sound mode: Neural:X · Your receiver is doing the surround \(Neural:X\)/);

      await card().getByRole("button", { name: /^Receiver Dolby Surround/ }).click();
      await waitFor("Dolby Surround chosen", async () =>
        (await card().getByRole("button", { name: /^Receiver Dolby Surround/ }).getAttribute("aria-pressed")) === "true");
      assert.equal(receiver.state.field, "dolbySurround");
      assert.equal(await card().getByRole("button", { name: "Hall A" }).isDisabled(), true);
      await shot("receiver-on");

      // Off through the command, then the card's own refresh shows it.
      const off = await call(main, "receiver_power", { on: false });
      assert.deepEqual(off, { ok: true, value: null });
      await card().getByRole("button", { name: "Refresh" }).click();
      await waitFor("the receiver off", async () => (await line().textContent()) === "STR-T1 · 10.77.0.2 · Standby");
      assert.equal(receiver.state.power, "off");
      assert.deepEqual(
        receiver.state.calls.filter((c) => c.method === "setPowerStatus").map((c) => [c.path, c.params]),
        [
          ["/sony/system", [{ status: "active" }]],
          ["/sony/system", [{ status: "off" }]],
        ],
      );

      await card().getByRole("button", { name: /Forget/ }).click();
      await card().getByRole("button", { name: /Find Receiver/ }).waitFor();
      await writeFile(process.env.ZUNAVO_RECEIVER_E2E_DONE, "finished");
    });
  });
}
