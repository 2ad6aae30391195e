#include "library/song_lists.h"

#include <fmt/format.h>

#include "library/artists.h"

namespace zunavo {

std::string song_order_clause(std::string_view sort, bool desc) {
    const std::string_view dir = desc ? "DESC" : "ASC";
    if (sort == "artist")
        return fmt::format(
            "s.artist COLLATE NOCASE {}, al.name COLLATE NOCASE, s.disc_number, s.track_number",
            dir);
    if (sort == "album")
        return fmt::format("al.name COLLATE NOCASE {}, s.disc_number, s.track_number", dir);
    if (sort == "year")
        return fmt::format("s.year {}, al.name COLLATE NOCASE, s.disc_number, s.track_number", dir);
    if (sort == "duration") return fmt::format("s.duration {}", dir);
    if (sort == "date_added") return fmt::format("s.date_added {0}, s.id {0}", dir);
    if (sort == "play_count") return fmt::format("s.play_count {0}, s.last_played {0}", dir);
    return fmt::format("s.title COLLATE NOCASE {}", dir);
}

Result<std::vector<Song>> list_songs(db::Connection& conn, std::string_view sort, bool desc,
                                     int64_t offset, int64_t limit) {
    // The page's ids are found first, without the per-row album loudness, and only the page's
    // rows are then read in full: the same rows in the same order as one query with
    // "WHERE s.missing = 0 ORDER BY {clause} LIMIT ?1 OFFSET ?2" over the shared SELECT,
    // without computing the full record for every row the sort passes over.
    const std::string sql = fmt::format(
        "SELECT s.id FROM songs s LEFT JOIN albums al ON al.id = s.album_id\n"
        "         WHERE s.missing = 0 ORDER BY {} LIMIT ?1 OFFSET ?2",
        song_order_clause(sort, desc));
    ZN_TRY(auto st, conn.prepare(sql));
    ZN_TRY_STATUS(st.bind_all({limit, offset}));
    std::vector<int64_t> ids;
    while (true) {
        ZN_TRY(bool row, st.step());
        if (!row) break;
        ZN_TRY(int64_t id, column::integer(st, 0));
        ids.push_back(id);
    }
    return songs_by_ids(conn, ids);
}

Result<std::vector<int64_t>> list_song_ids(db::Connection& conn, std::string_view sort, bool desc) {
    const std::string sql = fmt::format(
        "SELECT s.id FROM songs s LEFT JOIN albums al ON al.id = s.album_id\n"
        "         WHERE s.missing = 0 ORDER BY {}",
        song_order_clause(sort, desc));
    ZN_TRY(auto st, conn.prepare(sql));
    std::vector<int64_t> ids;
    while (true) {
        ZN_TRY(bool row, st.step());
        if (!row) break;
        ZN_TRY(int64_t id, column::integer(st, 0));
        ids.push_back(id);
    }
    return ids;
}

Result<int64_t> count_songs(db::Connection& conn) {
    ZN_TRY(auto st, conn.prepare("SELECT COUNT(*) FROM songs WHERE missing = 0"));
    ZN_TRY(bool row, st.step());
    if (!row) return AppError::sql("Query returned no rows");
    return column::integer(st, 0);
}

namespace {
Result<int64_t> single_count(db::Connection& conn, const std::string& sql) {
    ZN_TRY(auto st, conn.prepare(sql));
    ZN_TRY(bool row, st.step());
    if (!row) return AppError::sql("Query returned no rows");
    return column::integer(st, 0);
}
}  // namespace

Result<LibraryStats> library_stats(db::Connection& conn) {
    LibraryStats out;
    {
        ZN_TRY(auto st,
               conn.prepare("SELECT COALESCE(SUM(missing = 0), 0), COALESCE(SUM(CASE WHEN missing "
                            "= 0 THEN duration END), 0),\n"
                            "         COALESCE(SUM(missing), 0) FROM songs"));
        ZN_TRY(bool row, st.step());
        if (!row) return AppError::sql("Query returned no rows");
        ZN_TRY(out.songs, column::integer(st, 0));
        ZN_TRY(out.duration, column::real(st, 1));
        ZN_TRY(out.missing, column::integer(st, 2));
    }
    ZN_TRY(out.albums,
           single_count(conn, "SELECT COUNT(DISTINCT album_id) FROM songs WHERE missing = 0"));
    ZN_TRY(out.artists,
           single_count(conn, std::string(kArtistLinks) +
                                  " SELECT COUNT(DISTINCT l.artist_id) FROM links l JOIN songs s "
                                  "ON s.id = l.song_id WHERE s.missing = 0"));
    ZN_TRY(out.playlists, single_count(conn, "SELECT COUNT(*) FROM playlists"));
    return out;
}

Result<std::vector<std::string>> genre_names(db::Connection& conn) {
    ZN_TRY(auto st,
           conn.prepare("SELECT g.name FROM genres g JOIN songs s ON s.genre_id = g.id AND "
                        "s.missing = 0\n"
                        "         GROUP BY g.id ORDER BY COUNT(*) DESC"));
    std::vector<std::string> out;
    while (true) {
        ZN_TRY(bool row, st.step());
        if (!row) break;
        ZN_TRY(auto name, column::text(st, 0));
        out.push_back(std::move(name));
    }
    return out;
}

Json library_stats_to_json(const LibraryStats& s) {
    Json j = Json::object();
    j["songs"] = s.songs;
    j["albums"] = s.albums;
    j["artists"] = s.artists;
    j["playlists"] = s.playlists;
    j["missing"] = s.missing;
    j["duration"] = finite_or_null(s.duration);
    return j;
}

}  // namespace zunavo
