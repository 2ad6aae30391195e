// The background loudness measurement's counts, read again whenever the core reports progress.
import { useEffect, useState } from "react";
import { api } from "../../api";
import { listen, type Unlisten } from "../../shell";
import type { LoudnessStatus } from "../../types";

export function useLoudnessStatus(): LoudnessStatus | null {
  const [status, setStatus] = useState<LoudnessStatus | null>(null);
  useEffect(() => {
    let live = true;
    const refresh = () => {
      api.loudnessStatus().then(
        (s) => live && setStatus(s),
        () => {},
      );
    };
    refresh();
    const pending: Promise<Unlisten>[] = [listen("loudness-progress", refresh), listen("loudness-finished", refresh)];
    return () => {
      live = false;
      for (const p of pending) void p.then((unlisten) => unlisten());
    };
  }, []);
  return status;
}
