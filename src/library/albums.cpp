#include "library/albums.h"

namespace zunavo {

namespace {

// The missing flag's condition is marked as true for nearly every song: the sampled ANALYZE
// estimate of the flag's index could otherwise lead the planner to read every present song
// before the albums it needs.
constexpr std::string_view kAlbumSelect =
    "SELECT al.id, al.name, COALESCE(al.display_artist, 'Unknown Artist'),\n"
    "    al.artist_id, al.year, al.artwork_path, COUNT(s.id), COALESCE(SUM(s.duration), 0)\n"
    "    FROM albums al JOIN songs s ON s.album_id = al.id AND likelihood(s.missing = 0, 0.999)";

Result<AlbumSummary> album_summary_from_row(const db::Statement& row) {
    AlbumSummary a;
    ZN_TRY(a.id, column::integer(row, 0));
    ZN_TRY(a.name, column::text(row, 1));
    ZN_TRY(a.artist, column::text(row, 2));
    ZN_TRY(a.artist_id, column::opt_integer(row, 3));
    ZN_TRY(a.year, column::opt_integer(row, 4));
    ZN_TRY(a.artwork_path, column::opt_text(row, 5));
    ZN_TRY(a.song_count, column::integer(row, 6));
    ZN_TRY(a.duration, column::real(row, 7));
    return a;
}

}  // namespace

Result<std::vector<AlbumSummary>> query_albums(db::Connection& conn, std::string_view tail,
                                               const std::vector<db::Value>& values) {
    std::string sql(kAlbumSelect);
    sql.append(" ").append(tail);
    ZN_TRY(auto st, conn.prepare(sql));
    ZN_TRY_STATUS(bind_exactly(st, values));
    return read_rows<AlbumSummary>(st, album_summary_from_row);
}

std::string_view album_order(std::string_view sort) {
    if (sort == "year") return "al.year DESC, al.name COLLATE NOCASE";
    if (sort == "artist")
        return "al.display_artist COLLATE NOCASE, al.year, al.name COLLATE NOCASE";
    if (sort == "recent") return "MAX(s.date_added) DESC";
    return "al.name COLLATE NOCASE";
}

Result<std::vector<AlbumSummary>> list_albums(db::Connection& conn, std::string_view sort) {
    std::string tail = "GROUP BY al.id ORDER BY ";
    tail.append(album_order(sort));
    return query_albums(conn, tail, {});
}

Result<AlbumPage> load_album_page(db::Connection& conn, int64_t id) {
    ZN_TRY(auto found, query_albums(conn, "WHERE al.id = ?1 GROUP BY al.id", {id}));
    if (found.empty()) return AppError::msg("Album not found");
    ZN_TRY(auto songs,
           query_songs(conn,
                       "WHERE s.album_id = ?1 AND s.missing = 0\n"
                       "         ORDER BY COALESCE(s.disc_number, 1), COALESCE(s.track_number, "
                       "9999), s.title COLLATE NOCASE",
                       {id}));
    return AlbumPage{std::move(found.front()), std::move(songs)};
}

Json album_summary_to_json(const AlbumSummary& a) {
    Json j = Json::object();
    j["id"] = a.id;
    j["name"] = a.name;
    j["artist"] = a.artist;
    j["artistId"] = opt(a.artist_id);
    j["year"] = opt(a.year);
    j["artworkPath"] = opt(a.artwork_path);
    j["songCount"] = a.song_count;
    j["duration"] = finite_or_null(a.duration);
    return j;
}

Json album_summaries_to_json(const std::vector<AlbumSummary>& list) {
    Json arr = Json::array();
    for (const auto& a : list) arr.push_back(album_summary_to_json(a));
    return arr;
}

Json album_page_to_json(const AlbumPage& page) {
    Json j = Json::object();
    j["album"] = album_summary_to_json(page.album);
    j["songs"] = songs_to_json(page.songs);
    return j;
}

}  // namespace zunavo
