// The test-only gallery page as one script, for injection into a page that is already open
// (the program's own web view serves only the program's page, which has no gallery).
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";

const UI = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const require = createRequire(path.join(UI, "package.json"));

/** The gallery's entry bundled as one script that draws the gallery into #root. */
export async function bundleGallery() {
  const esbuild = require("esbuild");
  const result = await esbuild.build({
    entryPoints: [path.join(UI, "src/gallery/main.tsx")],
    bundle: true,
    format: "iife",
    target: "chrome102",
    // The page's own style sheet is already there.
    loader: { ".css": "empty" },
    define: { "process.env.NODE_ENV": '"production"' },
    write: false,
  });
  return result.outputFiles[0].text;
}
