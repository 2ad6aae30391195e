#include "library/artists.h"

namespace zunavo {

// UNION ALL where the plain union would remove repeated (artist, song) pairs: every reader
// of the links counts distinct songs and albums or takes a maximum, which repeats do not
// change, and the de-duplication of every pair was the largest cost of the artist list.
const std::string_view kArtistLinks =
    "WITH links AS (\n"
    "    SELECT artist_id, song_id FROM song_artists\n"
    "    UNION ALL SELECT al.artist_id, s.id FROM songs s JOIN albums al ON al.id = s.album_id\n"
    "    WHERE al.artist_id IS NOT NULL)";

namespace {

constexpr std::string_view kArtistSelect =
    "SELECT ar.id, ar.name, COUNT(DISTINCT s.id), COUNT(DISTINCT s.album_id),\n"
    "    MAX(al.artwork_path)\n"
    "    FROM artists ar JOIN links l ON l.artist_id = ar.id\n"
    "    JOIN songs s ON s.id = l.song_id AND s.missing = 0\n"
    "    LEFT JOIN albums al ON al.id = s.album_id";

Result<std::vector<ArtistSummary>> run_summaries(db::Connection& conn, const std::string& sql,
                                                 const std::vector<db::Value>& values) {
    ZN_TRY(auto st, conn.prepare(sql));
    ZN_TRY_STATUS(bind_exactly(st, values));
    std::vector<ArtistSummary> out;
    while (true) {
        ZN_TRY(bool row, st.step());
        if (!row) break;
        ZN_TRY(auto a, artist_summary_from_row(st));
        out.push_back(std::move(a));
    }
    return out;
}

// The songs a composer is credited on, as an IN subquery over ?1.
std::string composer_credit_subquery(bool fallback) {
    std::string q = "SELECT song_id FROM song_composers WHERE composer_id = ?1";
    if (!fallback) q += " AND source = 'tag'";
    return q;
}

}  // namespace

Result<ArtistSummary> artist_summary_from_row(const db::Statement& row) {
    ArtistSummary a;
    ZN_TRY(a.id, column::integer(row, 0));
    ZN_TRY(a.name, column::text(row, 1));
    ZN_TRY(a.song_count, column::integer(row, 2));
    ZN_TRY(a.album_count, column::integer(row, 3));
    ZN_TRY(a.artwork_path, column::opt_text(row, 4));
    return a;
}

Result<std::vector<ArtistSummary>> query_artists(db::Connection& conn, std::string_view tail,
                                                 const std::vector<db::Value>& values) {
    std::string sql(kArtistLinks);
    sql.append(" ").append(kArtistSelect).append(" ").append(tail);
    return run_summaries(conn, sql, values);
}

Result<std::vector<ArtistSummary>> query_composers(db::Connection& conn, bool fallback,
                                                   std::string_view tail,
                                                   const std::vector<db::Value>& values) {
    std::string sql =
        "SELECT c.id, c.name, COUNT(DISTINCT s.id), COUNT(DISTINCT s.album_id), "
        "MAX(al.artwork_path)\n"
        "    FROM composers c JOIN song_composers sc ON ";
    sql += fallback ? "sc.composer_id = c.id" : "sc.composer_id = c.id AND sc.source = 'tag'";
    sql +=
        "\n    JOIN songs s ON s.id = sc.song_id AND s.missing = 0\n"
        "    LEFT JOIN albums al ON al.id = s.album_id ";
    sql.append(tail);
    return run_summaries(conn, sql, values);
}

Result<std::vector<ArtistSummary>> list_artists(db::Connection& conn) {
    return query_artists(conn, "GROUP BY ar.id ORDER BY ar.name COLLATE NOCASE", {});
}

Result<ArtistPage> load_artist_page(db::Connection& conn, int64_t id) {
    ZN_TRY(auto found, query_artists(conn, "WHERE ar.id = ?1 GROUP BY ar.id", {id}));
    if (found.empty()) return AppError::msg("Artist not found");
    ZN_TRY(auto albums,
           query_albums(conn,
                        "WHERE al.artist_id = ?1 OR al.id IN (\n"
                        "    SELECT s2.album_id FROM songs s2 JOIN song_artists sa ON sa.song_id = "
                        "s2.id\n"
                        "    WHERE sa.artist_id = ?1)\n"
                        "    GROUP BY al.id ORDER BY (al.artist_id = ?1) DESC, al.year DESC, "
                        "al.name COLLATE NOCASE",
                        {id}));
    ZN_TRY(auto songs,
           query_songs(conn,
                       "WHERE s.missing = 0 AND (s.id IN (SELECT song_id FROM song_artists WHERE "
                       "artist_id = ?1)\n"
                       "    OR al.artist_id = ?1)\n"
                       "    ORDER BY s.play_count DESC, al.year DESC, s.title COLLATE NOCASE",
                       {id}));
    return ArtistPage{std::move(found.front()), std::move(albums), std::move(songs)};
}

Result<std::vector<ArtistSummary>> list_composers(db::Connection& conn, bool fallback) {
    return query_composers(conn, fallback, "GROUP BY c.id ORDER BY c.name COLLATE NOCASE", {});
}

Result<ArtistPage> load_composer_page(db::Connection& conn, bool fallback, int64_t id) {
    ZN_TRY(auto found, query_composers(conn, fallback, "WHERE c.id = ?1 GROUP BY c.id", {id}));
    if (found.empty()) return AppError::msg("Music director not found");
    const std::string credits = composer_credit_subquery(fallback);
    ZN_TRY(auto albums, query_albums(conn,
                                     "WHERE s.id IN (" + credits +
                                         ") GROUP BY al.id ORDER BY al.year DESC, al.name COLLATE "
                                         "NOCASE",
                                     {id}));
    ZN_TRY(auto songs, query_songs(conn,
                                   "WHERE s.missing = 0 AND s.id IN (" + credits +
                                       ") ORDER BY s.play_count DESC, al.year DESC, s.title "
                                       "COLLATE NOCASE",
                                   {id}));
    return ArtistPage{std::move(found.front()), std::move(albums), std::move(songs)};
}

Json artist_summary_to_json(const ArtistSummary& a) {
    Json j = Json::object();
    j["id"] = a.id;
    j["name"] = a.name;
    j["songCount"] = a.song_count;
    j["albumCount"] = a.album_count;
    j["artworkPath"] = a.artwork_path ? Json(*a.artwork_path) : Json(nullptr);
    return j;
}

Json artist_summaries_to_json(const std::vector<ArtistSummary>& list) {
    Json arr = Json::array();
    for (const auto& a : list) arr.push_back(artist_summary_to_json(a));
    return arr;
}

Json artist_page_to_json(const ArtistPage& page) {
    Json j = Json::object();
    j["artist"] = artist_summary_to_json(page.artist);
    j["albums"] = album_summaries_to_json(page.albums);
    j["songs"] = songs_to_json(page.songs);
    return j;
}

}  // namespace zunavo
