// The radio page: saved stations ("My Stations"), the directory search ("Browse"), adding a
// station by its link, and playing and stopping stations. Every station text is drawn as text.
import { useEffect, useRef, useState, type FormEvent } from "react";
import { Link as LinkIcon, Loader2, Pause, Play, Plus, Radio, Square, Star, Trash2 } from "lucide-react";
import { api } from "../api";
import { useStoredState, useViewData } from "../library/data";
import { NotLoaded } from "../library/NotLoaded";
import { usePlayerStore } from "../player/playerStore";
import { Modal } from "../shell/Modal";
import { StationArt } from "../shell/PlayerBar";
import { inputClass } from "../shell/inputClass";
import { errorText, showError, useUiStore } from "../stores/uiStore";
import type { Station } from "../types";
import { Button, EmptyState, IconButton, PageHeader } from "../ui";
import { joinClasses } from "../ui/format";
import { capitalise, linkStation, quickTags, sameStation, stationLine } from "./stations";

export interface StationRowProps {
  station: Station;
  saved: boolean;
  onSave?: (station: Station) => void;
  onRemove?: (station: Station) => void;
}

export function StationRow({ station, saved, onSave, onRemove }: StationRowProps) {
  const radio = usePlayerStore((s) => s.radio);
  const isPlaying = usePlayerStore((s) => s.isPlaying);
  const tuned = radio !== null && sameStation(radio.station, station);
  const live = tuned && isPlaying;
  const play = () => void usePlayerStore.getState().playRadio(station);
  const press = () => (tuned ? void usePlayerStore.getState().toggle() : play());
  const line = stationLine(station);
  return (
    <div
      data-testid="station-row"
      onDoubleClick={play}
      className={joinClasses("group flex items-center gap-3 rounded-lg px-3 py-2", tuned ? "bg-raised" : "hover:bg-raised")}
    >
      <button
        type="button"
        aria-label={`${live ? "Pause" : "Play"} ${station.name}`}
        onClick={press}
        className="relative shrink-0 w-11 h-11 rounded-md overflow-hidden"
      >
        <StationArt station={station} className="w-full h-full" />
        <span
          className={joinClasses(
            "absolute inset-0 flex items-center justify-center bg-black/50 text-cream",
            tuned ? "opacity-100" : "opacity-0 reveal:opacity-100",
          )}
        >
          {tuned && radio?.status === "connecting" ? (
            <Loader2 size={18} className="animate-spin" />
          ) : live ? (
            <Pause size={18} />
          ) : (
            <Play size={18} />
          )}
        </span>
      </button>
      <div className="flex-1 min-w-0">
        <div className={joinClasses("truncate", tuned ? "text-amber font-medium" : "text-cream")}>{station.name}</div>
        <div className="truncate text-xs text-muted">
          {tuned && radio?.title ? `♪ ${radio.title}` : line !== "" ? line : station.url}
        </div>
      </div>
      {onSave && (
        <IconButton
          label={saved ? "In My Stations" : "Add to My Stations"}
          active={saved}
          disabled={saved}
          onClick={() => onSave(station)}
        >
          <Star size={16} fill={saved ? "currentColor" : "none"} />
        </IconButton>
      )}
      {onRemove && (
        <IconButton label="Remove from My Stations" className="opacity-0 reveal:opacity-100 focus-visible:opacity-100" onClick={() => onRemove(station)}>
          <Trash2 size={16} />
        </IconButton>
      )}
    </div>
  );
}

export interface AddStationDialogProps {
  onClose: () => void;
  onAdded: (station: Station) => void;
}

export function AddStationDialog({ onClose, onAdded }: AddStationDialogProps) {
  const [link, setLink] = useState("");
  const [name, setName] = useState("");
  const [saving, setSaving] = useState(false);
  const linkInput = useRef<HTMLInputElement>(null);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (link.trim() === "" || saving) return;
    setSaving(true);
    try {
      const saved = await api.radioSave(linkStation(name, link));
      onAdded(saved);
      onClose();
    } catch (err) {
      showError(err);
      setSaving(false);
    }
  };

  return (
    <Modal title="Add a Station by Link" onClose={onClose} initialFocus={linkInput}>
      <form onSubmit={(e) => void submit(e)} className="px-6 pb-6 flex flex-col gap-4">
        <label className="flex flex-col gap-1.5 text-sm text-muted">
          Stream link (MP3, AAC or Ogg; .pls and .m3u links work too)
          <input
            ref={linkInput}
            required
            value={link}
            onChange={(e) => setLink(e.target.value)}
            placeholder="https://…"
            spellCheck={false}
            className={inputClass}
          />
        </label>
        <label className="flex flex-col gap-1.5 text-sm text-muted">
          Name
          <input value={name} onChange={(e) => setName(e.target.value)} placeholder="My favourite station" className={inputClass} />
        </label>
        <div className="flex justify-end gap-2">
          <Button variant="ghost" onClick={onClose}>
            Cancel
          </Button>
          <Button variant="primary" type="submit" disabled={saving || link.trim() === ""}>
            Add Station
          </Button>
        </div>
      </form>
    </Modal>
  );
}

export interface StationSearchProps {
  saved: Station[];
  onSave: (station: Station) => void;
}

