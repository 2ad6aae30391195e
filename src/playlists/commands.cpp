// Commands of playlists: the list, one playlist's page, creating, renaming and deleting
// playlists, their entries and the mixtape layout.
#include "core/commands.h"
#include "core/app_state.h"
#include "library/smart_query.h"
#include "playlists/entries.h"
#include "playlists/mixtape.h"
#include "playlists/playlist_edit.h"
#include "playlists/playlist_page.h"

namespace zunavo {

namespace {

// Runs a playlist edit on the shared connection. Playlists are nothing the catalogue's kept
// summaries or a song's record read, so an edit leaves them current.
template <typename F>
auto edit_playlists(AppState& state, F&& edit) {
    // The edit runs inside without_song_change, which runs inside with_db_write, all on the same
    // connection, and its result comes back through both. Only edits that leave the songs
    // themselves alone may go through here.
    return with_db_write(
        state, [&](db::Connection& c) { return without_song_change(c, [&] { return edit(c); }); });
}

}  // namespace

// Each handler reads its arguments before it touches the database, so a bad argument ends the
// command with nothing written. Reads go through with_db and changes through edit_playlists. An
// argument marked true in its list is optional and must be read with opt; the others are read with
// req.
void register_playlists_commands(CommandRegistry& r) {
    // The JSON is built from the list after with_db has returned, not inside the database call.
    r.add("playlists", {}, [](const Args&, CommandContext& ctx) -> Result<Json> {
        ZN_TRY(auto list, with_db(ctx.state, [](db::Connection& c) { return list_playlists(c); }));
        return playlist_summaries_to_json(list);
    });
    // A large smart playlist's songs are kept as answer text, not read and written again.
    r.add_text("playlist", {{"id", ArgKind::integer}},
               [](const Args& a, CommandContext& ctx) -> Result<JsonText> {
                   ZN_TRY(int64_t id, a.req<int64_t>("id"));
                   return with_db(ctx.state,
                                  [&](db::Connection& c) { return playlist_page_text(c, id); });
               });
    // Answers with the new playlist's summary, so the caller needs no second request to learn what
    // was created.
    r.add("new_playlist",
          {{"name", ArgKind::text}, {"kind", ArgKind::text}, {"rules", ArgKind::text, true}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(auto name, a.req<std::string>("name"));
              ZN_TRY(auto kind, a.req<std::string>("kind"));
              // The kind is refused here, before a write begins. The message spells out the
              // accepted kinds by hand, so a kind added to is_playlist_kind must be added to this
              // text as well.
              if (!is_playlist_kind(kind))
                  return invalid_args_error("new_playlist", "kind",
                                            "unknown variant `" + kind +
                                                "`, expected one of `normal`, `mixtape`, `smart`");
              ZN_TRY(auto rules, a.opt<std::string>("rules"));
              // The edit captures the arguments by reference. That holds because its result is
              // needed here, so it has run before they go out of scope.
              ZN_TRY(auto summary, edit_playlists(ctx.state, [&](db::Connection& c) {
                         return create_playlist(c, name, kind, rules);
                     }));
              return playlist_summary_to_json(summary);
          });
    // The name is required even when only the rules are to change; rename_playlist takes both.
    // Rules that were not sent reach it as an empty optional, which is different from an empty
    // text.
    r.add("edit_playlist",
          {{"id", ArgKind::integer}, {"name", ArgKind::text}, {"rules", ArgKind::text, true}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(int64_t id, a.req<int64_t>("id"));
              ZN_TRY(auto name, a.req<std::string>("name"));
              ZN_TRY(auto rules, a.opt<std::string>("rules"));
              ZN_TRY(auto summary, edit_playlists(ctx.state, [&](db::Connection& c) {
                         return rename_playlist(c, id, name, rules);
                     }));
              return playlist_summary_to_json(summary);
          });
    // Like the other commands below that only change something, it answers null on success; a
    // failure comes back as the error of the edit.
    r.add("remove_playlist", {{"id", ArgKind::integer}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(int64_t id, a.req<int64_t>("id"));
              ZN_TRY_STATUS(edit_playlists(
                  ctx.state, [&](db::Connection& c) { return delete_playlist(c, id); }));
              return Json(nullptr);
          });
    // Without a side, add_playlist_entries chooses one: by length for a mixtape, side A for other
    // kinds. The ids are inserted in the order given, and an id that is listed twice is not
    // filtered out.
    r.add("playlist_add",
          {{"playlistId", ArgKind::integer},
           {"songIds", ArgKind::integers},
           {"side", ArgKind::text, true}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(int64_t playlist, a.req<int64_t>("playlistId"));
              ZN_TRY(auto songs, a.req<std::vector<int64_t>>("songIds"));
              ZN_TRY(auto side, a.opt<std::string>("side"));
              ZN_TRY_STATUS(edit_playlists(ctx.state, [&](db::Connection& c) {
                  return add_playlist_entries(c, playlist, songs, side);
              }));
              return Json(nullptr);
          });
    // The ids are those of the entries (playlist_songs rows), not of songs, so one of two entries
    // of the same song can be removed alone.
    r.add("playlist_remove", {{"playlistId", ArgKind::integer}, {"entryIds", ArgKind::integers}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(int64_t playlist, a.req<int64_t>("playlistId"));
              ZN_TRY(auto entries, a.req<std::vector<int64_t>>("entryIds"));
              ZN_TRY_STATUS(edit_playlists(ctx.state, [&](db::Connection& c) {
                  return remove_playlist_entries(c, playlist, entries);
              }));
              return Json(nullptr);
          });
    // Both places count from 0 in the order of entry_ids_in_order, over the whole playlist and not
    // per side. A place past the end changes nothing, yet the command still answers null.
    r.add("playlist_move",
          {{"playlistId", ArgKind::integer}, {"from", ArgKind::index}, {"to", ArgKind::index}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(int64_t playlist, a.req<int64_t>("playlistId"));
              ZN_TRY(uint64_t from, a.req<uint64_t>("from"));
              ZN_TRY(uint64_t to, a.req<uint64_t>("to"));
              ZN_TRY_STATUS(edit_playlists(ctx.state, [&](db::Connection& c) {
                  return move_playlist_entry(c, playlist, from, to);
              }));
              return Json(nullptr);
          });
    // The text is handed on without being parsed in this handler. When songs are added,
    // side_capacity looks in the playlist's meta for a number "tape", and falls back to a default
    // when it finds none.
    r.add("playlist_meta", {{"playlistId", ArgKind::integer}, {"meta", ArgKind::text}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(int64_t playlist, a.req<int64_t>("playlistId"));
              ZN_TRY(auto meta, a.req<std::string>("meta"));
              ZN_TRY_STATUS(edit_playlists(ctx.state, [&](db::Connection& c) {
                  return set_playlist_meta(c, playlist, meta);
              }));
              return Json(nullptr);
          });
    // Both sides travel in one edit, so arrange_mixtape sees the whole layout at once instead of
    // one side per write. Both lists are required; a side without songs is sent as an empty list.
    r.add("mixtape_arrange",
          {{"playlistId", ArgKind::integer},
           {"sideA", ArgKind::integers},
           {"sideB", ArgKind::integers}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(int64_t playlist, a.req<int64_t>("playlistId"));
              ZN_TRY(auto side_a, a.req<std::vector<int64_t>>("sideA"));
              ZN_TRY(auto side_b, a.req<std::vector<int64_t>>("sideB"));
              ZN_TRY_STATUS(edit_playlists(ctx.state, [&](db::Connection& c) {
                  return arrange_mixtape(c, playlist, side_a, side_b);
              }));
              return Json(nullptr);
          });
}

}  // namespace zunavo
