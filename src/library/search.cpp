#include "library/search.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "core/log.h"
#include "library/fts_rank.h"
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

namespace {

// The present songs of one artist: credited, or on one of its albums.
constexpr std::string_view kOneArtistSongCount =
    "SELECT COUNT(*) FROM songs s WHERE likelihood(s.missing = 0, 0.999) AND (s.id IN (SELECT "
    "song_id FROM song_artists WHERE artist_id = ?1) OR s.album_id IN (SELECT id FROM albums "
    "WHERE artist_id = ?1))";

// The artists whose name matches, then the album artists of the first albums found; each
// group by present songs, most first; at most 12. Candidates are found by name first, then
// ranked in the whole artist list when the connection keeps it current or when they are many;
// else (a change not yet brought into the list) counted one by one, as a whole summary costs
// several times a count. Counting, after a change has emptied the page cache, reads each
// candidate's songs from the file; the kept list reads nothing.
Result<std::vector<ArtistSummary>> matching_artists(db::Connection& conn,
                                                    const std::string& like_pattern,
                                                    const std::vector<int64_t>& first_albums) {
    constexpr size_t kOneByOne = 400;
    std::unordered_map<int64_t, bool> by_name;  // candidate -> its name matches
    std::vector<int64_t> ids;
    {
        ZN_TRY(auto st, conn.prepare("SELECT id, name LIKE ?1 FROM artists WHERE name LIKE ?1 OR "
                                     "id IN (SELECT artist_id FROM albums WHERE id IN (SELECT "
                                     "value FROM json_each(?2)))"));
        ZN_TRY_STATUS(st.bind_all({like_pattern, ids_json_text(first_albums)}));
        ZN_TRY_STATUS(each_row(st, [&]() -> Status {
            ZN_TRY(int64_t id, column::integer(st, 0));
            ZN_TRY(int64_t matches, column::integer(st, 1));
            by_name[id] = matches != 0;
            ids.push_back(id);
            return {};
        }));
    }
    const auto by_name_then_songs = [&](const ArtistSummary& a, const ArtistSummary& b) {
        const bool am = by_name.at(a.id), bm = by_name.at(b.id);
        if (am != bm) return am;
        return a.song_count > b.song_count;
    };
    std::vector<ArtistSummary> found;
    ZN_TRY(const std::vector<ArtistSummary>* kept, current_artist_summaries(conn));
    if (kept == nullptr && ids.size() <= kOneByOne) {
        // Ranked by their present songs alone, then only the 12 shown are summarised.
        ZN_TRY(auto counts, conn.prepare(std::string(kOneArtistSongCount)));
        std::vector<std::pair<int64_t, int64_t>> ranked;  // id, songs
        for (int64_t id : ids) {
            ZN_TRY_STATUS(counts.reset());
            ZN_TRY_STATUS(counts.bind(1, id));
            ZN_TRY(bool row, counts.step());
            if (!row) continue;
            ZN_TRY(int64_t n, column::integer(counts, 0));
            if (n > 0) ranked.emplace_back(id, n);
        }
        std::stable_sort(ranked.begin(), ranked.end(), [&](const auto& a, const auto& b) {
            const bool am = by_name.at(a.first), bm = by_name.at(b.first);
            if (am != bm) return am;
            return a.second > b.second;
        });
        if (ranked.size() > 12) ranked.resize(12);
        std::vector<int64_t> shown;
        for (const auto& e : ranked) shown.push_back(e.first);
        ZN_TRY(found, summarize_artists(conn, shown));
        std::stable_sort(found.begin(), found.end(), by_name_then_songs);
    } else {
        // Ranked in the kept list itself: only the dozen shown are copied out of it.
        const std::vector<ArtistSummary>* all = kept;
        if (all == nullptr) {
            ZN_TRY(all, kept_artist_summaries(conn));
        }
        std::vector<const ArtistSummary*> hits;
        for (const auto& a : *all)
            if (by_name.count(a.id)) hits.push_back(&a);
        std::stable_sort(hits.begin(), hits.end(),
                         [&](const ArtistSummary* a, const ArtistSummary* b) {
                             return by_name_then_songs(*a, *b);
                         });
        if (hits.size() > 12) hits.resize(12);
        for (const ArtistSummary* a : hits) found.push_back(*a);
    }
    return found;
}

}  // namespace

