/*
 * Reads one playlist row, counts the songs it holds at the moment of the call, and offers the
 * result as JSON. The kind read from the row picks the count: a smart playlist's rules are
 * compiled into a WHERE clause over songs, while other kinds count their entries.
 */
#include "playlists/playlist_summary.h"

#include "library/song_query.h"
#include "playlists/smart_rules.h"

namespace zunavo {

Result<PlaylistSummary> load_playlist_summary(db::Connection& conn, int64_t id) {
    PlaylistSummary p;
    p.id = id;
    {
        ZN_TRY(auto st,
               conn.prepare("SELECT name, kind, rules, meta FROM playlists WHERE id = ?1"));
        ZN_TRY_STATUS(st.bind(1, id));
        ZN_TRY(bool row, st.step());
        if (!row) return AppError::sql("Query returned no rows");
        ZN_TRY(p.name, column::text(st, 0));
        ZN_TRY(p.kind, column::text(st, 1));
        ZN_TRY(p.rules, column::opt_text(st, 2));
        ZN_TRY(p.meta, column::opt_text(st, 3));
    }
    if (p.kind == "smart") {
        const SmartRules rules = parse_smart_rules(p.rules);
        const CompiledRules compiled = compile_smart_rules(rules);
        // The left joins keep songs without an album or genre in the count, while the compiled
        // condition can still refer to al and g.
        ZN_TRY(auto st, conn.prepare("SELECT COUNT(*) FROM songs s LEFT JOIN albums al ON al.id = "
                                     "s.album_id\n"
                                     "         LEFT JOIN genres g ON g.id = s.genre_id WHERE " +
                                     compiled.where));
        ZN_TRY_STATUS(st.bind_all(compiled.values));
        ZN_TRY(bool row, st.step());
        if (!row) return AppError::sql("Query returned no rows");
        ZN_TRY(int64_t count, column::integer(st, 0));
        // COUNT(*) knows nothing of the rules' limit, so it is applied here: 120 matches with a
        // limit of 50 give 50, while a limit of 0, -1 or 200 leaves 120.
        p.song_count =
            (rules.limit && *rules.limit >= 1 && *rules.limit < count) ? *rules.limit : count;
    } else {
        // Rows are counted, not distinct songs: a song entered twice counts twice.
        ZN_TRY(auto st, conn.prepare("SELECT COUNT(*) FROM playlist_songs ps JOIN songs s ON s.id "
                                     "= ps.song_id\n"
                                     "             WHERE ps.playlist_id = ?1 AND s.missing = 0"));
        ZN_TRY_STATUS(st.bind(1, id));
        ZN_TRY(bool row, st.step());
        if (!row) return AppError::sql("Query returned no rows");
        ZN_TRY(p.song_count, column::integer(st, 0));
    }
    return p;
}

Json playlist_summary_to_json(const PlaylistSummary& p) {
    Json j = Json::object();
    j["id"] = p.id;
    j["name"] = p.name;
    j["kind"] = p.kind;
    j["rules"] = p.rules ? Json(*p.rules) : Json(nullptr);
    j["meta"] = p.meta ? Json(*p.meta) : Json(nullptr);
    j["songCount"] = p.song_count;
    return j;
}

}  // namespace zunavo
