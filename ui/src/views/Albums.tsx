// The albums page, one album (as a cassette with two sides or as a track list) and the album grid.
import { memo, useLayoutEffect, type MouseEvent, type ReactNode } from "react";
import { CassetteTape, Disc3, Folder, Heart, LayoutGrid, List, MoreHorizontal, Play, Rows3, Shuffle } from "lucide-react";
import { api } from "../api";
import { showError, useUiStore } from "../stores/uiStore";
import { usePlayerStore } from "../player/playerStore";
import { Button, EmptyState, IconButton, PageHeader, Select } from "../ui";
import { Artwork } from "../ui/Artwork";
import { WindowedGrid } from "../ui/WindowedGrid";
import { formatMinutes, formatTime, joinClasses, pluralize } from "../ui/format";
import { progressStep, TurningCassette } from "../cassette/TurningCassette";
import { LIGHT_SHADOW, ShadowedCassette } from "../cassette/LayeredCassette";
import { onOwnControl, SongArrayList } from "../library/SongList";
import { PlayingBars } from "../library/PlayingBars";
import { sideProgressOf, useStoredState, useViewData } from "../library/data";
import { NotLoaded } from "../library/NotLoaded";
import {
  ALBUM_SORT_KEY, DEFAULT_ALBUM_SORT, albumsOfHead, firstAlbumsSoFar, takeFirstAlbums, type AlbumsSoFar,
} from "../library/firstView";
import { songMenu } from "../songs/songMenu";
import { MoreMenuButton, useMenuButton } from "../shell/menuButton";
import { pickLibraryFolders, toggleSongFavorite } from "../songs/actions";
import type { AlbumSummary, Song } from "../types";
import type { Route } from "../stores/uiStore";

export const ALBUM_SORTS = [
  { value: "name", label: "Name" },
  { value: "artist", label: "Artist" },
  { value: "year", label: "Year" },
  { value: "recent", label: "Recently added" },
];

/** Texts joined with " · ", absent parts left out. */
export function dotted(...parts: (string | number | null | undefined)[]): string {
  return parts.filter((p) => p !== null && p !== undefined && p !== "").join(" · ");
}

export async function playAlbum(id: number, shuffle = false): Promise<void> {
  try {
    const page = await api.album(id);
    await usePlayerStore.getState().playSongs(page.songs, shuffle ? undefined : 0, { shuffle });
  } catch (err) {
    showError(err);
  }
}

/** Whether this page has recorded when it first showed albums (for the launch benchmark). */
let albumsShownMarked = false;

export function AlbumsView() {
  const [sort, setSort] = useStoredState(ALBUM_SORT_KEY, DEFAULT_ALBUM_SORT);
  const [grid, setGrid] = useStoredState("zuna.albumGrid", "covers");
  const loaded = useViewData<AlbumsSoFar>(
    (early) => {
      // A long list's first albums are drawn at once, the rest joins them once read.
      const answer =
        takeFirstAlbums(sort, early) ??
        api.albums(sort, (head) => {
          const soFar = albumsOfHead(head);
          if (soFar) early(soFar);
        });
      return answer.then((albums) => ({ albums, total: albums.length }));
    },
    sort,
    { keep: "albums", initial: () => firstAlbumsSoFar(sort) ?? undefined },
  );
  const { data } = loaded;
  const musicFolder = useUiStore((s) => s.settings?.musicFolder);
  // What a scan wrote is read once it has ended: until that answer is here, an empty page is
  // still the scan's, not an empty library.
  const scanRuns = useUiStore((s) => s.scan !== null);
  const scanEnd = useUiStore((s) => s.scanEndVersion);
  const { answeredAt } = loaded;
  const scanning = scanRuns || (scanEnd !== null && (answeredAt === null || answeredAt <= scanEnd));
  const anyShown = (data?.albums.length ?? 0) > 0;
  useLayoutEffect(() => {
    if (!anyShown || albumsShownMarked) return;
    albumsShownMarked = true;
    // The start of the frame that paints the first tiles.
    requestAnimationFrame(() => performance.mark("zunavo:albums-shown"));
  }, [anyShown]);
  return (
    <div>
      <PageHeader
        eyebrow="Library"
        title="Albums"
        meta={data ? pluralize(data.total, "album") : " "}
        actions={
          <>
            <Select label="Sort albums" value={sort} onChange={setSort} options={ALBUM_SORTS} />
            <div className="inline-flex items-center rounded-full bg-raised p-0.5">
              <IconButton label="Album covers" active={grid === "covers"} onClick={() => setGrid("covers")}>
                <LayoutGrid size={16} />
              </IconButton>
              <IconButton label="Cassettes" active={grid === "cassettes"} onClick={() => setGrid("cassettes")}>
                <Rows3 size={16} />
              </IconButton>
            </div>
          </>
        }
      />
      <div className="px-8 pb-10">
        {data === undefined ? (
          <NotLoaded {...loaded} />
        ) : data.total === 0 && !musicFolder ? (
          <EmptyState icon={<Folder size={48} />} title="No music folder yet">
            <p>Add the folder where your songs are, or drag it onto this window.</p>
            <Button variant="primary" className="mt-4" onClick={() => void pickLibraryFolders()}>
              <Folder size={16} /> Add Music Folder…
            </Button>
          </EmptyState>
        ) : data.total === 0 ? (
          <EmptyState icon={<Disc3 size={48} />} title={scanning ? "Scanning your music…" : "No albums yet"}>
            {scanning ? "Albums will appear here as your files are read." : "Add music to your folder or rescan from Settings."}
          </EmptyState>
        ) : (
          <AlbumGrid albums={data.albums} total={data.total} mode={grid} />
        )}
      </div>
    </div>
  );
}

