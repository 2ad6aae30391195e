// A page of the shared pieces and the cassette drawing, for tests only: the browser tests open
// it as gallery.html, and the end-to-end run injects it into the program's own web view to check
// the drawing there. It is not part of the program's page.
import { useEffect, useState } from "react";
import { Heart, ListPlus, Trash2 } from "lucide-react";
import { useUiStore, type MenuItem } from "../stores/uiStore";
import { MenuHost } from "../shell/MenuHost";
import { DialogHost } from "../shell/DialogHost";
import { Toasts } from "../shell/Toasts";
import { Cassette } from "../cassette/Cassette";
import { Artwork, Button, EmptyState, IconButton, PageHeader, Section, Select, Slider } from "../ui";
import { formatMinutes, formatTime, pluralize } from "../ui/format";

const playlistItems = (n: number): MenuItem[] =>
  Array.from({ length: n }, (_, i) => ({ label: `Playlist ${i + 1}`, onSelect: () => useUiStore.getState().toast(`Playlist ${i + 1}`) }));

const demoMenu: MenuItem[] = [
  { label: "Play Next", icon: <ListPlus size={16} />, onSelect: () => useUiStore.getState().toast("Play Next") },
  { label: "Add to Playlist", submenu: playlistItems(6) },
  { separator: true },
  { label: "Disabled item", disabled: true },
  { label: "Remove", icon: <Trash2 size={16} />, danger: true, onSelect: () => useUiStore.getState().toast("Removed", "error") },
];

export function Gallery() {
  const [progress, setProgress] = useState(0.2);
  const [spinning, setSpinning] = useState(true);
  const [sort, setSort] = useState("name");
  useEffect(() => {
    const timer = setInterval(() => setProgress((p) => (p >= 1 ? 0 : Math.round((p + 0.1) * 10) / 10)), 1000);
    return () => clearInterval(timer);
  }, []);

  return (
    <div
      className="h-full overflow-y-auto"
      onContextMenu={(e) => useUiStore.getState().openMenu(e.clientX, e.clientY, demoMenu)}
    >
      <PageHeader
        eyebrow="Gallery"
        title="Cassettes and pieces"
        meta={`${pluralize(12345, "song")} · ${formatMinutes(5400)} · ${formatTime(3725)}`}
        actions={
          <>
            <Button variant="primary">Primary</Button>
            <Button>Outline</Button>
            <Button variant="ghost">Ghost</Button>
            <Button variant="danger">Danger</Button>
            <Button disabled>Disabled</Button>
            <Button className="h-7 px-2 text-xs">Small</Button>
            <Button className="h-11 px-6 text-base">Large</Button>
            <IconButton label="Favourite" active>
              <Heart size={18} />
            </IconButton>
            <Select
              label="Sort"
              value={sort}
              onChange={setSort}
              options={[
                { value: "name", label: "Name" },
                { value: "year", label: "Year" },
              ]}
            />
          </>
        }
      />
      <Section
        title="Cassette"
        action={
          <Button variant="ghost" onClick={() => setSpinning((s) => !s)}>
            {spinning ? "Stop reels" : "Start reels"}
          </Button>
        }
      >
        <div className="flex flex-wrap gap-8">
          <div data-testid="side-a" className="cassette-flip">
            <Cassette
              title="Roja — Original Motion Picture Soundtrack"
              subtitle="A. R. Rahman · 1992 · Side A of a long subtitle that is cut"
              side="A"
              seed={3}
              spinning={spinning}
              progress={progress}
              className="w-[400px]"
            />
          </div>
          <div data-testid="side-b" className="cassette-flip">
            <Cassette
              title="Drive Mix"
              subtitle="For the long road"
              side="B"
              color="#4fa3a5"
              tape="C-90"
              spinning={spinning}
              progress={1 - progress}
              className="w-[400px]"
            />
          </div>
        </div>
      </Section>
      <Section title="Artwork and slider">
        <div className="flex items-center gap-6">
          <Artwork seed={2} name="  ilaiyaraaja" className="w-24 h-24 rounded-lg" />
          <Artwork seed={5} name="" className="w-24 h-24 rounded-lg" />
          <Slider label="Position" value={progress * 100} max={100} className="w-64" />
        </div>
      </Section>
      <Section title="Menus, dialogs and notices">
        <div className="flex flex-wrap gap-2">
          <Button
            onClick={() =>
              useUiStore.getState().openDialog({
                kind: "prompt",
                title: "New Playlist",
                initial: "Road Trip",
                confirm: "Create",
                onSubmit: (name) => useUiStore.getState().toast(`Created ${name}`),
              })
            }
          >
            Open prompt
          </Button>
          <Button
            onClick={() =>
              useUiStore.getState().openDialog({
                kind: "confirm",
                title: "Delete Playlist",
                message: "Delete the playlist Gym?",
                confirm: "Delete",
                onConfirm: () => useUiStore.getState().toast("Deleted"),
              })
            }
          >
            Open confirm
          </Button>
          <Button onClick={() => useUiStore.getState().toast("Saved your cleanup words")}>Info notice</Button>
          <Button onClick={() => useUiStore.getState().toast("Command playlists not found", "error")}>Error notice</Button>
        </div>
      </Section>
      <EmptyState title="Nothing here yet">Empty states look like this.</EmptyState>
      <MenuHost />
      <DialogHost />
      <Toasts />
    </div>
  );
}
