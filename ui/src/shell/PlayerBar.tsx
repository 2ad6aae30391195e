// The strip along the bottom of the main window: what plays, the transport with the seek bar (or
// the radio's status line), and the mini player, cassette view, sound, queue and volume controls.
import { useState } from "react";
import { useShallow } from "zustand/react/shallow";
import {
  CassetteTape, Heart, ListOrdered, Pause, PictureInPicture2, Play, Radio, Repeat, Repeat1, Shuffle, SkipBack,
  SkipForward, SlidersVertical, Volume1, Volume2, VolumeX,
} from "lucide-react";
import { invoke } from "../shell";
import { showError, useUiStore } from "../stores/uiStore";
import { usePlayerStore } from "../player/playerStore";
import { useSoundStore } from "../sound/soundStore";
import { IconButton } from "../ui/Button";
import { Slider } from "../ui/Slider";
import { Artwork, useLoadFailure } from "../ui/Artwork";
import { formatTime, joinClasses, labelColors } from "../ui/format";
import { StarRating } from "../library/StarRating";
import { setSongRating, toggleSongFavorite } from "../songs/actions";
import type { Station } from "../types";

/** Opens the route, or goes back when it is already shown. */
export function routeToggle(name: string): void {
  const ui = useUiStore.getState();
  if (ui.route.name === name) ui.back();
  else ui.go({ name });
}

/** A station's tile colour index: h × 31 + the first code unit of each code point, 32-bit. */
export function stationHash(name: string): number {
  let h = 0;
  for (const ch of name) h = (Math.imul(h, 31) + ch.charCodeAt(0)) | 0;
  return Math.abs(h);
}

/**
 * The station's picture address when the page may load it: an https address, or a picture
 * carried in a data: address. Any other address draws the generated tile.
 */
export function stationPicture(favicon: string | null | undefined): string | null {
  return favicon && /^(https:\/\/|data:image\/)/i.test(favicon) ? favicon : null;
}

export function StationArt({ station, className }: { station: Pick<Station, "name" | "favicon">; className?: string }) {
  const picture = stationPicture(station.favicon);
  const [failed, onError] = useLoadFailure(picture);
  if (picture && !failed) {
    return (
      <img
        src={picture}
        alt=""
        loading="lazy"
        draggable={false}
        referrerPolicy="no-referrer"
        onError={onError}
        className={joinClasses("object-contain bg-cream/95 p-1", className)}
      />
    );
  }
  const color = labelColors[stationHash(station.name) % 8];
  return (
    <div
      className={joinClasses("flex items-center justify-center", className)}
      style={{ background: `linear-gradient(140deg, ${color} 0%, #2a211b 110%)` }}
    >
      <Radio className="text-cream/85 w-1/2 h-1/2" />
    </div>
  );
}

/**
 * A time beside the seek bar: a box of fixed size whose text lays out nothing around it, so the
 * new second each second costs the layout of these few letters alone.
 */
const TIME_BOX = "w-10 h-4 leading-4 overflow-hidden whitespace-nowrap [contain:strict]";

export function SeekBar() {
  const position = usePlayerStore((s) => s.position);
  const duration = usePlayerStore((s) => s.duration);
  const [drag, setDrag] = useState<number | null>(null);
  return (
    <div className="flex items-center gap-3 text-[11px] tabular-nums text-dim">
      <span className={joinClasses(TIME_BOX, "text-right")}>{formatTime(drag ?? position)}</span>
      <Slider
        label="Seek"
        className="flex-1"
        valueText={formatTime}
        value={position}
        max={duration}
        onChange={setDrag}
        onCommit={(v) => {
          setDrag(null);
          usePlayerStore.getState().seek(v);
        }}
      />
      <span className={TIME_BOX}>{formatTime(duration)}</span>
    </div>
  );
}

/** The volume as assistive technology reads it: "30%". */
const volumeText = (volume: number) => `${Math.round(volume * 100)}%`;

export function radioStatusText(status: string, position: number): string {
  if (status === "connecting") return "Tuning in…";
  if (status === "error") return "Station offline — press play to retry";
  return `LIVE · ${formatTime(position)}`;
}

export function RadioStatus() {
  const status = usePlayerStore((s) => s.radio?.status ?? "connecting");
  const position = usePlayerStore((s) => s.position);
  const isPlaying = usePlayerStore((s) => s.isPlaying);
  return (
    <div className="h-4 flex items-center justify-center gap-2 text-[11px] tabular-nums text-dim">
      <span className={joinClasses("w-1.5 h-1.5 rounded-full", isPlaying ? "bg-tape animate-pulse" : "bg-dim")} />
      {radioStatusText(status, position)}
    </div>
  );
}

