// Runs before the page draws anything. index.html's frame of the library (sidebar, search field,
// player bar) is drawn only when the last run had a music folder; a first start shows the plain
// background until the welcome screen fills the window. The page keeps the key up to date
// (src/shell/framePlaceholder.ts); the page's policy refuses inline scripts, hence this file.
try {
  if (localStorage.getItem("zunavo.libraryFrame") !== "1") document.documentElement.classList.add("plain-frame");
} catch {
  document.documentElement.classList.add("plain-frame");
}
