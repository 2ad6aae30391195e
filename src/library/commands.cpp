// Commands of the library catalogue: browsing, search, statistics and small edits.
#include "core/commands.h"
#include "core/app_state.h"
#include "core/events.h"
#include "core/runtime.h"
#include "core/schema.h"
#include "core/settings.h"
#include "core/write_lock.h"
#include "library/albums.h"
#include "library/artists.h"
#include "library/duplicates.h"
#include "library/folders.h"
#include "library/library_folders.h"
#include "library/listening_stats.h"
#include "library/missing.h"
#include "library/reveal.h"
#include "library/search.h"
#include "library/song_lists.h"
#include "library/user_data.h"

namespace zunavo {

namespace {

// Shared by list_song_ids and folder_songs, so both answer with a flat array of numbers in the
// order the query gave them.
Json ids_to_json(const std::vector<int64_t>& ids) {
    return Json(ids);
}

}  // namespace

// Fills the registry with one handler per command. A handler reads its arguments first, then runs
// its query inside with_db, or with_db_write for an edit, and turns the result into JSON after
// that callback has returned. The lambdas given to the registry capture nothing: what they need
// comes through Args and CommandContext. The names in an argument list must match the strings the
// handler asks for, as the two are written separately.
void register_library_commands(CommandRegistry& r) {
    // ---- albums, artists, composers ----
    // The whole album list is the largest answer the library views ask for; its text is kept
    // with the list and written again only when the catalogue changes.
    r.add_text(
        "albums", {{"sort", ArgKind::text}},
        [](const Args& a, CommandContext& ctx) -> Result<JsonText> {
            ZN_TRY(auto sort, a.req<std::string>("sort"));
            // One visit to the database brings back the list and, if it was written before, its
            // text. The callback borrows sort by reference, which holds because with_db hands back
            // the callback's result before the handler goes on.
            ZN_TRY(auto kept,
                   with_db(ctx.state, [&](db::Connection& c) { return album_list(c, sort); }));
            // The quick way out: with a kept text, neither the writing below nor the second visit
            // to the database takes place.
            if (kept.text) return kept.text;
            // Written between the two with_db calls, not inside one, so the long work of making
            // the text is not done in a database callback.
            JsonText text = album_list_text(*kept.list);
            // The list goes along with the text because the catalogue may have changed since the
            // first call; the pair shows which list this text was made from. The answer does not
            // depend on this step, as the finished text is returned either way.
            with_db(ctx.state,
                    [&](db::Connection& c) { keep_album_list_text(c, sort, kept.list, text); });
            return text;
        });
    r.add("album", {{"id", ArgKind::integer}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(int64_t id, a.req<int64_t>("id"));
              ZN_TRY(auto page,
                     with_db(ctx.state, [&](db::Connection& c) { return load_album_page(c, id); }));
              return album_page_to_json(page);
          });
    r.add("artists", {}, [](const Args&, CommandContext& ctx) -> Result<Json> {
        ZN_TRY(auto list, with_db(ctx.state, [](db::Connection& c) { return list_artists(c); }));
        return artist_summaries_to_json(list);
    });
    r.add("artist", {{"id", ArgKind::integer}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(int64_t id, a.req<int64_t>("id"));
              ZN_TRY(auto page, with_db(ctx.state, [&](db::Connection& c) {
                         return load_artist_page(c, id);
                     }));
              return artist_page_to_json(page);
          });
    r.add("composers", {}, [](const Args&, CommandContext& ctx) -> Result<Json> {
        // Read before with_db, since it takes the whole state and not the connection. It is asked
        // for on every call and passed on as a plain value, so one answer is built under one
        // setting.
        ZN_TRY(bool fallback, composer_fallback_enabled(ctx.state));
        ZN_TRY(auto list,
               with_db(ctx.state, [&](db::Connection& c) { return list_composers(c, fallback); }));
        // Composers go through the same converter as artists, so both lists reach the caller in
        // one shape.
        return artist_summaries_to_json(list);
    });
    r.add("composer", {{"id", ArgKind::integer}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(int64_t id, a.req<int64_t>("id"));
              // The same setting as in the composers command; list and page must both follow it,
              // or a composer shown in the list could open a page built by another rule.
              ZN_TRY(bool fallback, composer_fallback_enabled(ctx.state));
              ZN_TRY(auto page, with_db(ctx.state, [&](db::Connection& c) {
                         return load_composer_page(c, fallback, id);
                     }));
              return artist_page_to_json(page);
          });

    // ---- song lists, counts, genres ----
    r.add("list_songs",
          {{"sort", ArgKind::text},
           {"desc", ArgKind::boolean},
           {"offset", ArgKind::integer},
           {"limit", ArgKind::integer}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(auto sort, a.req<std::string>("sort"));
              ZN_TRY(bool desc, a.req<bool>("desc"));
              ZN_TRY(int64_t offset, a.req<int64_t>("offset"));
              ZN_TRY(int64_t limit, a.req<int64_t>("limit"));
              // Sort, direction, offset and limit go on exactly as received; this handler sets no
              // default and no range for them.
              ZN_TRY(auto songs, with_db(ctx.state, [&](db::Connection& c) {
                         return list_songs(c, sort, desc, offset, limit);
                     }));
              return songs_to_json(songs);
          });
    // Takes the sort and direction of list_songs but no offset or limit, and answers with ids
    // alone. A caller can hold the order this way and ask get_songs for the details.
    r.add("list_song_ids", {{"sort", ArgKind::text}, {"desc", ArgKind::boolean}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(auto sort, a.req<std::string>("sort"));
              ZN_TRY(bool desc, a.req<bool>("desc"));
              ZN_TRY(auto ids, with_db(ctx.state, [&](db::Connection& c) {
                         return list_song_ids(c, sort, desc);
                     }));
              return ids_to_json(ids);
          });
    r.add("get_songs", {{"ids", ArgKind::integers}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(auto ids, a.req<std::vector<int64_t>>("ids"));
              // The same songs_by_ids serves find_duplicates, whose grouping needs the songs back
              // in the order of the ids passed in. A change to that order would break the grouping
              // there.
              ZN_TRY(auto songs,
                     with_db(ctx.state, [&](db::Connection& c) { return songs_by_ids(c, ids); }));
              return songs_to_json(songs);
          });
    r.add("songs_count", {}, [](const Args&, CommandContext& ctx) -> Result<Json> {
        ZN_TRY(int64_t n, with_db(ctx.state, [](db::Connection& c) { return count_songs(c); }));
        return Json(n);
    });
    r.add("library_stats", {}, [](const Args&, CommandContext& ctx) -> Result<Json> {
        ZN_TRY(auto stats, with_db(ctx.state, [](db::Connection& c) { return library_stats(c); }));
        return library_stats_to_json(stats);
    });
    r.add("genre_names", {}, [](const Args&, CommandContext& ctx) -> Result<Json> {
        ZN_TRY(auto names, with_db(ctx.state, [](db::Connection& c) { return genre_names(c); }));
        return Json(names);
    });

    // ---- search and duplicates ----
    r.add("search_library", {{"query", ArgKind::text}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(auto query, a.req<std::string>("query"));
              ZN_TRY(auto results, with_db(ctx.state, [&](db::Connection& c) {
                         return search_library(c, query);
                     }));
              return search_results_to_json(results);
          });
    r.add("find_duplicates", {}, [](const Args&, CommandContext& ctx) -> Result<Json> {
        // Only the candidate ids are kept between calls; the songs are read anew each time, so
        // ratings and plays are current. For example, "Song A " at 200.4 seconds and "song a" at
        // 199.6 by one artist both get the key "song a" with 200 seconds. They form one group, the
        // 199.6 one first, as exact length orders equal keys.
        ZN_TRY(auto groups,
               with_db(ctx.state, [](db::Connection& c) { return find_duplicates(c); }));
        // Made an array from the start, so a library without duplicates answers with an empty
        // array. Each group then becomes an inner array of songs.
        Json arr = Json::array();
        for (const auto& g : groups) arr.push_back(songs_to_json(g));
        return arr;
    });

    // ---- favourites, ratings, plays ----
    r.add("favorite_toggle", {{"songId", ArgKind::integer}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(int64_t id, a.req<int64_t>("songId"));
              // An edit, hence with_db_write. The flag comes out of the same callback that made
              // the change, so the answer belongs to this toggle and not to a later read.
              ZN_TRY(bool on, with_db_write(ctx.state, [&](db::Connection& c) {
                         return toggle_favorite(c, id);
                     }));
              return Json(on);
          });
    r.add("rate_song", {{"songId", ArgKind::integer}, {"stars", ArgKind::integer}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(int64_t id, a.req<int64_t>("songId"));
              ZN_TRY(int64_t stars, a.req<int64_t>("stars"));
              // There is no value to bring back, only success or an error, so the handler answers
              // null on success. The stars are passed on as received, without a range set here.
              ZN_TRY_STATUS(with_db_write(
                  ctx.state, [&](db::Connection& c) { return rate_song(c, id, stars); }));
              return Json(nullptr);
          });
    r.add("played", {{"songId", ArgKind::integer}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(int64_t id, a.req<int64_t>("songId"));
              // The time is read once the lock is held, so plays are stamped in lock order.
              ZN_TRY_STATUS(with_db_write(
                  ctx.state, [&](db::Connection& c) { return record_play(c, id, unix_now()); }));
              return Json(nullptr);
          });
    r.add("favorite_songs", {}, [](const Args&, CommandContext& ctx) -> Result<Json> {
        ZN_TRY(auto songs, with_db(ctx.state, [](db::Connection& c) { return favorite_songs(c); }));
        return songs_to_json(songs);
    });
    r.add("recent_songs", {{"limit", ArgKind::integer}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(int64_t limit, a.req<int64_t>("limit"));
              ZN_TRY(auto songs,
                     with_db(ctx.state, [&](db::Connection& c) { return recent_songs(c, limit); }));
              return songs_to_json(songs);
          });

    // ---- missing songs ----
    r.add("missing", {}, [](const Args&, CommandContext& ctx) -> Result<Json> {
        ZN_TRY(auto songs, with_db(ctx.state, [](db::Connection& c) { return missing_songs(c); }));
        return songs_to_json(songs);
    });
    r.add("purge_missing", {}, [](const Args&, CommandContext& ctx) -> Result<Json> {
        // A long writer: runs on the blocking pool so it never starves the command tasks. On a
        // connection of its own, as a scan: the commands' reads go on beside its deletions
        // (and its wait for another program's writer), and its commit moves the data version,
        // so the kept catalogue summaries are computed again.
        return ctx.runtime.run_blocking([&ctx]() -> Result<Json> {
            // Taken before the connection is opened and held to the end of the job, so the
            // deletions and the event both happen under it. Being declared first, it is also
            // released last, after conn is gone.
            const LibraryWriteLock write(ctx.state);
            ZN_TRY(auto conn, open_job_db(ctx.state));
            // The purge is given the way to begin its write as a callback, because that step needs
            // the application state while purge_missing_songs itself works from a connection.
            ZN_TRY(const int64_t removed, purge_missing_songs(conn, [&ctx](db::Connection& c) {
                       return begin_job_write(ctx.state, c);
                   }));
            // Reached only when the purge succeeded, as an error leaves the job earlier. It is
            // sent even if the count is 0.
            ctx.events.emit_all("library-changed", nullptr);
            return Json(removed);
        });
    });

    // ---- listening statistics ----
    r.add("listening_stats", {{"period", ArgKind::text}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(auto period, a.req<std::string>("period"));
              ZN_TRY(bool fallback, composer_fallback_enabled(ctx.state));
              // The clock is read inside the callback, so time spent waiting to get into the
              // database does not make the period's end stale.
              ZN_TRY(auto stats, with_db(ctx.state, [&](db::Connection& c) {
                         return listening_stats(c, period, fallback, unix_now());
                     }));
              return listening_stats_to_json(stats);
          });

    // ---- showing files ----
    r.add("reveal_in_finder", {{"songId", ArgKind::integer}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(int64_t id, a.req<int64_t>("songId"));
              // No with_db here: reveal_song takes the state itself. The launcher is passed in as
              // an argument, which keeps the choice of it in this handler.
              ZN_TRY_STATUS(reveal_song(ctx.state, id, system_launcher()));
              return Json(nullptr);
          });
    r.add("reveal_folder", {{"path", ArgKind::path}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(auto path, a.req_path("path"));
              ZN_TRY_STATUS(reveal_library_folder(ctx.state, path, system_launcher()));
              return Json(nullptr);
          });

    // ---- folder browsing ----
    r.add("folder", {{"path", ArgKind::path, true}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              // The true in the argument's declaration and opt_path belong together: the path may
              // be left out, and folder_page then receives the empty value. Changing one means
              // changing the other.
              ZN_TRY(auto path, a.opt_path("path"));
              // Loaded through the state before with_db is entered, then lent to the callback, so
              // the page is built against the library folders as they stand for this call.
              ZN_TRY(auto folders, load_library_folders(ctx.state));
              ZN_TRY(auto page, with_db(ctx.state, [&](db::Connection& c) {
                         return folder_page(c, folders, path);
                     }));
              return folder_page_to_json(page);
          });
    r.add("folder_songs", {{"path", ArgKind::path}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(auto path, a.req_path("path"));
              ZN_TRY(auto folders, load_library_folders(ctx.state));
              // Works from the same folder list as the folder command, but here the path is
              // required and the answer holds ids only.
              ZN_TRY(auto ids, with_db(ctx.state, [&](db::Connection& c) {
                         return folder_song_ids(c, folders, path);
                     }));
              return ids_to_json(ids);
          });
}

}  // namespace zunavo
