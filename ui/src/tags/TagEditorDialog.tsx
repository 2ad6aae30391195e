import { useEffect, useRef, useState } from "react";
import { ImageIcon, Trash2 } from "lucide-react";
import { api } from "../api";
import { openDialog as pickPaths } from "../shell";
import { Modal } from "../shell/Modal";
import { inputShape } from "../shell/inputClass";
import { showError } from "../stores/uiStore";
import { Artwork } from "../ui/Artwork";
import { Button } from "../ui/Button";
import { joinClasses, pluralize } from "../ui/format";
import type { Song } from "../types";
import { reportTagWrite } from "./reportTagWrite";
import {
  buildPatch,
  changeCount,
  initialFields,
  TAG_READ_LIMIT,
  tagEditorFields,
  type ArtworkChoice,
  type TagKey,
} from "./tagEdit";

export interface TagEditorDialogProps {
  songIds: number[];
  title: string;
  onClose: () => void;
}

const emptyValues = () => Object.fromEntries(tagEditorFields.map((f) => [f.key, ""])) as Record<TagKey, string>;
/** A box's border: amber once the user changed its value. One colour class only, so no rule order decides. */
const border = (changed: boolean) => (changed ? "border-amber" : "border-line");
const mixedHint = "Mixed: leave empty to keep each song's value";

/**
 * The columns of the six a field's box takes: a whole row for a wide field (half a row on wider
 * windows) and a third for a narrow one; a mixed field takes the whole row at every width, so that
 * its hint fits in the box.
 */
function fieldSpan(narrow: boolean, mixed: boolean): string {
  if (mixed) return "col-span-6";
  return narrow ? "col-span-2" : "col-span-6 lg:col-span-3";
}

