/*
 * Reads playlists together with their song counts and turns them into JSON. The list and
 * single-playlist queries share one select and one row loop, and differ in the tail they append
 * and in whether a failed count drops one playlist or ends the call. Ordinary playlists are
 * counted inside the SQL, smart ones by a further call for each row. A separate loader reads the
 * fields alone.
 */
#include "library/playlist_summary.h"

#include <fmt/format.h>

#include "core/db_rows.h"
#include "core/log.h"
#include "library/smart_songs.h"

namespace zunavo {

namespace {

// A playlist's fields in columns 0 to 3, then its id and, unless it is smart, the present songs
// among its entries; callers append a tail written against the alias p.
constexpr std::string_view kSummarySelect =
    "SELECT p.name, p.kind, p.rules, p.meta, p.id,\n"
    "    CASE WHEN p.kind = 'smart' THEN 0 ELSE (SELECT COUNT(*) FROM playlist_songs ps JOIN "
    "songs s ON s.id = ps.song_id\n"
    "        WHERE ps.playlist_id = p.id AND s.missing = 0) END\n"
    "    FROM playlists p ";

// Relies on both selects giving name, kind, rules and meta first, in that order. The id is left to
// the caller, as only one of the selects returns it.
Status read_fields(const db::Statement& st, PlaylistSummary& p) {
    ZN_TRY(p.name, column::text(st, 0));
    ZN_TRY(p.kind, column::text(st, 1));
    ZN_TRY(p.rules, column::opt_text(st, 2));
    ZN_TRY(p.meta, column::opt_text(st, 3));
    return {};
}

// The summaries a tail picks; a summary whose song count fails fails the whole call, or with
// `leave_out_failed` is left out and reported to the log.
Result<std::vector<PlaylistSummary>> summaries(db::Connection& conn, std::string_view tail,
                                               const std::vector<db::Value>& values,
                                               bool leave_out_failed) {
    std::string sql(kSummarySelect);
    sql.append(tail);
    ZN_TRY(auto st, conn.prepare(sql));
    ZN_TRY_STATUS(st.bind_all(values));
    std::vector<PlaylistSummary> out;
    while (true) {
        ZN_TRY(bool row, st.step());
        if (!row) break;
        PlaylistSummary p;
        ZN_TRY_STATUS(read_fields(st, p));
        ZN_TRY(p.id, column::integer(st, 4));
        // Column 5 is a fixed 0 for a smart playlist, whose count comes from its rules instead,
        // worked out while `st` is still open on the same connection.
        if (p.kind == "smart") {
            auto count = smart_song_count(conn, p.rules);
            if (!count && leave_out_failed) {
                log::warning("playlists", fmt::format("playlist {} \"{}\" left out: {}", p.id,
                                                      p.name, count.error().text()));
                // Only a failed count is skipped: an error in stepping or in reading a column
                // still ends the whole call.
                continue;
            }
            if (!count) return std::move(count).error();
            p.song_count = *count;
        } else {
            // Entries of missing songs are not counted: five entries, two of them missing, give 3.
            ZN_TRY(p.song_count, column::integer(st, 5));
        }
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace

Result<std::vector<PlaylistSummary>> query_playlist_summaries(
    db::Connection& conn, std::string_view tail, const std::vector<db::Value>& values) {
    return summaries(conn, tail, values, /*leave_out_failed=*/false);
}

Result<std::vector<PlaylistSummary>> list_playlist_summaries(db::Connection& conn,
                                                             std::string_view order_by) {
    return summaries(conn, order_by, {}, /*leave_out_failed=*/true);
}

Result<PlaylistSummary> load_playlist_summary(db::Connection& conn, int64_t id) {
    // Takes the strict path, so a smart playlist whose count fails returns that error and not the
    // no-rows one.
    ZN_TRY(auto found, query_playlist_summaries(conn, "WHERE p.id = ?1", {id}));
    if (found.empty()) return AppError::sql("Query returned no rows");
    return std::move(found.front());
}

Result<PlaylistSummary> load_playlist_fields(db::Connection& conn, int64_t id) {
    // With no count involved, a smart playlist loads here even when its rules cannot be run.
    ZN_TRY(auto st, conn.prepare("SELECT name, kind, rules, meta FROM playlists WHERE id = ?1"));
    ZN_TRY_STATUS(st.bind(1, id));
    ZN_TRY(bool row, st.step());
    if (!row) return AppError::sql("Query returned no rows");
    PlaylistSummary p;
    p.id = id;
    ZN_TRY_STATUS(read_fields(st, p));
    return p;
}

Json playlist_summary_to_json(const PlaylistSummary& p) {
    Json j = Json::object();
    j["id"] = p.id;
    j["name"] = p.name;
    j["kind"] = p.kind;
    j["rules"] = opt(p.rules);
    j["meta"] = opt(p.meta);
    // This is 0 for a summary from load_playlist_fields, whatever the playlist holds.
    j["songCount"] = p.song_count;
    return j;
}

}  // namespace zunavo
