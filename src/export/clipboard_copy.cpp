/*
 * Puts songs on the clipboard, as one folder of hard links with a playlist where links can be
 * made, otherwise as the songs' own files. copy_songs_to_clipboard claims the process's staging
 * folder once, has stage_clipboard_copy refill it for each copy, and hands the resulting paths to
 * the shell.
 */
#include "export/clipboard_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/app_state.h"
#include "core/shell_services.h"
#include "export/file_copy.h"
#include "export/file_names.h"

namespace zunavo {

namespace fs = std::filesystem;

namespace {

void remove_tree_ignoring_errors(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

}  // namespace

Json clipboard_result_to_json(const ClipboardResult& r) {
    Json j = Json::object();
    j["files"] = r.files;
    j["numbered"] = r.numbered;
    return j;
}

fs::path clipboard_staging_root(const AppState& state) {
    // An artwork folder /data/artwork gives /data/clipboard; a bare relative "artwork" has no
    // parent and gives artwork/clipboard.
    const fs::path parent = state.artwork_dir.parent_path();
    return (parent.empty() ? state.artwork_dir : parent) / "clipboard";
}

Result<StagedCopy> stage_clipboard_copy(const fs::path& root, const std::vector<SongFile>& songs,
                                        const std::string& name) {
    // Links left from an earlier copy would make linkat fail wherever a name occurs again.
    remove_tree_ignoring_errors(root);
    const std::string safe = sanitize_file_name(name);
    const fs::path folder = root / safe;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return AppError::io(ec.value());

    const auto names = export_file_names(songs);
    bool linked = true;
    for (size_t i = 0; i < songs.size() && i < names.size(); ++i) {
        const fs::path link = folder / names[i];
        // A hard link cannot cross file systems, so a song on another drive fails here. With
        // AT_SYMLINK_FOLLOW a song path that is a symbolic link yields a link to its target.
        if (::linkat(AT_FDCWD, songs[i].path.c_str(), AT_FDCWD, link.c_str(), AT_SYMLINK_FOLLOW) !=
            0) {
            linked = false;
            break;
        }
    }
    StagedCopy staged;
    if (linked) {
        const std::string playlist = safe + ".m3u";
        // A failure here is returned as an error; only a failed link leads to the songs' own
        // files.
        ZN_TRY_STATUS(write_file_atomically(
            build_m3u(songs, names), folder / ("." + playlist + ".partial"), folder / playlist));
        staged.files = {folder};
        staged.numbered = true;
        return staged;
    }
    remove_tree_ignoring_errors(root);
    for (const auto& s : songs) staged.files.emplace_back(s.path);
    return staged;
}

Result<ClipboardResult> copy_songs_to_clipboard(AppState& state, ShellServices& shell,
                                                const std::vector<SongFile>& songs,
                                                const std::string& name) {
    if (songs.empty()) return AppError::msg("Nothing to copy");
    // Held until the function returns, so no other copy empties the folder before the shell has
    // been given its paths.
    auto own = state.clipboard_staging.lock();
    // A failed claim leaves this empty, and the next copy tries again.
    if (!*own) {
        ZN_TRY(auto claimed, OwnedFolder::claim(clipboard_staging_root(state)));
        own->emplace(std::move(claimed));
    }
    ZN_TRY(auto staged, stage_clipboard_copy((*own)->path(), songs, name));
    if (!shell.set_clipboard_files(staged.files))
        return AppError::msg("Couldn't put the files on the clipboard");
    return ClipboardResult{songs.size(), staged.numbered};
}

}  // namespace zunavo
