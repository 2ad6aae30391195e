// Stand-ins for what the program reaches outside itself: web services and radio stations on
// loopback, and the desktop's opener (xdg-open).
import { chmod, mkdir, readFile, writeFile } from "node:fs/promises";
import http from "node:http";
import path from "node:path";
import { waitFor } from "./app.mjs";

/**
 * An HTTP server on loopback; `handle(req, res)` answers each request. `requests` lists every
 * request it has had as "METHOD /path"; `close()` also ends the connections still open.
 */
export async function serve(handle) {
  const requests = [];
  const sockets = new Set();
  const server = http.createServer((req, res) => {
    requests.push(`${req.method} ${req.url}`);
    handle(req, res);
  });
  server.on("connection", (socket) => {
    sockets.add(socket);
    socket.once("close", () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const port = server.address().port;
  return {
    server,
    port,
    url: `http://127.0.0.1:${port}`,
    requests,
    close: () => {
      for (const socket of sockets) socket.destroy();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

/** Answers a station's listener with `mp3` over and over until the listener goes away. */
export function streamForever(mp3, res) {
  res.writeHead(200, { "Content-Type": "audio/mpeg" });
  const pump = () => {
    while (!res.destroyed) {
      if (!res.write(mp3)) return res.once("drain", pump);
    }
  };
  pump();
}

/**
 * A stand-in for the desktop's default handler, first on the PATH given by `env`, that writes
 * down each address it is asked to open; `opened()` lists them, and `openedUpTo(address)` lists
 * them once `address` is among them (open a last address after the others: once it has been
 * opened, any earlier one would have been too).
 */
export async function fakeXdgOpen(dirs) {
  const bin = path.join(dirs.root, "bin");
  const log = path.join(dirs.root, "xdg-open.log");
  await mkdir(bin, { recursive: true });
  await writeFile(path.join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${log}'\n`);
  await chmod(path.join(bin, "xdg-open"), 0o755);
  await writeFile(log, "");
  const opened = async () => (await readFile(log, "utf8")).split("\n").filter(Boolean);
  return {
    env: { PATH: `${bin}:${process.env.PATH}` },
    opened,
    openedUpTo: (address) =>
      waitFor(`${address} to open`, async () => {
        const got = await opened();
        return got.includes(address) ? got : null;
      }),
  };
}