function NowPlayingInfo() {
  const song = usePlayerStore((s) => s.current);
  const radio = usePlayerStore((s) => s.radio);
  const favOverride = useUiStore((s) => (song ? s.favs[song.id] : undefined));
  const ratingOverride = useUiStore((s) => (song ? s.ratings[song.id] : undefined));
  const go = useUiStore((s) => s.go);
  if (radio) {
    const top = radio.title || radio.station.name;
    return (
      <div className="flex items-center gap-3 min-w-0">
        <button type="button" aria-label="Open radio" onClick={() => go({ name: "radio" })} className="shrink-0">
          <StationArt station={radio.station} className="w-14 h-14 rounded-md shadow-lg" />
        </button>
        <div className="min-w-0">
          <div className="text-sm font-medium text-cream truncate" title={top}>{top}</div>
          <div className="text-xs text-muted flex items-center gap-1">
            <Radio size={12} className="shrink-0" />
            <span className="truncate">{radio.station.name}</span>
          </div>
        </div>
      </div>
    );
  }
  if (!song) {
    return (
      <div className="flex items-center gap-3 text-sm text-dim">
        <CassetteTape size={20} /> Nothing playing
      </div>
    );
  }
  const favorite = favOverride ?? song.favorite;
  return (
    <div className="flex items-center gap-3 min-w-0">
      <button type="button" aria-label="Open cassette view" onClick={() => routeToggle("nowPlaying")} className="shrink-0">
        <Artwork path={song.artworkPath} seed={song.albumId ?? song.id} name={song.album} className="w-14 h-14 rounded-md shadow-lg" />
      </button>
      <div className="min-w-0">
        <button
          type="button"
          className="block max-w-full text-sm font-medium text-cream hover:underline truncate text-left"
          onClick={() => song.albumId != null && go({ name: "album", id: song.albumId })}
        >
          {song.title}
        </button>
        <div className="text-xs text-muted truncate">{song.album ? `${song.artist} — ${song.album}` : song.artist}</div>
        <StarRating value={ratingOverride ?? song.rating} size={12} onChange={(stars) => void setSongRating(song, stars)} />
      </div>
      <IconButton label={favorite ? "Remove from favourites" : "Add to favourites"} onClick={() => void toggleSongFavorite(song)}>
        <Heart size={16} className={favorite ? "fill-tape text-tape" : undefined} />
      </IconButton>
    </div>
  );
}

export function PlayerBar() {
  // Everything but the position, which only the seek bar and the radio line follow.
  const p = usePlayerStore(
    useShallow((s) => ({
      isPlaying: s.isPlaying, shuffle: s.shuffle, repeat: s.repeat, volume: s.volume, muted: s.muted, radio: s.radio,
      queue: s.queue, toggleShuffle: s.toggleShuffle, prev: s.prev, toggle: s.toggle, next: s.next,
      cycleRepeat: s.cycleRepeat, toggleMute: s.toggleMute, setVolume: s.setVolume,
    })),
  );
  const routeName = useUiStore((s) => s.route.name);
  const soundOn = useSoundStore((s) => s.enabled || s.effects.mode !== "off" || s.activeOutput === "upmix");
  const playable = p.queue.length > 0 || p.radio !== null;
  const radioOn = p.radio !== null;
  const speaker = p.muted || p.volume === 0 ? <VolumeX size={16} /> : p.volume < 0.5 ? <Volume1 size={16} /> : <Volume2 size={16} />;
  return (
    <footer
      className="h-[88px] shrink-0 border-t border-line bg-panel grid items-center gap-6 px-5"
      style={{ gridTemplateColumns: "minmax(0,1fr) minmax(0,1.4fr) minmax(0,1fr)" }}
    >
      <NowPlayingInfo />
      <div className="flex flex-col gap-1.5 min-w-0">
        <div className="flex items-center justify-center gap-3">
          <IconButton label={p.shuffle ? "Shuffle on" : "Shuffle off"} active={p.shuffle} onClick={p.toggleShuffle}>
            <Shuffle size={16} />
          </IconButton>
          <IconButton label="Previous" disabled={!playable || radioOn} onClick={p.prev}>
            <SkipBack size={20} className="fill-current" />
          </IconButton>
          <button
            type="button"
            aria-label={p.isPlaying ? "Pause" : "Play"}
            disabled={!playable}
            onClick={p.toggle}
            className="w-10 h-10 rounded-full bg-cream text-ink flex items-center justify-center hover:scale-105 transition-transform disabled:opacity-40 disabled:pointer-events-none"
          >
            {p.isPlaying ? <Pause size={18} className="fill-current" /> : <Play size={18} className="fill-current ml-0.5" />}
          </button>
          <IconButton label="Next" disabled={!playable || radioOn} onClick={p.next}>
            <SkipForward size={20} className="fill-current" />
          </IconButton>
          <IconButton label={`Repeat: ${p.repeat}`} active={p.repeat !== "off"} onClick={p.cycleRepeat}>
            {p.repeat === "one" ? <Repeat1 size={16} /> : <Repeat size={16} />}
          </IconButton>
        </div>
        {radioOn ? <RadioStatus /> : <SeekBar />}
      </div>
      <div className="flex items-center justify-end gap-2 min-w-0">
        <IconButton label="Mini player" onClick={() => void invoke("toggle_mini_player").catch(showError)}>
          <PictureInPicture2 size={16} />
        </IconButton>
        <IconButton label="Cassette view" active={routeName === "nowPlaying"} onClick={() => routeToggle("nowPlaying")}>
          <CassetteTape size={16} />
        </IconButton>
        <IconButton
          label={soundOn ? "Sound (effects on)" : "Sound"}
          active={soundOn || routeName === "equalizer"}
          onClick={() => routeToggle("equalizer")}
        >
          <SlidersVertical size={16} />
        </IconButton>
        <IconButton label="Queue" active={routeName === "queue"} onClick={() => routeToggle("queue")}>
          <ListOrdered size={16} />
        </IconButton>
        <IconButton label={p.muted ? "Unmute" : "Mute"} onClick={p.toggleMute}>
          {speaker}
        </IconButton>
        <Slider
          label="Volume"
          className="w-28 shrink-0"
          valueText={volumeText}
          value={p.muted ? 0 : p.volume}
          max={1}
          onChange={p.setVolume}
          onCommit={p.setVolume}
        />
      </div>
    </footer>
  );
}
