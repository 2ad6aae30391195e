#include "library/search.h"

#include "text/unicode.h"

namespace zunavo {

std::string fts_term(std::string_view word) {
    std::string out = "\"";
    for (char c : word) {
        if (c == '"') out += '"';
        out += c;
    }
    out += "\"*";
    return out;
}

std::string fts_query(std::string_view trimmed) {
    std::string out;
    for (auto word : text::split_white_space(trimmed)) {
        if (!out.empty()) out += ' ';
        out += fts_term(word);
    }
    return out;
}

std::vector<PlaylistSummary> summarize_playlist_hits(db::Connection& conn,
                                                     const std::vector<int64_t>& ids) {
    std::vector<PlaylistSummary> out;
    for (int64_t id : ids) {
        auto p = load_playlist_summary(conn, id);
        if (p) out.push_back(std::move(p).value());
    }
    return out;
}

Result<SearchResults> search_library(db::Connection& conn, std::string_view query) {
    SearchResults r;
    const std::string_view trimmed = text::trim_white_space(query);
    if (trimmed.empty()) return r;
    const std::string like_pattern = "%" + std::string(trimmed) + "%";

    auto fts =
        query_songs(conn,
                    "JOIN (SELECT rowid AS rid, rank FROM songs_fts WHERE songs_fts MATCH "
                    "?1) f ON f.rid = s.id\n"
                    "         WHERE s.missing = 0 ORDER BY f.rank, s.play_count DESC LIMIT 50",
                    {fts_query(trimmed)});
    if (fts) {
        r.songs = std::move(fts).value();
    } else {
        ZN_TRY(r.songs, query_songs(conn,
                                    "WHERE s.missing = 0 AND (s.title LIKE ?1 OR s.artist LIKE ?1 "
                                    "OR al.name LIKE ?1)\n"
                                    "             ORDER BY s.play_count DESC LIMIT 50",
                                    {like_pattern}));
    }

    ZN_TRY(r.albums, query_albums(conn,
                                  "WHERE al.name LIKE ?1 OR al.display_artist LIKE ?1\n"
                                  "         GROUP BY al.id ORDER BY (al.name LIKE ?1) DESC, "
                                  "al.name COLLATE NOCASE LIMIT 24",
                                  {like_pattern}));

    std::vector<int64_t> first_albums;
    for (size_t i = 0; i < r.albums.size() && i < 5; ++i) first_albums.push_back(r.albums[i].id);
    ZN_TRY(r.artists,
           query_artists(conn,
                         "WHERE ar.name LIKE ?1 OR ar.id IN (\n"
                         "             SELECT artist_id FROM albums WHERE id IN (SELECT value FROM "
                         "json_each(?2)))\n"
                         "         GROUP BY ar.id ORDER BY (ar.name LIKE ?1) DESC, COUNT(DISTINCT "
                         "s.id) DESC LIMIT 12",
                         {like_pattern, ids_json_text(first_albums)}));

    std::vector<int64_t> song_ids;
    song_ids.reserve(r.songs.size());
    for (const auto& s : r.songs) song_ids.push_back(s.id);
    std::vector<int64_t> playlist_ids;
    {
        ZN_TRY(auto st,
               conn.prepare("SELECT id FROM playlists WHERE name LIKE ?1 OR id IN (\n"
                            "             SELECT playlist_id FROM playlist_songs WHERE song_id IN "
                            "(SELECT value FROM json_each(?2)))\n"
                            "         ORDER BY (name LIKE ?1) DESC, name COLLATE NOCASE LIMIT 12"));
        ZN_TRY_STATUS(st.bind_all({like_pattern, ids_json_text(song_ids)}));
        while (true) {
            ZN_TRY(bool row, st.step());
            if (!row) break;
            ZN_TRY(int64_t id, column::integer(st, 0));
            playlist_ids.push_back(id);
        }
    }
    r.playlists = summarize_playlist_hits(conn, playlist_ids);
    return r;
}

Json search_results_to_json(const SearchResults& r) {
    Json j = Json::object();
    j["albums"] = album_summaries_to_json(r.albums);
    j["songs"] = songs_to_json(r.songs);
    j["artists"] = artist_summaries_to_json(r.artists);
    Json pl = Json::array();
    for (const auto& p : r.playlists) pl.push_back(playlist_summary_to_json(p));
    j["playlists"] = std::move(pl);
    return j;
}

}  // namespace zunavo
