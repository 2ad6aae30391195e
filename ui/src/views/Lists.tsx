// The favourites and recently played pages.
import type { ReactNode } from "react";
import { Heart, History, Play, Shuffle } from "lucide-react";
import { api } from "../api";
import { useUiStore } from "../stores/uiStore";
import { usePlayerStore } from "../player/playerStore";
import { Button, EmptyState, PageHeader } from "../ui";
import { pluralize } from "../ui/format";
import { SongArrayList } from "../library/SongList";
import { useViewData } from "../library/data";
import { NotLoaded } from "../library/NotLoaded";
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

/** A library page of one song list: header with play actions, the list, or a note when empty. */
function SongListPage(props: { title: string; songs: Song[]; emptyIcon: ReactNode; emptyTitle: string; emptyText: string }) {
  const { title, songs } = props;
  return (
    <div>
      <PageHeader
        eyebrow="Library"
        title={title}
        meta={pluralize(songs.length, "song")}
        actions={<SongListActions songs={songs} name={title} />}
      />
      {songs.length > 0 ? (
        <SongArrayList songs={songs} />
      ) : (
        <EmptyState icon={props.emptyIcon} title={props.emptyTitle}>
          {props.emptyText}
        </EmptyState>
      )}
    </div>
  );
}

export function FavoritesView() {
  const favs = useUiStore((s) => s.favs);
  const loaded = useViewData(() => api.favorites(), favs);
  const { data } = loaded;
  if (!data) return <NotLoaded {...loaded} />;
  return (
    <SongListPage
      title="Favourites"
      songs={data}
      emptyIcon={<Heart size={48} />}
      emptyTitle="No favourites yet"
      emptyText="Tap the heart on any song to keep it here."
    />
  );
}

export function RecentView() {
  const currentId = usePlayerStore((s) => s.current?.id ?? null);
  const loaded = useViewData(() => api.recent(200), currentId);
  const { data } = loaded;
  if (!data) return <NotLoaded {...loaded} />;
  return (
    <SongListPage
      title="Recently Played"
      songs={data}
      emptyIcon={<History size={48} />}
      emptyTitle="Nothing played yet"
      emptyText="Songs you listen to will show up here."
    />
  );
}
