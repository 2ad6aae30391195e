// The Songs, Queue and Search pages: one song list each.
import { startTransition, useCallback, useEffect, useRef, useState } from "react";
import { CassetteTape, ListMinus, ListMusic, ListOrdered, Loader2, Music, Play, Search, Shuffle, Sparkles } from "lucide-react";
import { api } from "../api";
import { showError, useUiStore } from "../stores/uiStore";
import { usePlayerStore } from "../player/playerStore";
import { Button, EmptyState, PageHeader, Section, Select } from "../ui";
import { Artwork } from "../ui/Artwork";
import { pluralize } from "../ui/format";
import { initialRows, SongArrayList, SongList } from "../library/SongList";
import { shareUnchanged, useStoredState, useViewData } from "../library/data";
import { NotLoaded } from "../library/NotLoaded";
import type { Song } from "../types";
import { removeFromQueueItems } from "../songs/songMenu";
import { AlbumGrid } from "./Albums";
import { listedPlace, useFreshSongs, useListedPlaces } from "./goneSongs";
import { descendingSort, pagesForRange, PAGE_SIZE, SONG_SORTS } from "./songPages";

interface CachedPage {
  generation: number;
  rows: Song[];
}

export function SongsView() {
  const [sort, setSort] = useStoredState("zuna.songSort", "title");
  const desc = descendingSort(sort);
  const version = useUiStore((s) => s.libraryVersion);
  // The count decides the list's length; it does not depend on the order.
  const counted = useViewData(() => api.songsCount(), null);
  const count = counted.data ?? null;
  const [, redraw] = useState(0);
  const cache = useRef(new Map<number, CachedPage>());
  const inFlight = useRef(new Map<number, number>());
  const generation = useRef(0);
  const lastKey = useRef<string | null>(null);
  const lastSort = useRef<string | null>(null);

  const viewKey = `${sort}|${version}`;
  if (viewKey !== lastKey.current) {
    if (sort !== lastSort.current) cache.current = new Map();
    generation.current += 1;
    lastKey.current = viewKey;
    lastSort.current = sort;
  }

  const onVisibleRange = useCallback(
    (start: number, end: number) => {
      const gen = generation.current;
      for (const p of pagesForRange(start, end)) {
        if (cache.current.get(p)?.generation === gen || inFlight.current.get(p) === gen) continue;
        inFlight.current.set(p, gen);
        api
          .songs(sort, desc, p * PAGE_SIZE, PAGE_SIZE)
          .then((rows) => {
            if (generation.current !== gen) return;
            // A page asked again after a library change keeps its unchanged songs, whose rows then do not draw again.
            const fresh = !cache.current.has(p);
            cache.current.set(p, { generation: gen, rows: shareUnchanged(cache.current.get(p)?.rows, rows) });
            // A page's first rows draw in short slices; a page asked again draws its few changes at once.
            if (fresh) startTransition(() => redraw((n) => n + 1));
            else redraw((n) => n + 1);
          })
          .catch(() => undefined)
          .finally(() => {
            if (inFlight.current.get(p) === gen) inFlight.current.delete(p);
          });
      }
    },
    // The view key and the count are part of the identity so the list reports its range again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [sort, desc, viewKey, count],
  );

  useEffect(() => {
    // A page that opens shows its first rows: they are asked for beside the count, not after it.
    if (count === null) onVisibleRange(0, initialRows());
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [viewKey]);

  const getSong = (i: number) => cache.current.get(Math.floor(i / PAGE_SIZE))?.rows[i % PAGE_SIZE];
  const playFrom = useCallback(
    (start: number | undefined, shuffle: boolean) =>
      api.songIds(sort, desc).then(
        (ids) => usePlayerStore.getState().playIds(ids, start, { shuffle }),
        showError,
      ),
    [sort, desc],
  );
  // Stable while the order stays, so rows that did not change do not draw again.
  const playRow = useCallback((i: number) => void playFrom(i, false), [playFrom]);
  const none = count === null || count === 0;

  return (
    <div>
      <PageHeader
        eyebrow="Library"
        title="Songs"
        meta={count === null ? " " : pluralize(count, "song")}
        actions={
          <>
            <Button variant="primary" disabled={none} onClick={() => void playFrom(0, false)}>
              <Play size={16} className="fill-current" /> Play
            </Button>
            <Button variant="outline" disabled={none} onClick={() => void playFrom(undefined, true)}>
              <Shuffle size={16} /> Shuffle
            </Button>
            <Select label="Sort songs" value={sort} onChange={setSort} options={SONG_SORTS} />
          </>
        }
      />
      {count === 0 ? (
        <EmptyState icon={<Music size={48} />} title="No songs yet" />
      ) : count === null ? (
        <NotLoaded {...counted} />
      ) : (
        <SongList
          count={count}
          getSong={getSong}
          onPlay={playRow}
          onVisibleRange={onVisibleRange}
          showRating
        />
      )}
    </div>
  );
}

/** "Song 3 of 12 songs · 9 songs up next". */
export function queueMeta(index: number, length: number): string {
  return `Song ${index + 1} of ${pluralize(length, "song")} · ${pluralize(Math.max(0, length - index - 1), "song")} up next`;
}

export function QueueView() {
  const queue = usePlayerStore((s) => s.queue);
  const index = usePlayerStore((s) => s.index);
  const songs = usePlayerStore((s) => s.songs);
  // The rows are the queue's places whose songs the library still has (the current one always),
  // as Up Next and the queue panel list them; row k stands for queue place listed[k].
  const listed = useListedPlaces(queue, index);
  const at = listedPlace(listed, index);
  const [range, setRange] = useState<{ start: number; end: number }>({ start: 0, end: 0 });
  const onVisibleRange = useCallback(
    (start: number, end: number) => setRange((r) => (r.start === start && r.end === end ? r : { start, end })),
    [],
  );
  // The rendered rows' records, read again once after every library change: a song deleted
  // since it was queued is then known to be gone and leaves the list.
  useFreshSongs(listed.slice(range.start, range.end).map((i) => queue[i]));

  const getSong = useCallback((k: number) => songs.get(queue[listed[k]]), [songs, queue, listed]);
  const play = useCallback((k: number) => usePlayerStore.getState().jump(listed[k]), [listed]);
  const rowKey = useCallback((k: number) => usePlayerStore.getState().entryKey(listed[k]), [listed]);
  const extraMenu = useCallback((_song: Song, k: number) => removeFromQueueItems(listed[k]), [listed]);

  if (queue.length === 0) {
    return (
      <div>
        <PageHeader title="Queue" />
        <EmptyState icon={<ListOrdered size={48} />} title="The queue is empty">
          Play an album, playlist or song and it will line up here.
        </EmptyState>
      </div>
    );
  }
  return (
    <div>
      <PageHeader
        eyebrow="Playing"
        title="Queue"
        meta={queueMeta(at, listed.length)}
        actions={
          <Button
            variant="ghost"
            disabled={at >= listed.length - 1}
            onClick={() => usePlayerStore.getState().clearUpcoming()}
          >
            <ListMinus size={16} /> Clear Up Next
          </Button>
        }
      />
      <SongList
        count={listed.length}
        getSong={getSong}
        onPlay={play}
        onVisibleRange={onVisibleRange}
        extraMenu={extraMenu}
        rowKey={rowKey}
      />
    </div>
  );
}

export const playlistIcon = (kind: string, size: number, className?: string) =>
  kind === "smart" ? (
    <Sparkles size={size} className={className} />
  ) : kind === "mixtape" ? (
    <CassetteTape size={size} className={className} />
  ) : (
    <ListMusic size={size} className={className} />
  );

/**
 * In place of the results while a query's first answer is on its way, which takes a moment in a
 * large library. It fades in only after a short while, so a quick answer replaces it unseen.
 */
function Searching({ query }: { query: string }) {
  return (
    <div role="status" className="after-a-moment flex items-center justify-center gap-3 py-24 text-muted">
      <Loader2 size={20} className="motion-safe:animate-spin" aria-hidden />
      Searching for “{query}”…
    </div>
  );
}

export function SearchView() {
  const query = useUiStore((s) => s.query);
  const go = useUiStore((s) => s.go);
  const loaded = useViewData(() => api.search(query), query);
  const { data } = loaded;
  if (!data) return loaded.failure === null ? <Searching query={query} /> : <NotLoaded {...loaded} />;
  const { albums, songs, artists, playlists } = data;
  if (albums.length + songs.length + artists.length + playlists.length === 0) {
    return (
      <EmptyState icon={<Search size={48} />} title={`No results for “${query}”`}>
        Try a song title, album, artist or genre.
      </EmptyState>
    );
  }
  return (
    <div className="pt-4 pb-6">
      {albums.length > 0 && (
        <Section title="Albums">
          <AlbumGrid albums={albums.slice(0, 12)} mode="covers" />
        </Section>
      )}
      {songs.length > 0 && (
        <>
          <h2 className="font-display font-semibold text-lg mx-8 mb-1">Songs</h2>
          <SongArrayList songs={songs} />
        </>
      )}
      {artists.length > 0 && (
        <Section title="Artists">
          <div className="flex flex-wrap gap-3">
            {artists.map((a) => (
              <button
                key={a.id}
                type="button"
                onClick={() => go({ name: "artist", id: a.id })}
                className="flex items-center gap-3 rounded-full bg-raised/60 hover:bg-raised pl-1.5 pr-5 py-1.5 text-left"
              >
                <Artwork path={a.artworkPath} seed={a.id} name={a.name} className="w-10 h-10 rounded-full" />
                <span>
                  <span className="block text-sm font-medium text-cream">{a.name}</span>
                  <span className="block text-xs text-muted">{pluralize(a.songCount, "song")}</span>
                </span>
              </button>
            ))}
          </div>
        </Section>
      )}
      {playlists.length > 0 && (
        <Section title="Playlists">
          <div className="flex flex-wrap gap-3">
            {playlists.map((p) => (
              <button
                key={p.id}
                type="button"
                onClick={() => go({ name: "playlist", id: p.id })}
                className="flex items-center gap-3 rounded-xl bg-raised/60 hover:bg-raised px-4 py-2.5 text-left"
              >
                {playlistIcon(p.kind, 20, "text-amber")}
                <span>
                  <span className="block text-sm font-medium text-cream">{p.name}</span>
                  <span className="block text-xs text-muted">{pluralize(p.songCount, "song")}</span>
                </span>
              </button>
            ))}
          </div>
        </Section>
      )}
    </div>
  );
}
