// Renders the cassette logo (ui/public/cassette.svg) into the program's PNG icons with the
// system's Chromium through playwright-core (tests/e2e/node_modules).
//
//   node icons/make-icons.mjs        (after `npm ci` in tests/e2e)
import { readFile, writeFile } from "node:fs/promises";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "..");
const require = createRequire(path.join(root, "tests/e2e/package.json"));
const { chromium } = require("playwright-core");

// Window icons in the usual sizes; the tray uses its own 32 px file.
const OUTPUTS = [
  ...[16, 24, 32, 48, 64, 128, 256].map((size) => ({ size, file: `${size}x${size}.png` })),
  { size: 256, file: "128x128@2x.png" },
  { size: 32, file: "tray.png" },
];

const svg = await readFile(path.join(root, "ui/public/cassette.svg"), "utf8");
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  args: ["--no-sandbox"],
});
try {
  const page = await browser.newPage({ deviceScaleFactor: 1 });
  for (const { size, file } of OUTPUTS) {
    await page.setViewportSize({ width: size, height: size });
    const dataUrl = `data:image/svg+xml;base64,${Buffer.from(svg).toString("base64")}`;
    await page.setContent(
      `<html><body style="margin:0;background:transparent">` +
        `<img src="${dataUrl}" width="${size}" height="${size}" style="display:block"></body></html>`,
    );
    await page.waitForFunction(() => document.images[0]?.complete);
    const png = await page.screenshot({ omitBackground: true, type: "png" });
    await writeFile(path.join(here, file), png);
    console.log(`icons/${file}`);
  }
} finally {
  await browser.close();
}
