// Commands of the tag editor.
#include <optional>
#include <string>
#include <unordered_map>

#include "core/app_state.h"
#include "core/commands.h"
#include "core/runtime.h"
#include "core/settings.h"
#include "library/settings_record.h"
#include "library/song_query.h"
#include "tags/cleanup.h"
#include "tags/commands.h"
#include "tags/lyrics.h"
#include "tags/tag_file.h"
#include "tags/tag_writer.h"

namespace zunavo {

namespace {

// A required argument read by the record's own reader; its failure is the argument error.
template <typename T, typename F>
Result<T> req_record(const Args& a, const std::string& key, F&& read) {
    // An absent argument fails here with the error of `req`; a present one that `read` refuses
    // gets its reason wrapped with the command and the argument name.
    ZN_TRY(const Json v, a.req<Json>(key));
    auto r = read(v);
    if (!r) return invalid_args_error(a.command(), key, r.error().text());
    return r;
}

Json changes_to_json(const std::vector<Change>& changes) {
    // Starting from an array makes an empty list come out as [] and not as null.
    Json out = Json::array();
    for (const Change& c : changes) out.push_back(change_to_json(c));
    return out;
}

}  // namespace

// The writing commands capture `reimport` by value, since the registered handlers run after this
// function has returned.
void register_tags_commands(CommandRegistry& r, ReimportSongs reimport) {
    r.add("song_lyrics", {{"songId", ArgKind::integer}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(int64_t song_id, a.req<int64_t>("songId"));
              // The lock covers the lookup only; the files are read without it.
              ZN_TRY(const std::optional<std::string> path,
                     with_db(ctx.state, [&](db::Connection& c) { return song_path(c, song_id); }));
              // A song id with no path answers null here, while `read_tags` treats an unknown song
              // as an error.
              if (!path) return Json(nullptr);
              return lyrics_to_json(find_song_lyrics(*path));
          });

    r.add("read_tags", {{"songId", ArgKind::integer}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(const int64_t song_id, a.req<int64_t>("songId"));
              ZN_TRY(const auto songs, load_song_paths(ctx.state, {song_id}));
              // This check also guards `songs.front()` below, which must not be called on an empty
              // list.
              if (songs.empty()) return AppError::msg("Song not found");
              ZN_TRY(const FileTags tags, read_file_tags(songs.front().path));
              return tag_fields_to_json(tags.fields);
          });

    // The writers hold the library write lock for long: they run on the blocking pool so that
    // they never starve the command tasks.
    r.add("write_tags", {{"songIds", ArgKind::integers}, {"patch", ArgKind::record}},
          [reimport](const Args& a, CommandContext& ctx) -> Result<Json> {
              // Arguments are read and checked before the blocking pool is entered, so a bad
              // request does not occupy one of its threads.
              ZN_TRY(const auto ids, a.req<std::vector<int64_t>>("songIds"));
              ZN_TRY(const TagPatch patch, req_record<TagPatch>(a, "patch", tag_patch_from_json));
              // A year no date can be read back with is refused before any song is touched (other
              // refused numbers are each song's failure, as the writer finds them).
              if (year_beyond_dates(patch.year)) return parse_patch_year(patch.year).error();
              // The inner function borrows `ids` and `patch` by reference. That holds because this
              // handler returns the result of the call, so its locals are still alive while the
              // work runs.
              return ctx.runtime.run_blocking([&]() -> Result<Json> {
                  ZN_TRY(const auto songs, load_song_paths(ctx.state, ids));
                  std::vector<WorkItem> work;
                  // Each song gets its own copy of the same patch. The list is built from the
                  // songs found, so an id that `load_song_paths` does not return has no work item.
                  for (const SongPath& s : songs) work.push_back({s.id, s.path, patch});
                  ZN_TRY(const WriteReport report,
                         apply_tag_patch(ctx.state, ctx.events, std::move(work), reimport));
                  return write_report_to_json(report);
              });
          });

    r.add("tag_undo_available", {}, [](const Args&, CommandContext& ctx) -> Result<Json> {
        ZN_TRY(const bool any, tag_undo_available(ctx.state));
        return Json(any);
    });

    r.add("undo_tag_edit", {}, [reimport](const Args&, CommandContext& ctx) -> Result<Json> {
        return ctx.runtime.run_blocking([&]() -> Result<Json> {
            // The answer is the plain count returned by `undo_tag_edit`.
            ZN_TRY(const uint64_t restored, undo_tag_edit(ctx.state, ctx.events, reimport));
            return Json(restored);
        });
    });

    r.add("set_cleanup_patterns", {{"patterns", ArgKind::texts}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(const auto patterns, a.req<std::vector<std::string>>("patterns"));
              // Stored in the form `load_cleanup_patterns` parses: the text of a JSON array under
              // the same setting name. The words are kept as given; blank ones are dropped later,
              // when the rules are built.
              const std::string stored = Json(patterns).dump();
              ZN_TRY_STATUS(with_db_write(ctx.state, [&](db::Connection& c) {
                  return set_setting(c, "cleanup_patterns", stored);
              }));
              // The settings are read again after the write, so the answer includes the new words.
              return load_settings(ctx.state);
          });

    r.add("cleanup_preview", {{"songIds", ArgKind::integers, true}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              // Leaving the argument out previews the whole library; an empty list previews
              // nothing.
              ZN_TRY(const auto ids, a.opt<std::vector<int64_t>>("songIds"));
              ZN_TRY(const auto changes, cleanup_preview(ctx.state, ids));
              return changes_to_json(changes);
          });

    r.add("cleanup_apply", {{"changes", ArgKind::records}},
          [reimport](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(const auto changes,
                     req_record<std::vector<Change>>(a, "changes", changes_from_json));
              return ctx.runtime.run_blocking([&]() -> Result<Json> {
                  // Changes are grouped before the lookup, so each run of changes of one song
                  // needs one path. The ids may still repeat when a song's changes are not next to
                  // each other; the map below then holds a single entry for them.
                  std::vector<WorkItem> work = cleanup_work(changes);
                  // The file written is the catalogue's for the song id: the page's path is not
                  // trusted.
                  std::vector<int64_t> ids;
                  for (const WorkItem& w : work) ids.push_back(w.song_id);
                  ZN_TRY(const auto songs, load_song_paths(ctx.state, ids));
                  std::unordered_map<int64_t, std::string> paths;
                  for (const SongPath& s : songs) paths.emplace(s.id, s.path);
                  // Items of songs the lookup did not return have to go before the next loop,
                  // because `paths.at` throws for an id it does not hold.
                  std::erase_if(work,
                                [&](const WorkItem& w) { return !paths.contains(w.song_id); });
                  for (WorkItem& w : work) w.path = paths.at(w.song_id);
                  // `work` is moved into the writer and must not be used afterwards.
                  ZN_TRY(const WriteReport report,
                         apply_tag_patch(ctx.state, ctx.events, std::move(work), reimport));
                  return write_report_to_json(report);
              });
          });
}

}  // namespace zunavo
