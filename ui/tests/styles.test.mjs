// The style sheet's build with the page's Tailwind configuration: the utilities' variable
// defaults stay on the elements that use them (not on every element, which would make each
// style recalculation dearer), and the build says nothing about it.
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";

const UI = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const require = createRequire(path.join(UI, "package.json"));
const postcss = require("postcss");
const tailwind = require("tailwindcss");

test("the utilities' defaults go only where they are used, and the build prints no warning", async () => {
  const { default: config } = await import(path.join(UI, "tailwind.config.js"));
  const warnings = [];
  const warn = console.warn;
  console.warn = (...args) => warnings.push(args.join(" "));
  let css;
  try {
    const content = [{ raw: '<div class="shadow-xl translate-y-1"></div>' }];
    css = (await postcss([tailwind({ ...config, content })]).process("@tailwind base;\n@tailwind utilities;", { from: undefined })).css;
  } finally {
    console.warn = warn;
  }
  assert.deepEqual(warnings.filter((w) => w.trim() !== ""), []);
  const holders = [];
  postcss.parse(css).walkRules((rule) => {
    if (rule.some((d) => d.prop === "--tw-translate-x")) holders.push(rule.selector.replace(/\s+/g, " "));
  });
  assert.deepEqual(holders, [".translate-y-1"]);
});
