// The page of one mixtape: its cassette and label, both sides with their moves, playing the tape
// and saving its printable cover.
import { useEffect, useRef, useState } from "react";
import { CassetteTape, Image as ImageIcon, Pencil, Play, Scale, Trash2 } from "lucide-react";
import { api } from "../api";
import { ShadowedCassette } from "../cassette/LayeredCassette";
import { usePlayerStore } from "../player/playerStore";
import { SongFileButtons } from "../songs/SongFileButtons";
import { errorText, showError, useUiStore } from "../stores/uiStore";
import { Button, EmptyState, PageHeader } from "../ui";
import { formatMinutes, pluralize } from "../ui/format";
import type { PlaylistPage } from "../types";
import { whenLeaving } from "../shell";
import { saveMixtapeCover } from "./cover";
import { LabelEditor } from "./LabelEditor";
import { MixtapeCover } from "./MixtapeCover";
import { MixtapeSide } from "./MixtapeSide";
import { queueSave, savesSettled } from "./saves";
import { openDeletePlaylist, openRenamePlaylist } from "../views/playlistDialogs";
import {
  balanceSides, flipSide, moveWithinSide, parseMixtapeMeta, shownLabel, sideCapacity, sidesDuration,
  splitMixtapeSides, storedMeta, tapeInfo, tapeName, type MixtapeMeta, type Side, type Sides,
} from "./tape";

export const META_SAVE_DELAY_MS = 400;

/** "{n song} · {total} of {tape} min", with " · doesn't fit" when a side is over; "Blank tape" when empty. */
export function mixtapeHeaderMeta(meta: MixtapeMeta, sides: Sides): string {
  const songs = sides.a.length + sides.b.length;
  if (songs === 0) return "Blank tape";
  const limit = sideCapacity(meta);
  const a = sidesDuration(sides.a);
  const b = sidesDuration(sides.b);
  const text = `${pluralize(songs, "song")} · ${formatMinutes(a + b)} of ${meta.tape} min`;
  return a > limit || b > limit ? `${text} · doesn't fit` : text;
}

/**
 * The meta as the page shows it now, and its change: given the meta as it is at the time of the
 * change, and saved once the edits pause. Leaving the page, or the program's exit, sends a save
 * that is still waiting, so a label typed just before leaving or quitting is kept.
 */
function useMixtapeMeta(detail: PlaylistPage): [MixtapeMeta, (edit: (meta: MixtapeMeta) => MixtapeMeta) => void] {
  const id = detail.playlist.id;
  const [meta, setMeta] = useState(() => parseMixtapeMeta(detail.playlist));
  const latest = useRef(meta);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const send = (next: MixtapeMeta) =>
    queueSave(id, "meta", () => api.setPlaylistMeta(id, next).then(() => undefined, showError));
  const sendWaiting = useRef(() => {});
  sendWaiting.current = () => {
    if (timer.current === null) return;
    clearTimeout(timer.current);
    timer.current = null;
    send(latest.current);
  };
  useEffect(() => () => sendWaiting.current(), []);
  // The program's exit sends it too, and waits until this mixtape's saves have been made.
  useEffect(
    () =>
      whenLeaving(() => {
        sendWaiting.current();
        return savesSettled(id);
      }),
    [id],
  );
  const change = (edit: (meta: MixtapeMeta) => MixtapeMeta) => {
    const edited = edit(latest.current);
    if (edited === latest.current) return;
    const next = storedMeta(edited);
    latest.current = next;
    setMeta(next);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      send(next);
    }, META_SAVE_DELAY_MS);
  };
  return [meta, change];
}

/** The sides as the page arranged them last, until the core's arrangement is read again. */
function useSides(detail: PlaylistPage): [Sides, (sides: Sides) => void] {
  const [shown, setShown] = useState(() => ({ detail, sides: splitMixtapeSides(detail) }));
  let current = shown;
  if (shown.detail !== detail) {
    current = { detail, sides: splitMixtapeSides(detail) };
    setShown(current);
  }
  const latest = useRef(detail);
  latest.current = detail;
  const id = detail.playlist.id;
  // An unchanged answer keeps its identity, so a refused arrangement goes back to the core's
  // one here rather than waiting for a new answer.
  const showCore = () => setShown(() => ({ detail: latest.current, sides: splitMixtapeSides(latest.current) }));
  const arrange = (sides: Sides) => {
    setShown({ detail, sides });
    const sideA = sides.a.map((e) => e.entryId);
    const sideB = sides.b.map((e) => e.entryId);
    queueSave(id, "arrange", () =>
      api.arrangeMixtape(id, sideA, sideB).then(
        () => undefined,
        (err) => {
          showError(err);
          showCore();
          useUiStore.getState().bumpLibrary();
        },
      ),
    );
  };
  return [current.sides, arrange];
}

