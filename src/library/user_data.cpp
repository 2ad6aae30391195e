#include "library/user_data.h"

#include <algorithm>

#include "library/catalogue_changes.h"

namespace zunavo {

Result<bool> toggle_favorite(db::Connection& conn, int64_t song_id) {
    ZN_TRY_STATUS(without_catalogue_change(conn, [&] {
        return conn.execute("UPDATE songs SET favorite = 1 - favorite WHERE id = ?1", {song_id});
    }));
    ZN_TRY(auto st, conn.prepare("SELECT favorite FROM songs WHERE id = ?1"));
    ZN_TRY_STATUS(st.bind(1, song_id));
    ZN_TRY(bool row, st.step());
    if (!row) return AppError::sql("Query returned no rows");
    ZN_TRY(int64_t v, column::integer(st, 0));
    return v != 0;
}

Status rate_song(db::Connection& conn, int64_t song_id, int64_t stars) {
    const int64_t clamped = std::clamp<int64_t>(stars, 0, 5);
    return without_catalogue_change(conn, [&] {
        return conn.execute("UPDATE songs SET rating = ?1 WHERE id = ?2", {clamped, song_id});
    });
}

Status record_play(db::Connection& conn, int64_t song_id, int64_t now) {
    return without_catalogue_change(conn, [&]() -> Status {
        ZN_TRY_STATUS(conn.execute(
            "UPDATE songs SET play_count = play_count + 1, last_played = ?1 WHERE id = ?2",
            {now, song_id}));
        return conn.execute("INSERT INTO play_history (song_id, played_at) VALUES (?1, ?2)",
                            {song_id, now});
    });
}

Result<std::vector<Song>> favorite_songs(db::Connection& conn) {
    // Along the index of present favourites in title order: the sampled statistics of the
    // missing flag's index would otherwise lead the planner to read every present song.
    return query_songs(conn,
                       "WHERE s.favorite = 1 AND likelihood(s.missing = 0, 0.999) ORDER BY "
                       "s.title COLLATE NOCASE",
                       {});
}

Result<std::vector<Song>> recent_songs(db::Connection& conn, int64_t limit) {
    // Backwards along the index of play times, as far as the limit.
    return query_songs(conn,
                       "WHERE s.last_played IS NOT NULL AND likelihood(s.missing = 0, 0.999) "
                       "ORDER BY s.last_played DESC LIMIT ?1",
                       {limit});
}

}  // namespace zunavo
