#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "library/song_query.h"

namespace zunavo {

struct AppState;
class ShellServices;

struct ClipboardResult {
    uint64_t files = 0;     // songs found
    bool numbered = false;  // the clipboard holds the staged folder, not the songs' own files
};

Json clipboard_result_to_json(const ClipboardResult& r);

// The staging root of clipboard copies: "clipboard" beside the artwork folder. Each process
// stages in a folder of its own below it (OwnedFolder).
std::filesystem::path clipboard_staging_root(const AppState& state);

// What goes on the clipboard for these songs: the folder `root`/{safe name} holding a numbered
// hard link per song and an M3U playlist of them, or, when any link cannot be made, the songs'
// own files in order (`root` is then removed). Empties `root` first: the copy's root is the
// process's own staging folder.
struct StagedCopy {
    std::vector<std::filesystem::path> files;
    bool numbered = false;
};
Result<StagedCopy> stage_clipboard_copy(const std::filesystem::path& root,
                                        const std::vector<SongFile>& songs,
                                        const std::string& name);

// Stages the songs in this process's staging folder (made at the first copy) and hands the
// files to the shell's clipboard. Copies run one at a time (they share that folder). "Nothing to
// copy" when there are no songs; "Couldn't put the files on the clipboard" when the shell cannot
// take them.
Result<ClipboardResult> copy_songs_to_clipboard(AppState& state, ShellServices& shell,
                                                const std::vector<SongFile>& songs,
                                                const std::string& name);

}  // namespace zunavo
