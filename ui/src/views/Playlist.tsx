// The page of one playlist: a normal playlist in its own order, which the user can rearrange and
// trim, or a smart playlist's matching songs, whose rules can be edited.
import { useCallback, useRef, type MutableRefObject } from "react";
import { ListMinus, ListMusic, Pencil, Sparkles, Trash2, Wand2 } from "lucide-react";
import { api } from "../api";
import { showError, useUiStore, type MenuItem, type Route } from "../stores/uiStore";
import { usePlayerStore } from "../player/playerStore";
import { Button, EmptyState, PageHeader } from "../ui";
import { formatMinutes, pluralize, seedColor } from "../ui/format";
import { SongList } from "../library/SongList";
import { useViewData } from "../library/data";
import { NotLoaded } from "../library/NotLoaded";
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

/** A playlist's page as far as it is read: its songs may be the first of `total` while the rest is read. */
interface ShownPage {
  page: PlaylistPage;
  total: number;
}

export function PlaylistView({ route }: { route: Route }) {
  const id = route.id ?? 0;
  // The latest load's whole answer, for a play asked for while only the first songs are shown.
  const whole = useRef<Promise<PlaylistPage> | null>(null);
  const loaded = useViewData<ShownPage>((early) => {
    const answer = api.playlist(id, (head) => {
      // A big playlist's first screen of songs, drawn at once.
      if (head.value.playlist.kind !== "mixtape" && head.path.length === 1 && head.path[0] === "songs")
        early({ page: head.value, total: head.total });
    });
    whole.current = answer;
    return answer.then((page) => ({ page, total: page.songs.length }));
  }, id);
  const { data, reload } = loaded;
  if (!data || data.page.playlist.id !== id) return <NotLoaded {...loaded} />;
  // A different mixtape starts a fresh page.
  if (data.page.playlist.kind === "mixtape") return <MixtapeView key={id} detail={data.page} />;
  return <PlaylistPageView shown={data} whole={whole} reload={reload} />;
}

function PlaylistPageView({
  shown,
  whole,
  reload,
}: {
  shown: ShownPage;
  whole: MutableRefObject<Promise<PlaylistPage> | null>;
  reload: () => void;
}) {
  const { page, total } = shown;
  const { playlist, songs, entryIds } = page;
  const isSmart = playlist.kind === "smart";
  const complete = songs.length === total;
  const ui = () => useUiStore.getState();

  const rename = () => openRenamePlaylist(playlist, "Playlist");
  const remove = () => openDeletePlaylist(playlist, "Playlist");

  // The entries as they are now, for an action asked for on the list as it was.
  const latestEntries = useRef(entryIds);
  latestEntries.current = entryIds;

  // `from` is the row where the drag began, in the list as it was then: the entry dragged is
  // moved from wherever it stands now, and nothing moves when it is gone.
  const onMove = useCallback(
    (from: number, to: number) => {
      const at = latestEntries.current.indexOf(entryIds[from]);
      if (at < 0 || at === to) return;
      api.movePlaylistEntry(playlist.id, at, to).then(reload, (err) => {
        showError(err);
        reload();
      });
    },
    [playlist.id, entryIds, reload],
  );

  const entryKey = useCallback((i: number) => entryIds[i], [entryIds]);

  const extraMenu = useCallback(
    (_song: Song, index: number): MenuItem[] => {
      // The entry of the row the menu was opened on, whatever the list holds when it is chosen.
      const entry = entryIds[index];
      if (entry === undefined) return [];
      return [
        {
          label: "Remove from Playlist",
          icon: <ListMinus size={16} />,
          danger: true,
          onSelect: () =>
            void api.removeFromPlaylist(playlist.id, [entry]).then(
              () => ui().bumpLibrary(),
              () => undefined, // the row stays as the core kept it
            ),
        },
      ];
    },
    [playlist.id, entryIds],
  );

  // The whole list is the queue: a row played before the rest is read plays once it is.
  const onPlay = useCallback(
    (index: number) => {
      const play = (list: Song[], at: number) => void usePlayerStore.getState().playSongs(list, at);
      if (complete) {
        play(songs, index);
        return;
      }
      const picked = songs[index];
      whole.current?.then(
        (full) => {
          const at = picked ? full.songs.findIndex((s) => s.id === picked.id) : -1;
          play(full.songs, at >= 0 ? at : index);
        },
        () => undefined, // the load's failure is shown by the page's loader
      );
    },
    [complete, songs, whole],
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
        meta={complete ? playlistMeta(songs) : pluralize(total, "song")}
        art={art}
        actions={
          <>
            {/* Until the whole list is read there is nothing to play or copy. */}
            <SongListActions songs={complete ? songs : []} name={playlist.name} />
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
      {total === 0 ? (
        isSmart ? (
          <EmptyState icon={<Sparkles size={48} />} title="No songs match yet">
            Songs that match the rules appear here automatically as your library grows.
          </EmptyState>
        ) : (
          <EmptyState icon={<ListMusic size={48} />} title="This playlist is empty">
            Drag songs onto this playlist in the sidebar, or use “Add to Playlist” from any song's menu.
          </EmptyState>
        )
      ) : (
        // Rows not read yet are drawn as stand-ins; moving and removing wait for the whole list.
        <SongList
          count={total}
          getSong={(i) => songs[i]}
          onPlay={onPlay}
          onMove={isSmart || !complete ? undefined : onMove}
          extraMenu={isSmart || !complete ? undefined : extraMenu}
          rowKey={isSmart ? undefined : entryKey}
        />
      )}
    </div>
  );
}
