// The page of one playlist: a normal playlist in its own order, which the user can rearrange and
// trim, or a smart playlist's matching songs, whose rules can be edited.
import { useCallback } from "react";
import { ListMinus, ListMusic, Pencil, Sparkles, Trash2, Wand2 } from "lucide-react";
import { api } from "../api";
import { showError, useUiStore, type MenuItem, type Route } from "../stores/uiStore";
import { Button, EmptyState, PageHeader } from "../ui";
import { formatMinutes, pluralize, seedColor } from "../ui/format";
import { SongArrayList } from "../library/SongList";
import { useLibraryData } from "../library/data";
import type { PlaylistPage, Song } from "../types";
import { SongListActions } from "./Lists";
import { MixtapeView } from "../mixtape/MixtapeView";
import { openDeletePlaylist, openRenamePlaylist } from "./playlistDialogs";

/** "{n songs} · {total}", or "Empty". */
export function playlistMeta(songs: readonly Song[]): string {
  if (songs.length === 0) return "Empty";
  const total = songs.reduce((sum, s) => sum + (s.duration ?? 0), 0);
  return `${pluralize(songs.length, "song")} · ${formatMinutes(total)}`;
}

export function PlaylistView({ route }: { route: Route }) {
  const id = route.id ?? 0;
  const { data, reload } = useLibraryData(() => api.playlist(id), id);
  if (!data || data.playlist.id !== id) return null;
  // A different mixtape starts a fresh page.
  if (data.playlist.kind === "mixtape") return <MixtapeView key={id} detail={data} />;
  return <PlaylistPageView page={data} reload={reload} />;
}

function PlaylistPageView({ page, reload }: { page: PlaylistPage; reload: () => void }) {
  const { playlist, songs, entryIds } = page;
  const isSmart = playlist.kind === "smart";
  const ui = () => useUiStore.getState();

  const rename = () => openRenamePlaylist(playlist, "Playlist");
  const remove = () => openDeletePlaylist(playlist, "Playlist");

  const onMove = useCallback(
    (from: number, to: number) => {
      api.movePlaylistEntry(playlist.id, from, to).then(reload, (err) => {
        showError(err);
        reload();
      });
    },
    [playlist.id, reload],
  );

  const extraMenu = useCallback(
    (_song: Song, index: number): MenuItem[] => [
      {
        label: "Remove from Playlist",
        icon: <ListMinus size={16} />,
        danger: true,
        onSelect: () => {
          const entry = entryIds[index];
          if (entry === undefined) return;
          api.removeFromPlaylist(playlist.id, [entry]).then(
            () => ui().bumpLibrary(),
            () => undefined, // the row stays as the core kept it
          );
        },
      },
    ],
    [playlist.id, entryIds],
  );

  const Icon = isSmart ? Sparkles : ListMusic;
  const art = (
    <div
      aria-hidden
      className="w-40 h-40 shrink-0 rounded-xl shadow-[0_20px_50px_rgba(0,0,0,0.55)] flex items-center justify-center"
      style={{ background: `linear-gradient(140deg, ${seedColor(playlist.id + 3)}, #231b16 115%)` }}
    >
      <Icon size={64} className="text-cream opacity-90" />
    </div>
  );

  return (
    <div>
      <PageHeader
        eyebrow={isSmart ? "Smart Playlist" : "Playlist"}
        title={playlist.name}
        meta={playlistMeta(songs)}
        art={art}
        actions={
          <>
            <SongListActions songs={songs} name={playlist.name} />
            {isSmart && (
              <Button variant="ghost" onClick={() => ui().openDialog({ kind: "smart", playlist })}>
                <Wand2 size={16} /> Edit Rules
              </Button>
            )}
            <Button variant="ghost" onClick={rename}>
              <Pencil size={16} /> Rename
            </Button>
            <Button variant="ghost" onClick={remove}>
              <Trash2 size={16} /> Delete
            </Button>
          </>
        }
      />
      {songs.length === 0 ? (
        isSmart ? (
          <EmptyState icon={<Sparkles size={48} />} title="No songs match yet">
            Songs that match the rules appear here automatically as your library grows.
          </EmptyState>
        ) : (
          <EmptyState icon={<ListMusic size={48} />} title="This playlist is empty">
            Drag songs onto this playlist in the sidebar, or use “Add to Playlist” from any song's menu.
          </EmptyState>
        )
      ) : isSmart ? (
        <SongArrayList songs={songs} />
      ) : (
        <SongArrayList songs={songs} onMove={onMove} extraMenu={extraMenu} />
      )}
    </div>
  );
}
