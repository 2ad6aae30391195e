// The favourites and recently played pages.
import { Heart, History, Play, Shuffle } from "lucide-react";
import { api } from "../api";
import { useUiStore } from "../stores/uiStore";
import { usePlayerStore } from "../player/playerStore";
import { Button, EmptyState, PageHeader } from "../ui";
import { pluralize } from "../ui/format";
import { SongArrayList } from "../library/SongList";
import { useLibraryData } from "../library/data";
import { SongFileButtons } from "../songs/SongFileButtons";
import type { Song } from "../types";

export function SongListActions({ songs, name }: { songs: Song[]; name: string }) {
  const empty = songs.length === 0;
  const player = () => usePlayerStore.getState();
  return (
    <>
      <Button variant="primary" disabled={empty} onClick={() => void player().playSongs(songs, 0)}>
        <Play size={16} className="fill-current" /> Play
      </Button>
      <Button disabled={empty} onClick={() => void player().playSongs(songs, undefined, { shuffle: true })}>
        <Shuffle size={16} /> Shuffle
      </Button>
      <SongFileButtons songs={songs} name={name} />
    </>
  );
}

export function FavoritesView() {
  const favs = useUiStore((s) => s.favs);
  const { data } = useLibraryData(() => api.favorites(), favs);
  if (!data) return null;
  return (
    <div>
      <PageHeader
        eyebrow="Library"
        title="Favourites"
        meta={pluralize(data.length, "song")}
        actions={<SongListActions songs={data} name="Favourites" />}
      />
      {data.length > 0 ? (
        <SongArrayList songs={data} />
      ) : (
        <EmptyState icon={<Heart size={48} />} title="No favourites yet">
          Tap the heart on any song to keep it here.
        </EmptyState>
      )}
    </div>
  );
}

export function RecentView() {
  const currentId = usePlayerStore((s) => s.current?.id ?? null);
  const { data } = useLibraryData(() => api.recent(200), currentId);
  if (!data) return null;
  return (
    <div>
      <PageHeader
        eyebrow="Library"
        title="Recently Played"
        meta={pluralize(data.length, "song")}
        actions={<SongListActions songs={data} name="Recently Played" />}
      />
      {data.length > 0 ? (
        <SongArrayList songs={data} />
      ) : (
        <EmptyState icon={<History size={48} />} title="Nothing played yet">
          Songs you listen to will show up here.
        </EmptyState>
      )}
    </div>
  );
}
