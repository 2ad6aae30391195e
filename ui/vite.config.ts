import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";

/**
 * The main window's root view is a chunk of its own, imported only once the channel to the
 * desktop program is connected (some of its modules read the platform as they load). Its files
 * are asked for beside the entry script instead of after the connection: modulepreload links
 * fetch and compile them at once, and they run only when imported. The mini player's window
 * loads the same page and never runs that view, so the links are not in the page itself: it
 * names the files in a meta tag at the top of its head, and frame.js adds the links for any
 * window but the mini player's.
 */
function preloadRootView(entry: string): Plugin {
  return {
    name: "zunavo-preload-root-view",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html, ctx) {
        const bundle = ctx.bundle;
        if (!bundle) return;
        const root = Object.values(bundle).find((c) => c.type === "chunk" && c.facadeModuleId?.endsWith(entry));
        if (!root || root.type !== "chunk") return;
        const files = [root.fileName, ...root.imports].filter((file) => {
          const chunk = bundle[file];
          return chunk?.type === "chunk" && !chunk.isEntry;
        });
        return [
          {
            tag: "meta",
            attrs: { name: "zunavo-root-view", content: files.map((file) => `/${file}`).join(" ") },
            injectTo: "head-prepend" as const,
          },
        ];
      },
    },
  };
}

/**
 * Vite's logger without its word on the channel script: the desktop program serves Qt's own
 * qwebchannel.js beside the page, so that the index page's classic script tag for it is left
 * unbundled is as intended. Every other warning still shows, at the log level asked for.
 */
function quietOnChannelScript(): Plugin {
  return {
    name: "zunavo-quiet-on-channel-script",
    configResolved(config) {
      const warn = config.logger.warn;
      config.logger.warn = (message, options) => {
        if (message.startsWith('<script src="/qwebchannel.js">')) return;
        warn(message, options);
      };
    },
  };
}

// The page runs in Qt WebEngine 6.4, which is Chromium 102.
export default defineConfig({
  plugins: [react(), preloadRootView("/src/shell/App.tsx"), quietOnChannelScript()],
  base: "/",
  build: {
    target: "chrome102",
    cssTarget: "chrome102",
    outDir: "dist",
    emptyOutDir: true,
  },
  server: { port: 1420, strictPort: true },
});
