import { useEffect, useState } from "react";
import { Sparkles } from "lucide-react";
import { api } from "../api";
import { Modal } from "../shell/Modal";
import { showError } from "../stores/uiStore";
import { Button } from "../ui/Button";
import { pluralize } from "../ui/format";
import type { Change } from "../types";
import { reportTagWrite } from "./reportTagWrite";
import { cleanupFieldLabels, groupChanges, shortPath } from "./tagEdit";

export interface CleanupDialogProps {
  /** Absent or null: the whole library. */
  songIds?: number[] | null;
  title: string;
  onClose: () => void;
}

/** "Clean Up Tags": the junk text the core's rules would remove, to untick and apply. */
export function CleanupDialog({ songIds, title, onClose }: CleanupDialogProps) {
  const [changes, setChanges] = useState<Change[] | null>(null);
  const [unticked, setUnticked] = useState<Set<number>>(new Set());
  const [applying, setApplying] = useState(false);

  const idsKey = songIds ? songIds.join(",") : null;
  useEffect(() => {
    let open = true;
    const ids = idsKey === null ? null : idsKey === "" ? [] : idsKey.split(",").map(Number);
    api.cleanupPreview(ids).then(
      (list) => open && setChanges(list),
      (err) => open && showError(err),
    );
    return () => {
      open = false;
    };
  }, [idsKey]);

  const toggle = (index: number) =>
    setUnticked((u) => {
      const next = new Set(u);
      if (!next.delete(index)) next.add(index);
      return next;
    });

  const accepted = (changes ?? []).filter((_, i) => !unticked.has(i));
  const apply = async () => {
    setApplying(true);
    try {
      const report = await api.cleanupApply(accepted);
      reportTagWrite(report, "Cleaned up");
      onClose();
    } catch (err) {
      showError(err);
    } finally {
      setApplying(false);
    }
  };

  const groups = changes ? groupChanges(changes) : [];
  const any = (changes?.length ?? 0) > 0;

  return (
    <Modal title={`Clean Up Tags: ${title}`} onClose={onClose} wide>
      <div className="px-6 pb-6">
        {changes === null ? (
          <p className="text-sm text-muted">Looking for site names, web addresses and bitrate labels…</p>
        ) : !any ? (
          <p className="text-sm text-muted flex items-center gap-2">
            <Sparkles size={16} className="text-amber" /> Nothing to clean up. The tags look tidy.
          </p>
        ) : (
          <>
            <p className="text-sm text-muted">
              {pluralize(changes.length, "change")} in {pluralize(groups.length, "song")}. Untick anything you want to
              keep as it is.
            </p>
            <div className="mt-3 flex max-h-[50vh] flex-col gap-2 overflow-y-auto pr-1">
              {groups.map((g) => (
                <div key={`${g.songId}-${g.changes[0].index}`} className="rounded-lg border border-line bg-raised/40 p-3">
                  <div className="mb-2 font-mono text-xs text-dim truncate">{shortPath(g.path)}</div>
                  {g.changes.map(({ change, index }) => (
                    <label key={index} className="flex items-start gap-3 py-1 text-sm">
                      <input
                        type="checkbox"
                        className="mt-1 accent-amber"
                        checked={!unticked.has(index)}
                        onChange={() => toggle(index)}
                      />
                      <span className="w-28 shrink-0 text-xs text-muted pt-0.5">{cleanupFieldLabels[change.field]}</span>
                      <span className="min-w-0 flex-1">
                        <span className="block truncate text-dim line-through">{change.old}</span>
                        <span className="block truncate text-cream">{change.new}</span>
                      </span>
                    </label>
                  ))}
                </div>
              ))}
            </div>
          </>
        )}
        <p className="mt-4 text-xs text-dim">
          Changes are written into the music files and backed up first (Settings › Undo Last Tag Edit).
        </p>
        <div className="mt-5 flex justify-end gap-2">
          <Button variant="ghost" onClick={onClose}>
            {any ? "Cancel" : "Close"}
          </Button>
          {any && (
            <Button variant="primary" disabled={applying || accepted.length === 0} onClick={() => void apply()}>
              {applying ? "Cleaning…" : `Apply ${pluralize(accepted.length, "change")}`}
            </Button>
          )}
        </div>
      </div>
    </Modal>
  );
}
