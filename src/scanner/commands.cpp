/*
 * Handles the commands that change the music folders, start a scan, switch folder watching and
 * tell whether a song's file is cut short. A folder command loads the saved list, works out the
 * new one and saves it before the watcher and the scan are started, then answers with freshly
 * loaded settings. The order of the list matters, as its first folder is the main one. The check
 * for a cut file stands apart: it uses a stored finding if there is one, and otherwise walks the
 * file and stores the result.
 */
#include <algorithm>

#include "audio/kept_walk.h"
#include "core/app_state.h"
#include "core/commands.h"
#include "core/runtime.h"
#include "core/settings.h"
#include "core/shell_services.h"
#include "library/library_folders.h"
#include "library/settings_record.h"
#include "library/song_query.h"
#include "scanner/folder_watcher.h"
#include "scanner/scan_job.h"
#include "scanner/song_reader.h"

namespace zunavo {

namespace {

Status save_folders(AppState& state, const std::vector<std::string>& folders) {
    return with_db_write(state,
                         [&](db::Connection& c) { return save_library_folders(c, folders); });
}

// After a change of the list: restart the watcher (in the background), then scan.
Status restart_and_scan(CommandContext& ctx) {
    start_folder_watcher_in_background(ctx.state, ctx.events);
    start_library_scan(ctx.state, ctx.events);
    return {};
}

Result<Json> set_music_folder(const Args& a, CommandContext& ctx) {
    ZN_TRY(auto path, a.req_path("path"));
    if (!is_existing_folder(path)) return AppError::msg("Not a folder: " + path);
    // Comes before the list is touched: if the grant fails, the command returns and the saved
    // folders stay as they were.
    ZN_TRY_STATUS(ctx.shell.grant_folder(path, GrantedFiles::songs_and_pictures));
    ZN_TRY(auto old, load_library_folders(ctx.state));
    // The chosen folder goes first and so becomes the main one. Old folders that contain it or lie
    // inside it are dropped, so that no two entries overlap on its account: choosing /m/a with
    // [/m, /x] saved gives [/m/a, /x].
    std::vector<std::string> list{path};
    for (const auto& f : old)
        if (!is_within(f, path) && !is_within(path, f)) list.push_back(f);
    ZN_TRY_STATUS(save_folders(ctx.state, list));
    ZN_TRY_STATUS(restart_and_scan(ctx));
    return load_settings(ctx.state);
}

// Sorts the paths into three groups: added, already covered by a listed folder, and ignored
// because no such folder exists. The last is reported only as a number.
Result<Json> add_library_folders(const Args& a, CommandContext& ctx) {
    ZN_TRY(auto paths, a.req_paths("paths"));
    std::vector<std::string> kept;
    for (const auto& p : paths)
        if (is_existing_folder(p)) kept.push_back(p);
    const int64_t ignored = static_cast<int64_t>(paths.size() - kept.size());

    ZN_TRY(auto working, load_library_folders(ctx.state));
    std::vector<std::string> added, already;
    for (const auto& d : kept) {
        // Compares with the working list, which includes folders accepted earlier in this request.
        // Sending /m and then /m/a reports the second as already included; in the reverse order
        // both count as added, but only /m remains in the list.
        const bool covered = std::any_of(working.begin(), working.end(),
                                         [&](const std::string& e) { return is_within(d, e); });
        if (covered) {
            already.push_back(d);
            continue;
        }
        // Must be worked out before the erase, which may remove the first entry. If the new folder
        // contains the main one, it takes over first place: adding /m to [/m/a, /x] gives [/m,
        // /x], not [/x, /m].
        const bool main_inside = !working.empty() && is_within(working.front(), d);
        std::erase_if(working, [&](const std::string& f) { return is_within(f, d); });
        if (main_inside)
            working.insert(working.begin(), d);
        else
            working.push_back(d);
        added.push_back(d);
    }
    // With nothing new there is no save and no scan. Otherwise every grant must succeed before the
    // list is saved.
    if (!added.empty()) {
        for (const auto& d : added)
            ZN_TRY_STATUS(ctx.shell.grant_folder(d, GrantedFiles::songs_and_pictures));
        ZN_TRY_STATUS(save_folders(ctx.state, working));
        ZN_TRY_STATUS(restart_and_scan(ctx));
    }
    ZN_TRY(auto settings, load_settings(ctx.state));
    Json out = Json::object();
    out["added"] = added;
    out["alreadyIncluded"] = already;
    out["ignored"] = ignored;
    out["settings"] = std::move(settings);
    return out;
}

// Removes a listed folder as a whole; a path that merely lies inside one matches nothing.
Result<Json> remove_library_folder(const Args& a, CommandContext& ctx) {
    ZN_TRY(auto path, a.req_path("path"));
    ZN_TRY(auto old, load_library_folders(ctx.state));
    std::vector<std::string> remaining;
    for (const auto& f : old)
        if (!same_folder(f, path)) remaining.push_back(f);
    // Checked before saving, so the last folder cannot be removed.
    if (remaining.empty()) return AppError::msg("Zunavo needs at least one music folder");
    // Equal sizes mean the path was not in the list: the current settings are returned without a
    // write or a scan.
    if (remaining.size() == old.size()) return load_settings(ctx.state);
    ZN_TRY_STATUS(save_folders(ctx.state, remaining));
    ZN_TRY_STATUS(restart_and_scan(ctx));
    return load_settings(ctx.state);
}

Result<Json> rescan_library(const Args&, CommandContext& ctx) {
    start_library_scan(ctx.state, ctx.events);
    return Json(nullptr);
}

Result<Json> set_watch_enabled(const Args& a, CommandContext& ctx) {
    ZN_TRY(bool enabled, a.req<bool>("enabled"));
    // The new value is stored first because the watcher's start is not handed it as an argument.
    // The start is called for both values, not just for true.
    ZN_TRY_STATUS(with_db_write(ctx.state, [&](db::Connection& c) {
        return set_setting(c, "watch_enabled", enabled ? "true" : "false");
    }));
    start_folder_watcher_in_background(ctx.state, ctx.events);
    return load_settings(ctx.state);
}

// Whether the song's file is cut short: the page ends a song early at its listed length only
// then, where the file's header tells more than it holds. What the scan found of the file as it
// is now answers without a new walk.
Result<Json> song_file_cut(const Args& a, CommandContext& ctx) {
    ZN_TRY(int64_t song_id, a.req<int64_t>("songId"));
    ZN_TRY(const std::optional<SongFileRow> row,
           with_db(ctx.state, [&](db::Connection& c) { return song_file_row(c, song_id); }));
    if (!row) return AppError::msg("Song not found");
    // An exception thrown by the blocking work becomes an ordinary command error.
    try {
        // The closure takes its own copy of the row, so the work does not depend on this
        // function's locals.
        const auto kept = ctx.runtime.run_blocking([r = *row] { return current_finding(r); });
        // A stored finding may lack an answer on this point; then the file is walked after all.
        if (kept && kept->cut) return Json(*kept->cut);
        const bool cut =
            ctx.runtime.run_blocking([p = row->path] { return scanner::song_file_cut_short(p); });
        // Kept for the runs after this one.
        (void)ctx.runtime.run_blocking([&state = ctx.state, song_id, r = *row, cut] {
            return with_db_write(state, [&](db::Connection& c) {
                return keep_walked_finding(c, song_id, r, {std::nullopt, cut});
            });
        });
        return Json(cut);
    } catch (const std::exception& e) {
        return AppError::msg(e.what());
    }
}

}  // namespace

// The argument names declared here are the ones the handlers ask for through `a.req...`, so a
// rename has to be made in both places.
void register_scanner_commands(CommandRegistry& r) {
    r.add("set_music_folder", {{"path", ArgKind::path}}, set_music_folder);
    r.add("add_library_folders", {{"paths", ArgKind::paths}}, add_library_folders);
    r.add("remove_library_folder", {{"path", ArgKind::path}}, remove_library_folder);
    r.add("rescan_library", {}, rescan_library);
    r.add("set_watch_enabled", {{"enabled", ArgKind::boolean}}, set_watch_enabled);
    r.add("song_file_cut", {{"songId", ArgKind::integer}}, song_file_cut);
}

}  // namespace zunavo
