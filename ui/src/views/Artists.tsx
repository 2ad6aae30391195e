// The artists and music directors pages: a grid of all of them, and one with albums and songs.
import { memo } from "react";
import { Mic2, Piano, Play, Shuffle } from "lucide-react";
import { api } from "../api";
import { useUiStore, type Route } from "../stores/uiStore";
import { usePlayerStore } from "../player/playerStore";
import { Button, EmptyState, PageHeader, Section } from "../ui";
import { Artwork } from "../ui/Artwork";
import { WindowedGrid } from "../ui/WindowedGrid";
import { pluralize } from "../ui/format";
import { SongArrayList } from "../library/SongList";
import { useViewData } from "../library/data";
import { NotLoaded } from "../library/NotLoaded";
import { AlbumGrid, GonePage } from "./Albums";
import type { ArtistSummary } from "../types";

export type ArtistKind = "artists" | "composers";

/** "12 songs", or "12 songs · 3 albums" when there is more than one album. */
export function artistCounts(a: Pick<ArtistSummary, "songCount" | "albumCount">): string {
  const songs = pluralize(a.songCount, "song");
  return a.albumCount > 1 ? `${songs} · ${pluralize(a.albumCount, "album")}` : songs;
}

const artistKey = (a: ArtistSummary) => a.id;
/** The round picture, then the name (20 px line) and the counts (16 px line), 12 px below. */
const artistTileHeight = (width: number) => width + 48;

const ArtistTile = memo(function ArtistTile({ artist, kind }: { artist: ArtistSummary; kind: ArtistKind }) {
  const go = useUiStore((s) => s.go);
  return (
    <button
      type="button"
      className="group block w-full text-center min-w-0"
      onClick={() => go({ name: kind === "composers" ? "composer" : "artist", id: artist.id })}
    >
      <Artwork
        key={artist.artworkPath ?? ""}
        path={artist.artworkPath}
        seed={artist.id}
        name={artist.name}
        className="w-full aspect-square rounded-full shadow-xl transition-transform group-hover:scale-[1.03]"
      />
      <div className="mt-3 text-sm font-medium text-cream truncate">{artist.name}</div>
      <div className="text-xs text-muted truncate">{artistCounts(artist)}</div>
    </button>
  );
});

export function ArtistsView({ kind = "artists" }: { kind?: ArtistKind; route?: Route }) {
  const composers = kind === "composers";
  const fallback = useUiStore((s) => s.settings?.composerFallback ?? null);
  const loaded = useViewData(() => (composers ? api.composers() : api.artists()), [kind, fallback], { keep: kind });
  const { data } = loaded;
  const noun = composers ? "music director" : "artist";
  return (
    <div>
      <PageHeader
        eyebrow="Library"
        title={composers ? "Music Directors" : "Artists"}
        meta={data ? pluralize(data.length, noun) : " "}
      />
      {loaded.failure !== null ? (
        <NotLoaded {...loaded} />
      ) : data && data.length === 0 ? (
        composers ? (
          <EmptyState icon={<Piano size={48} />} title="No music directors yet">
            They come from the composer tag in your files, or the album artist when that's missing (see Settings).
          </EmptyState>
        ) : (
          <EmptyState icon={<Mic2 size={48} />} title="No artists yet" />
        )
      ) : (
        <div className="px-8 pb-10">
          <WindowedGrid
            items={data ?? []}
            minColumn={140}
            gapX={20}
            gapY={28}
            estimateHeight={artistTileHeight}
            itemKey={artistKey}
            renderItem={(a) => <ArtistTile artist={a} kind={kind} />}
          />
        </div>
      )}
    </div>
  );
}

export function ArtistView({ route, kind = "artists" }: { route: Route; kind?: ArtistKind }) {
  const id = route.id ?? 0;
  const composers = kind === "composers";
  const loaded = useViewData(() => (composers ? api.composer(id) : api.artist(id)), [id, kind], {
    gone: composers ? "Music director not found" : "Artist not found",
  });
  const { data, missing } = loaded;
  if (missing) return <GonePage icon={composers ? <Piano size={48} /> : <Mic2 size={48} />} title={missing} />;
  if (!data) return <NotLoaded {...loaded} />;
  const { artist, albums, songs } = data;
  const player = () => usePlayerStore.getState();
  return (
    <div>
      <PageHeader
        eyebrow={composers ? "Music director" : "Artist"}
        title={artist.name}
        meta={`${pluralize(artist.songCount, "song")} · ${pluralize(albums.length, "album")}`}
        art={<Artwork path={artist.artworkPath} seed={artist.id} name={artist.name} className="w-40 h-40 rounded-full shadow-2xl shrink-0" />}
        actions={
          <>
            <Button variant="primary" onClick={() => void player().playSongs(songs, 0)}>
              <Play size={16} className="fill-current" /> Play
            </Button>
            <Button onClick={() => void player().playSongs(songs, undefined, { shuffle: true })}>
              <Shuffle size={16} /> Shuffle
            </Button>
          </>
        }
      />
      {albums.length > 0 && (
        <Section title="Albums">
          <AlbumGrid albums={albums} mode="covers" />
        </Section>
      )}
      <h2 className="font-display font-semibold text-lg px-8">Songs</h2>
      <SongArrayList songs={songs} />
    </div>
  );
}

export const ComposersView = () => <ArtistsView kind="composers" />;
export const ComposerView = ({ route }: { route: Route }) => <ArtistView route={route} kind="composers" />;
