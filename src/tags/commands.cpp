// Commands of the tag editor.
#include <optional>
#include <string>

#include "core/app_state.h"
#include "core/commands.h"
#include "library/song_query.h"
#include "tags/lyrics.h"

namespace zunavo {

void register_tags_commands(CommandRegistry& r) {
    r.add("song_lyrics", [](const Args& a, CommandContext& ctx) -> Result<Json> {
        ZN_TRY(int64_t song_id, a.req<int64_t>("songId"));
        // The lock covers the lookup only; the files are read without it.
        ZN_TRY(const std::optional<std::string> path,
               with_db(ctx.state, [&](db::Connection& c) { return song_path(c, song_id); }));
        if (!path) return Json(nullptr);
        return lyrics_to_json(find_song_lyrics(*path));
    });
}

}  // namespace zunavo