export function StationSearch({ saved, onSave }: StationSearchProps) {
  const [query, setQuery] = useStoredState("zuna.radioQuery", "tamil");
  const [text, setText] = useState(query);
  const [results, setResults] = useState<Station[] | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let current = true;
    setResults(null);
    setError(null);
    api.radioSearch(query).then(
      (found) => current && setResults(found),
      (err) => current && setError(errorText(err)),
    );
    return () => {
      current = false;
    };
  }, [query]);

  const search = (value: string) => {
    setText(value);
    const trimmed = value.trim();
    if (trimmed !== "") setQuery(trimmed);
  };

  return (
    <div className="px-8 pb-8">
      <form
        role="search"
        onSubmit={(e) => {
          e.preventDefault();
          search(text);
        }}
        className="flex gap-2"
      >
        <input
          aria-label="Search stations"
          value={text}
          onChange={(e) => setText(e.target.value)}
          placeholder="Station name, language or genre"
          className={joinClasses(inputClass, "flex-1")}
        />
        <Button variant="primary" type="submit">
          Search
        </Button>
      </form>
      <div className="mt-3 flex flex-wrap gap-2">
        {quickTags.map((tag) => (
          <Button
            key={tag}
            variant={tag === query ? "primary" : "outline"}
            className="h-7 px-3 text-xs"
            onClick={() => search(tag)}
          >
            {capitalise(tag)}
          </Button>
        ))}
      </div>
      <div className="mt-4">
        {error !== null ? (
          <EmptyState icon={<Radio size={40} />} title="Couldn't load stations">
            {error}
          </EmptyState>
        ) : results === null ? (
          <div role="status" aria-label="Searching" className="flex justify-center py-16 text-muted">
            <Loader2 className="animate-spin" />
          </div>
        ) : results.length === 0 ? (
          <EmptyState icon={<Radio size={40} />} title={`No stations for “${query}”`}>
            Try a language, a genre or part of a station's name.
          </EmptyState>
        ) : (
          <div className="grid grid-cols-1 2xl:grid-cols-2 gap-1">
            {results.map((s) => (
              <StationRow
                key={s.uuid ?? s.url}
                station={s}
                saved={saved.some((m) => sameStation(m, s))}
                onSave={onSave}
              />
            ))}
          </div>
        )}
      </div>
      <p className="mt-6 text-xs text-dim">Station list from the community-run Radio Browser directory.</p>
    </div>
  );
}

export function RadioView() {
  const stations = useViewData(() => api.radioStations(), null);
  const { data, reload } = stations;
  const saved = data ?? [];
  const [tab, setTab] = useStoredState("zuna.radioTab", "browse");
  const [adding, setAdding] = useState(false);
  const radio = usePlayerStore((s) => s.radio);
  const toast = useUiStore((s) => s.toast);

  const save = async (station: Station) => {
    try {
      await api.radioSave(station);
      toast(`Added ${station.name} to My Stations`);
      reload();
    } catch (err) {
      showError(err);
    }
  };
  const remove = async (station: Station) => {
    try {
      await api.radioRemove(station.id);
    } catch (err) {
      showError(err);
    }
    reload();
  };

  const tabClass = (name: string) =>
    joinClasses("pb-2 text-sm font-medium border-b-2", tab === name ? "border-amber text-cream" : "border-transparent text-muted hover:text-cream");

  return (
    <div>
      <PageHeader
        eyebrow="Internet Radio"
        title="Radio"
        meta="Live stations play through your Sound settings: EQ, bass, echo and 5.1."
        art={
          <div
            className="w-40 h-40 shrink-0 rounded-xl shadow-2xl flex items-center justify-center"
            style={{ background: "linear-gradient(140deg, #4fa3a5 0%, #231b16 115%)" }}
          >
            <Radio size={72} className="text-cream/90" />
          </div>
        }
        actions={
          <>
            <Button variant="outline" onClick={() => setAdding(true)}>
              <LinkIcon size={16} /> Add by Link…
            </Button>
            {radio && !saved.some((s) => sameStation(s, radio.station)) && (
              <Button variant="ghost" onClick={() => void save(radio.station)}>
                <Plus size={16} /> Save {radio.station.name}
              </Button>
            )}
            {radio && (
              <Button variant="ghost" onClick={() => usePlayerStore.getState().stopRadio()}>
                <Square size={14} fill="currentColor" /> Stop Radio
              </Button>
            )}
          </>
        }
      />
      <div role="tablist" className="px-8 mb-4 flex gap-6 border-b border-line">
        <button type="button" role="tab" aria-selected={tab === "mine"} className={tabClass("mine")} onClick={() => setTab("mine")}>
          My Stations{saved.length > 0 ? ` (${saved.length})` : ""}
        </button>
        <button type="button" role="tab" aria-selected={tab === "browse"} className={tabClass("browse")} onClick={() => setTab("browse")}>
          Browse
        </button>
      </div>
      {tab === "mine" ? (
        stations.failure !== null ? (
          <NotLoaded {...stations} />
        ) : saved.length === 0 ? (
          <EmptyState icon={<Star size={40} />} title="No saved stations yet">
            Browse the directory and press ☆ on stations you like, or add one by its link.
          </EmptyState>
        ) : (
          <div className="px-8 pb-8 grid grid-cols-1 2xl:grid-cols-2 gap-1">
            {saved.map((s) => (
              <StationRow key={s.id} station={s} saved onRemove={(st) => void remove(st)} />
            ))}
          </div>
        )
      ) : (
        <StationSearch saved={saved} onSave={(s) => void save(s)} />
      )}
      {adding && (
        <AddStationDialog
          onClose={() => setAdding(false)}
          onAdded={(station) => {
            reload();
            setTab("mine");
            void usePlayerStore.getState().playRadio(station);
          }}
        />
      )}
    </div>
  );
}
