import { defineConfig, mergeConfig } from "vitest/config";
import viteConfig from "./vite.config";

// Tests wait on conditions and fake clocks, never on the wall clock; the generous limits below
// only stop a test that hangs, so a busy machine that runs them slowly still passes.
const HANG_LIMIT_MS = 60_000;

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      environment: "jsdom",
      // Worker threads start each file's environment sooner than child processes: a sixth less
      // time for the whole run on two cores.
      pool: "threads",
      include: ["src/**/*.test.{ts,tsx}"],
      setupFiles: ["src/test/setup.ts"],
      // Hooks run in the order they were declared, so the shared one (src/test/setup.ts) takes
      // the page away before a file's own resets its stores: a store reset under a mounted page
      // would redraw it outside act().
      sequence: { hooks: "list" },
      restoreMocks: true,
      testTimeout: HANG_LIMIT_MS,
      hookTimeout: HANG_LIMIT_MS,
      teardownTimeout: HANG_LIMIT_MS,
    },
  }),
);