/** "Edit Info": the tags of one song, or the shared tags of many. */
export function TagEditorDialog({ songIds, title, onClose }: TagEditorDialogProps) {
  const single = songIds.length === 1;
  const [values, setValues] = useState(emptyValues);
  const [mixed, setMixed] = useState<Set<TagKey>>(new Set());
  const [changed, setChanged] = useState<Set<TagKey>>(new Set());
  const [lyrics, setLyrics] = useState("");
  const [lyricsChanged, setLyricsChanged] = useState(false);
  const [artwork, setArtwork] = useState<ArtworkChoice>({ kind: "none" });
  const [first, setFirst] = useState<Song | null>(null);
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  // The dialog opens in its first text field: a key still held from the menu that opened it then
  // types nothing (the field is read-only while the tags load) instead of pressing "Choose image…".
  const firstField = useRef<HTMLInputElement>(null);

  const idsKey = songIds.join(",");
  useEffect(() => {
    let open = true;
    setLoading(true);
    const ids = idsKey === "" ? [] : idsKey.split(",").map(Number);
    void (async () => {
      try {
        const [songs, read] = await Promise.all([
          api.getSongs(ids.slice(0, 1)),
          Promise.all(ids.slice(0, TAG_READ_LIMIT).map((id) => api.readTags(id))),
        ]);
        if (!open) return;
        setFirst(songs[0] ?? null);
        const start = initialFields(read, ids.length);
        setValues(start.values);
        setMixed(start.mixed);
        if (ids.length === 1) setLyrics(read[0]?.lyrics ?? "");
      } catch (err) {
        if (open) showError(err);
      } finally {
        if (open) setLoading(false);
      }
    })();
    return () => {
      open = false;
    };
  }, [idsKey]);

  const edits = { values, changed, lyrics, lyricsChanged, artwork, single };
  const count = changeCount(edits);

  const type = (key: TagKey, text: string) => {
    setValues((v) => ({ ...v, [key]: text }));
    setChanged((c) => new Set(c).add(key));
  };

  const chooseImage = async () => {
    try {
      const picked = await pickPaths({
        title: "Choose cover art",
        multiple: false,
        filters: [{ name: "Images", extensions: ["jpg", "jpeg", "png"] }],
      });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (path) setArtwork({ kind: "image", path });
    } catch (err) {
      showError(err);
    }
  };

  const save = async () => {
    const patch = buildPatch(edits);
    if (Object.keys(patch).length === 0) {
      onClose();
      return;
    }
    setSaving(true);
    try {
      const report = await api.writeTags(songIds, patch);
      reportTagWrite(report, "Saved");
      onClose();
    } catch (err) {
      showError(err);
    } finally {
      setSaving(false);
    }
  };

  const coverPath =
    artwork.kind === "image" ? artwork.path : artwork.kind === "clear" ? null : (first?.artworkPath ?? null);
  const placeholder = (key: TagKey) =>
    loading ? "…" : mixed.has(key) && !changed.has(key) ? mixedHint : "";

  return (
    <Modal title={single ? "Edit Info" : `Edit Info: ${title}`} onClose={onClose} wide initialFocus={firstField}>
      <div className="px-6 pb-6">
        {/* In a short window the fields scroll, and the note and the buttons stay in view. */}
        <div className="max-h-[calc(100vh-16rem)] overflow-y-auto -m-1 p-1">
          <div className="flex gap-5">
            <div className="w-36 shrink-0">
              <Artwork
                path={coverPath}
                seed={songIds[0] ?? 0}
                name={title}
                className="h-36 w-36 rounded-lg overflow-hidden"
              />
              <div className="mt-2 flex flex-col gap-1">
                <Button variant="ghost" className="h-7 text-xs justify-start gap-1.5" onClick={() => void chooseImage()}>
                  <ImageIcon size={14} /> Choose image…
                </Button>
                <Button
                  variant="ghost"
                  className="h-7 text-xs justify-start gap-1.5"
                  disabled={artwork.kind === "clear"}
                  onClick={() => setArtwork({ kind: "clear" })}
                >
                  <Trash2 size={14} /> Remove cover
                </Button>
              </div>
            </div>
            <div className="grid flex-1 grid-cols-6 gap-3 content-start">
              {tagEditorFields
                .filter((f) => single || !f.single)
                .map((f, i) => (
                  <label
                    key={f.key}
                    className={joinClasses("flex flex-col gap-1 text-xs text-muted", fieldSpan(f.narrow, mixed.has(f.key)))}
                  >
                    {f.label}
                    <input
                      ref={i === 0 ? firstField : undefined}
                      aria-label={f.label}
                      value={values[f.key]}
                      readOnly={loading}
                      inputMode={f.narrow ? "numeric" : undefined}
                      placeholder={placeholder(f.key)}
                      spellCheck={false}
                      onChange={(e) => type(f.key, e.target.value)}
                      className={joinClasses(inputShape, "w-full", border(changed.has(f.key)))}
                    />
                  </label>
                ))}
            </div>
          </div>
          {single && (
            <label className="mt-4 flex flex-col gap-1 text-xs text-muted">
              Lyrics (plain text or LRC with [mm:ss.xx] times)
              <textarea
                aria-label="Lyrics"
                value={lyrics}
                disabled={loading}
                rows={7}
                spellCheck={false}
                onChange={(e) => {
                  setLyrics(e.target.value);
                  setLyricsChanged(true);
                }}
                className={joinClasses(
                  "rounded-lg bg-raised border px-3 py-2 font-mono text-sm text-cream outline-none focus:border-amber resize-y",
                  border(lyricsChanged),
                )}
              />
            </label>
          )}
        </div>
        <p className="mt-4 text-xs text-dim">
          {single
            ? "Changes are written into the music file."
            : `Changes are written into ${pluralize(songIds.length, "music file")}.`}{" "}
          The originals are backed up: Settings › Undo Last Tag Edit puts them back.
        </p>
        <div className="mt-5 flex justify-end gap-2">
          <Button variant="ghost" onClick={onClose}>
            Cancel
          </Button>
          <Button variant="primary" disabled={loading || saving || count === 0} onClick={() => void save()}>
            {saving ? "Saving…" : count > 0 ? `Save ${pluralize(count, "change")}` : "Save"}
          </Button>
        </div>
      </div>
    </Modal>
  );
}
