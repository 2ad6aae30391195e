import { Copy, HardDrive } from "lucide-react";
import { Button } from "../ui/Button";
import { fileManagerName, pasteShortcut } from "../platform";
import type { Song } from "../types";
import { copyToClipboard, exportToFolder } from "./actions";

/** Copy and export buttons for a whole list of songs. */
export function SongFileButtons({ songs, name }: { songs: Song[]; name: string }) {
  const empty = songs.length === 0;
  return (
    <>
      <Button
        variant="ghost"
        disabled={empty}
        title={`Copy the files, then paste them in ${fileManagerName} (${pasteShortcut})`}
        onClick={() => void copyToClipboard(songs, name)}
      >
        <Copy size={16} /> Copy Files
      </Button>
      <Button variant="ghost" disabled={empty} title="Copy the files to a folder or pen drive" onClick={() => void exportToFolder(songs, name)}>
        <HardDrive size={16} /> Export to Folder…
      </Button>
    </>
  );
}