const albumKey = (a: AlbumSummary) => a.id;
/** A cover tile: the square picture, then the name (20 px line) and artist (16 px line), 10 px below. */
const coverHeight = (width: number) => width + 46;
const bareCoverHeight = (width: number) => width;
/** The cassette drawing is 400 by 256. */
const cassetteHeight = (width: number) => (width * 256) / 400;

/** `total`, when `albums` are only the first of a longer list, gives the grid its whole height. */
export function AlbumGrid({ albums, total, mode = "covers" }: { albums: AlbumSummary[]; total?: number; mode?: string }) {
  const currentAlbum = usePlayerStore((s) => s.current?.albumId ?? null);
  const isPlaying = usePlayerStore((s) => s.isPlaying);
  const cassettes = mode === "cassettes";
  return (
    <WindowedGrid
      items={albums}
      total={total}
      minColumn={cassettes ? 220 : 168}
      gapX={20}
      gapY={28}
      estimateHeight={cassettes ? cassetteHeight : mode === "covers" ? coverHeight : bareCoverHeight}
      itemKey={albumKey}
      renderItem={(a) => (
        <AlbumTile album={a} mode={mode} current={currentAlbum === a.id} spinning={currentAlbum === a.id && isPlaying} />
      )}
    />
  );
}

/** The round play button that slides in over a tile's picture. */
export function HoverPlay({ label, onPlay }: { label: string; onPlay: () => void }) {
  return (
    <button
      type="button"
      aria-label={label}
      onClick={(e) => {
        e.stopPropagation();
        onPlay();
      }}
      className="absolute right-2.5 bottom-2.5 w-10 h-10 rounded-full bg-amber text-ink flex items-center justify-center shadow-lg opacity-0 translate-y-1 reveal:opacity-100 reveal:translate-y-0 focus-visible:opacity-100 focus-visible:translate-y-0 focus-visible:outline-offset-2 hover:scale-105 transition"
    >
      <Play size={18} className="fill-current ml-0.5" />
    </button>
  );
}

const AlbumTile = memo(function AlbumTile({
  album, mode, current, spinning,
}: { album: AlbumSummary; mode: string; current: boolean; spinning: boolean }) {
  const go = useUiStore((s) => s.go);
  const onContextMenu = (e: MouseEvent) => {
    e.preventDefault();
    const { clientX, clientY } = e;
    api.album(album.id).then(
      (page) => {
        if (page.songs.length > 0)
          useUiStore.getState().openMenu(clientX, clientY, songMenu(page.songs[0], { songs: page.songs, name: album.name }));
      },
      () => undefined,
    );
  };
  return (
    <div
      role="link"
      data-album-id={album.id}
      className="group cursor-pointer min-w-0"
      onClick={() => go({ name: "album", id: album.id })}
      onContextMenu={onContextMenu}
    >
      <div className={joinClasses("relative", mode === "cassettes" && "transition-transform group-hover:-translate-y-1")}>
        {mode === "cassettes" && current ? (
          // The playing album's tape turns its reels; the others stand still as plain pictures.
          <TurningCassette
            title={album.name}
            subtitle={dotted(album.artist, album.year)}
            seed={album.id}
            artwork={album.artworkPath}
            side="A"
            progress={0}
            spinning={spinning}
            shadowClass={LIGHT_SHADOW}
          />
        ) : mode === "cassettes" ? (
          <ShadowedCassette
            title={album.name}
            subtitle={dotted(album.artist, album.year)}
            seed={album.id}
            artwork={album.artworkPath}
            side="A"
            progress={0}
            shadowClass={LIGHT_SHADOW}
          />
        ) : (
          <Artwork
            key={album.artworkPath ?? ""}
            path={album.artworkPath}
            seed={album.id}
            name={album.name}
            className="w-full aspect-square rounded-lg shadow-xl"
          />
        )}
        <HoverPlay label={`Play ${album.name}`} onPlay={() => void playAlbum(album.id)} />
      </div>
      {mode === "covers" && (
        <div className="mt-2.5 min-w-0">
          <div className={joinClasses("text-sm font-medium truncate", current ? "text-amber" : "text-cream")}>{album.name}</div>
          <div className="text-xs text-muted truncate">
            {album.artist ?? ""}
            {album.year ? ` · ${album.year}` : ""}
          </div>
        </div>
      )}
    </div>
  );
});

