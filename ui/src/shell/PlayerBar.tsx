// The strip along the bottom of the window. The player's controls fill it once the player bar
// is built; until then it keeps its place in the layout.
export function PlayerBar() {
  return (
    <footer className="h-[88px] shrink-0 border-t border-line bg-panel flex items-center px-5 text-sm text-dim">
      Nothing playing
    </footer>
  );
}
