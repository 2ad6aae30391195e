// A small Chrome DevTools Protocol proxy between playwright-core and Qt WebEngine 6.4.
// Playwright's connectOverCDP sends Browser.setDownloadBehavior, which Qt 6.4 refuses; the
// proxy answers that one call itself and passes everything else through unchanged.
import http from "node:http";
import WebSocket, { WebSocketServer } from "ws";

const ANSWERED_HERE = new Set(["Browser.setDownloadBehavior"]);

export async function startCdpProxy(upstreamPort) {
  const upstream = `127.0.0.1:${upstreamPort}`;
  let ownAddress = "";

  const server = http.createServer(async (req, res) => {
    try {
      const answer = await fetch(`http://${upstream}${req.url}`, { signal: AbortSignal.timeout(10000) });
      let body = await answer.text();
      // Debugger URLs must point back at the proxy.
      body = body.replaceAll(`ws://${upstream}/`, `ws://${ownAddress}/`);
      res.writeHead(answer.status, { "content-type": "application/json" });
      res.end(body);
    } catch (err) {
      res.writeHead(502);
      res.end(String(err));
    }
  });

  const wss = new WebSocketServer({ server });
  wss.on("connection", (client, req) => {
    const target = new WebSocket(`ws://${upstream}${req.url}`, { perMessageDeflate: false });
    const queued = [];
    target.on("open", () => {
      for (const m of queued) target.send(m);
      queued.length = 0;
    });
    target.on("message", (data, isBinary) => {
      if (client.readyState === WebSocket.OPEN) client.send(data, { binary: isBinary });
    });
    client.on("message", (data, isBinary) => {
      const text = data.toString();
      let msg = null;
      try {
        msg = JSON.parse(text);
      } catch {
        // not a protocol message: pass it on
      }
      if (msg && ANSWERED_HERE.has(msg.method)) {
        const reply = { id: msg.id, result: {} };
        if (msg.sessionId) reply.sessionId = msg.sessionId;
        client.send(JSON.stringify(reply));
        return;
      }
      if (target.readyState === WebSocket.OPEN) target.send(data, { binary: isBinary });
      else queued.push(text);
    });
    const closeBoth = () => {
      if (client.readyState === WebSocket.OPEN) client.close();
      if (target.readyState === WebSocket.OPEN || target.readyState === WebSocket.CONNECTING)
        target.terminate();
    };
    client.on("close", closeBoth);
    target.on("close", closeBoth);
    client.on("error", closeBoth);
    target.on("error", closeBoth);
  });

  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  ownAddress = `127.0.0.1:${server.address().port}`;
  return {
    url: `http://${ownAddress}`,
    async close() {
      for (const c of wss.clients) c.terminate();
      await new Promise((resolve) => wss.close(resolve));
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