export function MixtapeView({ detail }: { detail: PlaylistPage }) {
  const { playlist } = detail;
  const [meta, setMeta] = useMixtapeMeta(detail);
  const [sides, arrange] = useSides(detail);
  const [editing, setEditing] = useState(false);
  const cover = useRef<SVGSVGElement>(null);
  const ui = () => useUiStore.getState();

  const all = [...sides.a, ...sides.b];
  const songs = all.map((e) => e.song);
  const label = shownLabel(meta, playlist.name);
  const tape = tapeName(meta);
  const limit = sideCapacity(meta);

  const play = (index: number) =>
    void usePlayerStore.getState().playSongs(songs, index, { shuffle: false, tape: tapeInfo(playlist, meta, sides) });

  const sideOf = (side: Side) => (side === "A" ? sides.a : sides.b);
  const removeEntry = (side: Side, index: number) => {
    const entry = sideOf(side)[index];
    if (!entry) return;
    api.removeFromPlaylist(playlist.id, [entry.entryId]).then(
      () => ui().bumpLibrary(),
      (err) => {
        showError(err);
        ui().bumpLibrary();
      },
    );
  };

  const rename = () =>
    openRenamePlaylist(playlist, "Mixtape", (name) =>
      setMeta((m) => (m.label === playlist.name ? { ...m, label: name } : m)),
    );
  const deleteMixtape = () => openDeletePlaylist(playlist, "Mixtape");

  const saveCover = async () => {
    const svg = cover.current;
    if (!svg) return;
    try {
      if (await saveMixtapeCover(svg, label)) ui().toast("Cover saved");
    } catch (err) {
      ui().toast(`Couldn't save the cover: ${errorText(err)}`, "error");
    }
  };

  const art = (
    <button
      type="button"
      title="Edit label"
      aria-label="Edit label"
      onClick={() => setEditing((open) => !open)}
      className="w-64 shrink-0"
    >
      <ShadowedCassette
        title={label}
        subtitle={meta.note !== "" ? meta.note : null}
        seed={playlist.id}
        color={meta.color}
        tape={tape}
        shadowClass="shadow-[0_24px_40px_rgba(0,0,0,0.6)]"
      />
    </button>
  );

  return (
    <div>
      <PageHeader
        eyebrow={`Mixtape · ${tape}`}
        title={playlist.name}
        meta={mixtapeHeaderMeta(meta, sides)}
        art={art}
        actions={
          <>
            <Button variant="primary" disabled={songs.length === 0} onClick={() => play(0)}>
              <Play size={16} /> Play
            </Button>
            <Button variant={editing ? "outline" : "ghost"} onClick={() => setEditing((open) => !open)}>
              <Pencil size={16} /> Label
            </Button>
            <Button
              variant="ghost"
              disabled={songs.length < 2}
              title="Split the songs so both sides are about the same length"
              onClick={() => arrange(balanceSides(sides))}
            >
              <Scale size={16} /> Balance Sides
            </Button>
            <Button
              variant="ghost"
              disabled={songs.length === 0}
              title="Save a picture of the cassette and track list"
              onClick={() => void saveCover()}
            >
              <ImageIcon size={16} /> Save Cover
            </Button>
            <SongFileButtons songs={songs} name={playlist.name} />
            <Button variant="ghost" onClick={rename}>
              <Pencil size={16} /> Rename
            </Button>
            <Button variant="ghost" onClick={deleteMixtape}>
              <Trash2 size={16} /> Delete
            </Button>
          </>
        }
      />
      {editing && <LabelEditor meta={meta} onChange={(next) => setMeta(() => next)} />}
      {songs.length === 0 ? (
        <EmptyState icon={<CassetteTape size={48} />} title="A blank tape">
          Add songs from any song's ⋯ menu → Add to Playlist → {playlist.name}. Side A fills up first ({meta.tape / 2}{" "}
          minutes), then Side B.
        </EmptyState>
      ) : (
        <div className="grid gap-8 px-8 pb-12 lg:grid-cols-2">
          {(["A", "B"] as const).map((side) => (
            <MixtapeSide
              key={side}
              side={side}
              entries={sideOf(side)}
              offset={side === "A" ? 0 : sides.a.length}
              limit={limit}
              meta={meta}
              onPlay={play}
              onMove={(index, step) => arrange(moveWithinSide(sides, side, index, step))}
              onFlip={(index) => arrange(flipSide(sides, side, index))}
              onRemove={(index) => removeEntry(side, index)}
            />
          ))}
        </div>
      )}
      <div aria-hidden className="fixed pointer-events-none" style={{ left: -12000, top: 0 }}>
        <MixtapeCover ref={cover} meta={meta} sides={sides} seed={playlist.id} />
      </div>
    </div>
  );
}
