// Runs before the page draws anything. index.html's frame of the library (sidebar, search field,
// player bar) is drawn only when the last run had a music folder; a first start shows the plain
// background until the welcome screen fills the window. The page keeps the key up to date
// (src/shell/framePlaceholder.ts); the page's policy refuses inline scripts, hence this file.
try {
  if (localStorage.getItem("zunavo.libraryFrame") !== "1") document.documentElement.classList.add("plain-frame");
} catch {
  document.documentElement.classList.add("plain-frame");
}

// The main window's root view is fetched and compiled beside the entry script, before the page
// imports it (the meta tag names its files). The mini player's window never shows it: fetched
// there, it would only cost that window's process its compiling and keeping.
if (location.hash !== "#mini") {
  const view = document.querySelector('meta[name="zunavo-root-view"]');
  for (const href of (view?.getAttribute("content") ?? "").split(" ")) {
    if (!href) continue;
    const link = document.createElement("link");
    link.rel = "modulepreload";
    link.crossOrigin = "";
    link.href = href;
    document.head.appendChild(link);
  }
}