Result<SearchResults> search_library(db::Connection& conn, std::string_view query) {
    SearchResults r;
    const std::string_view trimmed = text::trim_white_space(query);
    if (trimmed.empty()) return r;
    std::string like_pattern;
    like_pattern.reserve(trimmed.size() + 2);
    like_pattern.append(1, '%').append(trimmed).append(1, '%');

    // Songs: the ids of the best 50 first, then only their records (the shared SELECT's
    // columns, with its album loudness, would otherwise be computed for every match).
    auto fts = [&]() -> Result<std::vector<Song>> {
        const std::string terms = fts_query(trimmed);
        // The same ranking without a token-count look-up per match; where it cannot answer,
        // the rank column's statement does.
        if (auto best = best_present_fts_matches(conn, terms, 50)) return songs_by_ids(conn, *best);
        ZN_TRY(auto ids, query_ids(conn,
                                   "SELECT s.id FROM songs s JOIN (SELECT rowid AS rid, rank "
                                   "FROM songs_fts WHERE songs_fts MATCH ?1) f ON f.rid = s.id\n"
                                   "         WHERE likelihood(s.missing = 0, 0.999) ORDER BY "
                                   "f.rank, s.play_count DESC LIMIT 50",
                                   {terms}));
        return songs_by_ids(conn, ids);
    }();
    if (fts) {
        r.songs = std::move(fts).value();
    } else {
        // A query the full-text table refuses is answered by substring; anything else failing
        // there is worth a line, as the answer is then slower and ranked differently.
        log::warning("search", fmt::format("full-text search for \"{}\" failed, searching by "
                                           "substring instead: {}",
                                           trimmed, fts.error().text()));
        ZN_TRY(auto ids, query_ids(conn,
                                   "SELECT s.id FROM songs s LEFT JOIN albums al ON al.id = "
                                   "s.album_id WHERE s.missing = 0 AND (s.title LIKE ?1 OR "
                                   "s.artist LIKE ?1 OR al.name LIKE ?1)\n"
                                   "             ORDER BY s.play_count DESC LIMIT 50",
                                   {like_pattern}));
        ZN_TRY(r.songs, songs_by_ids(conn, ids));
    }

    // Albums: the 24 are chosen on the album rows alone (with a present song), those found by
    // name along the name index first, and only they are summarised.
    ZN_TRY(auto album_ids, query_ids(conn,
                                     "SELECT a2.id FROM albums a2 WHERE a2.name LIKE ?1 AND "
                                     "EXISTS (SELECT 1 FROM songs s2 WHERE s2.album_id = a2.id "
                                     "AND s2.missing = 0) ORDER BY a2.name COLLATE NOCASE "
                                     "LIMIT 24",
                                     {like_pattern}));
    if (album_ids.size() < 24) {
        ZN_TRY(auto by_artist,
               query_ids(conn,
                         "SELECT a2.id FROM albums a2 WHERE NOT (a2.name LIKE ?1) AND "
                         "a2.display_artist LIKE ?1 AND EXISTS (SELECT 1 FROM songs s2 WHERE "
                         "s2.album_id = a2.id AND s2.missing = 0) ORDER BY a2.name COLLATE "
                         "NOCASE LIMIT ?2",
                         {like_pattern, static_cast<int64_t>(24 - album_ids.size())}));
        album_ids.insert(album_ids.end(), by_artist.begin(), by_artist.end());
    }
    ZN_TRY(r.albums, query_albums(conn,
                                  "WHERE al.id IN (SELECT value FROM json_each(?2))\n"
                                  "         GROUP BY al.id ORDER BY (al.name LIKE ?1) DESC, "
                                  "al.name COLLATE NOCASE LIMIT 24",
                                  {like_pattern, ids_json_text(album_ids)}));

    std::vector<int64_t> first_albums;
    for (size_t i = 0; i < r.albums.size() && i < 5; ++i) first_albums.push_back(r.albums[i].id);
    ZN_TRY(r.artists, matching_artists(conn, like_pattern, first_albums));

    std::vector<int64_t> song_ids;
    song_ids.reserve(r.songs.size());
    for (const auto& s : r.songs) song_ids.push_back(s.id);
    ZN_TRY(auto playlist_ids,
           query_ids(conn,
                     "SELECT id FROM playlists WHERE name LIKE ?1 OR id IN (\n"
                     "             SELECT playlist_id FROM playlist_songs WHERE song_id IN "
                     "(SELECT value FROM json_each(?2)))\n"
                     "         ORDER BY (name LIKE ?1) DESC, name COLLATE NOCASE LIMIT 12",
                     {like_pattern, ids_json_text(song_ids)}));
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
