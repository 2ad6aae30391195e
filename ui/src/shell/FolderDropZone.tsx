import { useEffect, useRef, useState } from "react";
import { FolderPlus } from "lucide-react";
import { listen, type Unlisten } from "../shell";

export interface FolderDropZoneProps {
  onDropPaths: (paths: string[]) => void;
  label: string;
}

interface DropPayload {
  paths?: string[];
}

/** The overlay shown while files are dragged over the window; a drop hands over the paths. */
export function FolderDropZone({ onDropPaths, label }: FolderDropZoneProps) {
  const [shown, setShown] = useState(false);
  const latest = useRef(onDropPaths);
  latest.current = onDropPaths;

  useEffect(() => {
    let alive = true;
    const subscriptions: Promise<Unlisten>[] = [
      listen("drag-enter", () => setShown(true)),
      listen("drag-over", () => setShown(true)),
      listen("drag-leave", () => setShown(false)),
      listen<DropPayload | null>("drag-drop", ({ payload }) => {
        setShown(false);
        const paths = Array.isArray(payload?.paths) ? payload.paths : [];
        if (paths.length > 0) latest.current(paths);
      }),
    ];
    const unlistens: Unlisten[] = [];
    for (const s of subscriptions) {
      s.then(
        (unlisten) => (alive ? unlistens.push(unlisten) : unlisten()),
        () => {},
      );
    }
    return () => {
      alive = false;
      for (const unlisten of unlistens) unlisten();
    };
  }, []);

  if (!shown) return null;
  return (
    <div
      data-testid="drop-zone"
      className="fixed inset-4 z-[60] flex items-center justify-center rounded-3xl bg-ink/70 backdrop-blur pointer-events-none"
    >
      <div className="w-full h-full flex flex-col items-center justify-center rounded-3xl border-2 border-dashed border-amber text-center">
        <FolderPlus size={56} className="text-amber" aria-hidden />
        <div className="mt-4 font-display font-bold text-2xl">{label}</div>
        <div className="text-sm text-muted">Files stay where they are. Nothing is copied or moved.</div>
      </div>
    </div>
  );
}
