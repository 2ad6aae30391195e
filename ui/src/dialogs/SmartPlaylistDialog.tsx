import { useEffect, useRef, useState, type FormEvent } from "react";
import { Plus, X } from "lucide-react";
import { api } from "../api";
import { Modal } from "../shell/Modal";
import { inputClass } from "../shell/inputClass";
import { showError, useUiStore } from "../stores/uiStore";
import { Button, IconButton } from "../ui/Button";
import type { SmartRule, SmartRules } from "../types";
import {
  fieldType, newSmartRule, operatorsFor, rulesFromText, rulesToSave, smartFields, smartSorts, startRules,
  withTypedValue,
} from "./smartRules";

export interface SmartPlaylistDialogProps {
  id?: number;
  onClose: () => void;
}

const selectClass =
  "h-10 rounded-lg bg-raised border border-line px-2 text-sm text-cream outline-none focus:border-amber";

/** Creates a smart playlist, or edits the rules and name of the one with `id`. */
export function SmartPlaylistDialog({ id, onClose }: SmartPlaylistDialogProps) {
  // Looked up once: the dialog edits its own copy until Save.
  const [playlist] = useState(() => useUiStore.getState().playlists.find((p) => p.id === id) ?? null);
  const [name, setName] = useState(playlist?.name ?? "");
  const [rules, setRules] = useState<SmartRules>(() => (playlist ? rulesFromText(playlist.rules) : startRules()));
  const [genres, setGenres] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const nameBox = useRef<HTMLInputElement>(null);

  useEffect(() => {
    let live = true;
    api.genres().then(
      (names) => {
        if (live) setGenres(names);
      },
      () => undefined, // suggestions are a convenience; without them the box still takes any text
    );
    return () => {
      live = false;
    };
  }, []);

  const setRule = (index: number, rule: SmartRule) =>
    setRules((r) => ({ ...r, rules: r.rules.map((old, i) => (i === index ? rule : old)) }));
  const removeRule = (index: number) => setRules((r) => ({ ...r, rules: r.rules.filter((_, i) => i !== index) }));

  const save = async (e?: FormEvent) => {
    e?.preventDefault();
    if (busy) return;
    const ui = useUiStore.getState();
    const toSend = rulesToSave(rules);
    const trimmed = name.trim();
    setBusy(true);
    try {
      const saved = playlist
        ? await api.updatePlaylist(playlist.id, trimmed === "" ? playlist.name : trimmed, toSend)
        : await api.createPlaylist(trimmed === "" ? "Smart Playlist" : trimmed, "smart", toSend);
      ui.bumpLibrary();
      ui.go({ name: "playlist", id: saved.id });
      onClose();
    } catch (err) {
      showError(err);
      setBusy(false);
    }
  };

  return (
    <Modal title={playlist ? "Edit Smart Playlist" : "New Smart Playlist"} onClose={onClose} wide initialFocus={nameBox}>
      <form onSubmit={(e) => void save(e)} className="px-6 pb-6 space-y-4">
        <input
          ref={nameBox}
          aria-label="Name"
          value={name}
          onChange={(e) => setName(e.target.value)}
          placeholder="Name, e.g. 1990s Tamil"
          spellCheck={false}
          className={`${inputClass} w-full`}
        />
        <div className="flex items-center gap-2 text-sm text-muted">
          Match
          <select
            aria-label="Match"
            value={rules.match === "any" ? "any" : "all"}
            onChange={(e) => setRules((r) => ({ ...r, match: e.target.value }))}
            className={selectClass}
          >
            <option value="all">all</option>
            <option value="any">any</option>
          </select>
          of these rules:
        </div>
        <div className="space-y-2" data-testid="smart-rules">
          {rules.rules.map((rule, i) => (
            <RuleRow key={i} rule={rule} onChange={(r) => setRule(i, r)} onRemove={() => removeRule(i)} />
          ))}
        </div>
        <datalist id="zv-genres">
          {genres.map((g) => (
            <option key={g} value={g} />
          ))}
        </datalist>
        <Button variant="ghost" onClick={() => setRules((r) => ({ ...r, rules: [...r.rules, newSmartRule("genre")] }))}>
          <Plus size={16} /> Add rule
        </Button>
        <div className="flex flex-wrap items-center gap-2 text-sm text-muted">
          Order by
          <select
            aria-label="Order by"
            value={rules.sort ?? "album"}
            onChange={(e) => setRules((r) => ({ ...r, sort: e.target.value }))}
            className={selectClass}
          >
            {smartSorts.map((s) => (
              <option key={s.value} value={s.value}>
                {s.label}
              </option>
            ))}
          </select>
          <span className="ml-4">Limit to</span>
          <input
            aria-label="Limit to"
            type="number"
            min={0}
            placeholder="no limit"
            value={rules.limit ?? ""}
            onChange={(e) => {
              const text = e.target.value;
              setRules((r) => ({ ...r, limit: text === "" ? null : Number(text) }));
            }}
            className={`${inputClass} w-28`}
          />
          songs
        </div>
        <p className="text-xs text-dim">Smart playlists update automatically whenever the library changes.</p>
        <div className="flex justify-end gap-2">
          <Button variant="ghost" onClick={onClose}>
            Cancel
          </Button>
          <Button variant="primary" type="submit" disabled={busy}>
            {playlist ? "Save" : "Create"}
          </Button>
        </div>
      </form>
    </Modal>
  );
}

function RuleRow({ rule, onChange, onRemove }: { rule: SmartRule; onChange: (r: SmartRule) => void; onRemove: () => void }) {
  const type = fieldType(rule.field);
  const known = smartFields.some((f) => f.value === rule.field);
  const ops = operatorsFor(rule.field);
  return (
    <div className="flex items-center gap-2" data-testid="smart-rule">
      <select
        aria-label="Field"
        value={rule.field}
        onChange={(e) => onChange(newSmartRule(e.target.value))}
        className={`${selectClass} w-44`}
      >
        {!known && <option value={rule.field}>{rule.field}</option>}
        {smartFields.map((f) => (
          <option key={f.value} value={f.value}>
            {f.label}
          </option>
        ))}
      </select>
      <select
        aria-label="Operator"
        value={rule.op}
        onChange={(e) => onChange({ ...rule, op: e.target.value })}
        className={`${selectClass} w-44`}
      >
        {!ops.some((o) => o.value === rule.op) && <option value={rule.op}>{rule.op}</option>}
        {ops.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
      {type === "bool" ? (
        <select
          aria-label="Value"
          value={rule.value === true ? "yes" : "no"}
          onChange={(e) => onChange({ ...rule, value: e.target.value === "yes" })}
          className={`${selectClass} flex-1`}
        >
          <option value="yes">yes</option>
          <option value="no">no</option>
        </select>
      ) : (
        <input
          aria-label="Value"
          type={type === "text" ? "text" : "number"}
          list={rule.field === "genre" ? "zv-genres" : undefined}
          value={rule.value == null ? "" : String(rule.value)}
          onChange={(e) => onChange(withTypedValue(rule, e.target.value))}
          spellCheck={false}
          className={`${inputClass} flex-1 min-w-0`}
        />
      )}
      <IconButton label="Remove rule" onClick={onRemove}>
        <X size={16} />
      </IconButton>
    </div>
  );
}
