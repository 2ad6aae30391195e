// Commands of the application core: settings record, windows, tray, about and file commands.
#include "core/about.h"
#include "core/app_state.h"
#include "core/commands.h"
#include "core/events.h"
#include "core/now_playing.h"
#include "core/settings.h"
#include "core/shell_services.h"
#include "library/settings_record.h"
#include "platform/open_external.h"

namespace zunavo {

// Each entry gives the registry a name, the arguments the command takes and a handler. A handler
// ends early with the error of the first step that fails, and a command with nothing to report
// answers with a JSON null.
void register_app_commands(CommandRegistry& r) {
    r.add("get_settings", {}, [](const Args&, CommandContext& ctx) -> Result<Json> {
        return load_settings(ctx.state);
    });

    r.add("set_composer_fallback", {{"enabled", ArgKind::boolean}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(bool enabled, a.req<bool>("enabled"));
              // The setting is stored as the text "true" or "false". A failed write ends the
              // command here, so no page is told of a change that was not stored.
              ZN_TRY_STATUS(with_db_write(ctx.state, [&](db::Connection& c) {
                  return set_setting(c, "composer_fallback", enabled ? "true" : "false");
              }));
              // Sent after the write, so that a view reading again on this event finds the new
              // value.
              ctx.events.emit_all("library-changed", nullptr);
              return load_settings(ctx.state);
          });

    r.add("show_main_window", {}, [](const Args&, CommandContext& ctx) -> Result<Json> {
        ctx.shell.show_main();
        return Json(nullptr);
    });

    r.add("toggle_mini_player", {}, [](const Args&, CommandContext& ctx) -> Result<Json> {
        ZN_TRY_STATUS(ctx.shell.toggle_mini_window());
        return Json(nullptr);
    });

    r.add("now_playing",
          {{"title", ArgKind::text, true},
           {"artist", ArgKind::text, true},
           {"playing", ArgKind::boolean}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              // Title and artist may be left out, as the third field of their entries allows,
              // while a call without the playing flag fails.
              ZN_TRY(auto title, a.opt<std::string>("title"));
              ZN_TRY(auto artist, a.opt<std::string>("artist"));
              ZN_TRY(bool playing, a.req<bool>("playing"));
              const TrayTexts t = now_playing_texts(title, artist, playing);
              ctx.shell.set_tray_texts(t.now_line, t.toggle_text, t.tooltip);
              return Json(nullptr);
          });

    r.add("app_info", {},
          [](const Args&, CommandContext&) -> Result<Json> { return app_info_record(); });

    r.add("open_developer_link", {{"kind", ArgKind::text}},
          [](const Args& a, CommandContext&) -> Result<Json> {
              ZN_TRY(auto kind, a.req<std::string>("kind"));
              // The caller names a kind, not a target: one that gives an error here ends the
              // command before anything is opened.
              ZN_TRY(auto target, developer_link_target(kind));
              ZN_TRY_STATUS(platform::open_with_explorer(target));
              return Json(nullptr);
          });

    r.add("save_png", {{"path", ArgKind::path}, {"data", ArgKind::bytes}},
          [](const Args& a, CommandContext&) -> Result<Json> {
              ZN_TRY(auto path, a.req_path("path"));
              ZN_TRY(auto data, a.req<std::vector<uint8_t>>("data"));
              // Both arguments are read before this step, so a call with a missing or wrong one
              // fails without touching the file.
              ZN_TRY_STATUS(save_png(path, data));
              return Json(nullptr);
          });
}

}  // namespace zunavo