export function AlbumView({ route }: { route: Route }) {
  const id = route.id ?? 0;
  const loaded = useViewData(() => api.album(id), id, { gone: "Album not found" });
  const { data, missing } = loaded;
  const [mode, setMode] = useStoredState("zuna.albumMode", "cassette");
  // The page follows which song plays, not where in it: only its cassette follows the position.
  const currentId = usePlayerStore((s) => s.current?.id ?? null);
  const isPlaying = usePlayerStore((s) => s.isPlaying);
  const sides = sideProgressOf(data?.songs, currentId, 0, isPlaying);
  const go = useUiStore((s) => s.go);
  if (missing) return <GonePage icon={<Disc3 size={48} />} title={missing} />;
  if (!data) return <NotLoaded {...loaded} />;
  const { album, songs } = data;
  const play = (i: number) => void usePlayerStore.getState().playSongs(songs, i);
  // The core sends the album artist's id beside the summary's other fields.
  const albumArtistId = album.artistId;

  return (
    <div>
      <div className="flex flex-wrap items-end gap-10 px-8 pt-2 pb-8">
        {mode === "cassette" ? (
          <div key={sides.side} className="cassette-flip shrink-0" style={{ width: "min(440px, 100%)" }}>
            <AlbumTape album={album} songs={songs} />
          </div>
        ) : (
          <Artwork path={album.artworkPath} seed={album.id} name={album.name} className="w-56 h-56 rounded-xl shadow-2xl shrink-0" />
        )}
        <div className="min-w-0 flex-1">
          <div className="text-[11px] font-semibold tracking-[0.18em] uppercase text-amber">Album</div>
          <h1 className="font-display font-bold text-4xl">{album.name}</h1>
          <div className="mt-1 text-sm text-cream font-medium">
            {albumArtistId == null ? (
              album.artist ?? ""
            ) : (
              <button type="button" className="hover:underline" onClick={() => go({ name: "artist", id: albumArtistId })}>
                {album.artist}
              </button>
            )}
          </div>
          <div className="mt-1 text-sm text-muted">
            {dotted(album.year, pluralize(album.songCount, "song"), formatMinutes(album.duration))}
          </div>
          <div className="mt-5 flex flex-wrap items-center gap-2">
            <Button variant="primary" onClick={() => play(0)}>
              <Play size={16} className="fill-current" /> Play
            </Button>
            <Button onClick={() => void usePlayerStore.getState().playSongs(songs, undefined, { shuffle: true })}>
              <Shuffle size={16} /> Shuffle
            </Button>
            <MoreMenuButton
              className="w-9 h-9 border border-line"
              items={() => (songs.length > 0 ? songMenu(songs[0], { songs, name: album.name }) : null)}
            />
            <div className="ml-2 inline-flex items-center rounded-full bg-raised p-0.5">
              <IconButton label="Cassette mode" active={mode === "cassette"} onClick={() => setMode("cassette")}>
                <CassetteTape size={16} />
              </IconButton>
              <IconButton label="Track list" active={mode === "list"} onClick={() => setMode("list")}>
                <List size={16} />
              </IconButton>
            </div>
          </div>
        </div>
      </div>
      {mode === "cassette" ? (
        <div className="grid grid-cols-1 min-[1280px]:grid-cols-2 gap-x-10 gap-y-8 px-5 pb-10">
          <AlbumSide label="A" songs={sides.sideA} offset={0} playingIndex={sides.playingIndex} isPlaying={isPlaying} onPlay={play} />
          <AlbumSide
            label="B"
            songs={sides.sideB}
            offset={sides.sideA.length}
            playingIndex={sides.playingIndex}
            isPlaying={isPlaying}
            onPlay={play}
          />
        </div>
      ) : (
        <SongArrayList songs={songs} showTrack showAlbum={false} onPlay={play} />
      )}
    </div>
  );
}

/**
 * The album page's cassette: the side playing, its reels turning while the album's song plays and
 * its tape wound to the share of the side played. It alone follows the playing position, and only
 * as far as the tape shows it.
 */
