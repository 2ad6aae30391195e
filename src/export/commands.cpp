// Commands of export: exporting songs to a folder or drive, stopping it, showing the folder,
// ejecting the drive, and copying songs to the clipboard.
#include <memory>

#include "core/app_state.h"
#include "core/commands.h"
#include "core/runtime.h"
#include "export/clipboard_copy.h"
#include "export/eject.h"
#include "export/export_job.h"
#include "platform/open_external.h"

namespace zunavo {

namespace {

// The path is copied out under the lock, which ends with this statement, so callers do slow work
// such as ejecting without holding it.
std::optional<std::filesystem::path> last_export(AppState& state) {
    return *state.last_export.lock();
}

}  // namespace

void register_export_commands(CommandRegistry& r) {
    // Read once: where mounts and block devices are described (fixture trees in tests).
    auto probe = std::make_shared<const DriveProbe>(DriveProbe::from_environment());

    // Handlers run after this function has returned, so each one that needs the probe keeps a
    // share of it; a reference to the local would dangle.
    r.add("export_songs",
          {{"songIds", ArgKind::integers}, {"name", ArgKind::text}, {"destination", ArgKind::path}},
          [probe](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(auto ids, a.req<std::vector<int64_t>>("songIds"));
              ZN_TRY(auto name, a.req<std::string>("name"));
              ZN_TRY(auto destination, a.req_path("destination"));
              // The ids become files before the export is started, so a failed lookup is this
              // command's error and nothing starts.
              ZN_TRY(auto songs, song_files_by_ids(ctx.state, ids));
              ZN_TRY_STATUS(
                  start_export(ctx.state, ctx.events, *probe,
                               {std::move(songs), std::move(destination), std::move(name)}));
              return Json(nullptr);
          });
    r.add("cancel_export", {}, [](const Args&, CommandContext& ctx) -> Result<Json> {
        // Sets the flag and returns at once: the null answer does not tell that an export has
        // stopped, or that one was running.
        ctx.state.export_cancel.exchange(true);
        return Json(nullptr);
    });
    r.add("reveal_export", {}, [](const Args&, CommandContext& ctx) -> Result<Json> {
        auto folder = last_export(ctx.state);
        if (!folder) return AppError::msg("Nothing exported yet");
        ZN_TRY_STATUS(platform::open_with_explorer(folder->string()));
        return Json(nullptr);
    });
    r.add("eject_export_drive", {}, [probe](const Args&, CommandContext& ctx) -> Result<Json> {
        auto folder = last_export(ctx.state);
        if (!folder) return AppError::msg("Nothing exported yet");
        // Only the presence of a label counts here. It is looked up anew, so a folder whose drive
        // is no longer mounted is turned away before the eject is tried.
        if (!volume_label(*probe, *folder))
            return AppError::msg("That folder isn't on a removable drive");
        // The closure refers to this call's folder and probe, so run_blocking must not return
        // before the work has ended.
        ZN_TRY(auto name, ctx.runtime.run_blocking(
                              [&] { return eject_drive(*probe, EjectTools{}, *folder); }));
        return Json(name);
    });
    r.add("copy_songs_to_clipboard", {{"songIds", ArgKind::integers}, {"name", ArgKind::text}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(auto ids, a.req<std::vector<int64_t>>("songIds"));
              ZN_TRY(auto name, a.req<std::string>("name"));
              ZN_TRY(auto songs, song_files_by_ids(ctx.state, ids));
              // Ids that lead to no song are not caught here; the empty list makes this call fail
              // with its own message.
              ZN_TRY(auto result, copy_songs_to_clipboard(ctx.state, ctx.shell, songs, name));
              return clipboard_result_to_json(result);
          });
}

}  // namespace zunavo