function AlbumTape({ album, songs }: { album: AlbumSummary; songs: Song[] }) {
  const currentId = usePlayerStore((s) => s.current?.id ?? null);
  const isPlaying = usePlayerStore((s) => s.isPlaying);
  const step = usePlayerStore((s) => progressStep(sideProgressOf(songs, s.current?.id ?? null, s.position, s.isPlaying).progress));
  const sides = sideProgressOf(songs, currentId, 0, isPlaying);
  return (
    <TurningCassette
      title={album.name}
      subtitle={dotted(album.artist, album.year)}
      side={sides.side}
      progress={step}
      spinning={sides.spinning}
      seed={album.id}
      artwork={album.artworkPath}
    />
  );
}

/** In place of an album's or artist's page once the library no longer has it. */
export function GonePage({ icon, title }: { icon: ReactNode; title: string }) {
  return (
    <EmptyState icon={icon} title={title}>
      Its songs are no longer in your library.
    </EmptyState>
  );
}

export interface AlbumSideProps {
  label: "A" | "B";
  songs: Song[];
  offset: number;
  playingIndex: number;
  isPlaying: boolean;
  onPlay: (albumIndex: number) => void;
}

/** "01", "12": a track position with at least two digits. */
export const twoDigits = (n: number) => String(n).padStart(2, "0");

export function AlbumSide({ label, songs, offset, playingIndex, isPlaying, onPlay }: AlbumSideProps) {
  if (songs.length === 0) return null;
  const total = songs.reduce((sum, s) => sum + (s.duration ?? 0), 0);
  return (
    <section aria-label={`Side ${label}`}>
      <div className="flex items-center gap-3 px-3 pb-2">
        <span className="w-7 h-7 rounded-full bg-cream text-ink font-display font-bold text-sm flex items-center justify-center">
          {label}
        </span>
        <span className="font-display font-semibold text-sm tracking-[0.2em]">SIDE {label}</span>
        <span className="text-xs text-dim">{formatMinutes(total)}</span>
        <Button variant="ghost" className="ml-auto text-xs" onClick={() => onPlay(offset)}>
          <Play size={12} className="fill-current" /> Play side {label}
        </Button>
      </div>
      <div className="border-t border-dashed border-line pt-1">
        {songs.map((song, i) => (
          <AlbumTrackRow
            key={`${song.id}-${i}`}
            song={song}
            n={offset + i + 1}
            playing={playingIndex === offset + i ? isPlaying : undefined}
            onPlay={() => onPlay(offset + i)}
          />
        ))}
      </div>
    </section>
  );
}

export function AlbumTrackRow({
  song, n, playing, onPlay,
}: { song: Song; n: number; playing?: boolean; onPlay: () => void }) {
  const favOverride = useUiStore((s) => s.favs[song.id]);
  const favorite = favOverride ?? song.favorite;
  const current = playing !== undefined;
  const more = useMenuButton(() => songMenu(song), -180);
  return (
    <div
      role="row"
      // Not in the tab order: it takes the focus back from a dialog its menu opened.
      tabIndex={-1}
      data-track={n}
      className="group h-12 flex items-center gap-3 px-3 rounded-lg hover:bg-raised/70"
      onDoubleClick={(e) => {
        if (!onOwnControl(e)) onPlay();
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        useUiStore.getState().openMenu(e.clientX, e.clientY, songMenu(song), { opener: e.currentTarget });
      }}
    >
      <div className="w-7 text-right tabular-nums text-sm text-dim shrink-0">
        <span className="reveal:hidden">
          {current ? <PlayingBars playing={!!playing} className="text-amber" /> : twoDigits(n)}
        </span>
        <button type="button" aria-label={`Play ${song.title}`} className="hidden reveal:inline-flex text-cream" onClick={onPlay}>
          <Play size={14} className="fill-current" />
        </button>
      </div>
      <div className="flex-1 min-w-0">
        <div className={joinClasses("text-sm truncate", current ? "text-amber font-medium" : "text-cream")}>{song.title}</div>
        <div className="text-xs text-muted truncate">{song.artist}</div>
      </div>
      <button
        type="button"
        aria-label={favorite ? "Remove from favourites" : "Add to favourites"}
        className={favorite ? "text-tape" : "text-dim hover:text-cream opacity-0 reveal:opacity-100 focus-visible:opacity-100"}
        onClick={() => void toggleSongFavorite(song)}
      >
        <Heart size={16} className={favorite ? "fill-current" : undefined} />
      </button>
      <div className="w-12 text-right text-xs tabular-nums text-dim">{formatTime(song.duration)}</div>
      <button type="button" aria-label="More" className="text-dim hover:text-cream" {...more}>
        <MoreHorizontal size={16} />
      </button>
    </div>
  );
}
