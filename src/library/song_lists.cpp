#include "library/song_lists.h"

#include "library/catalogue_changes.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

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

namespace {

// "s.missing = 0" for the planner: true for nearly every song. The sampled ANALYZE of the
// missing flag's index can estimate a handful of rows per value, which would make a full sort
// of every present song look cheaper than walking an order's index.
constexpr std::string_view kPresent = "likelihood(s.missing = 0, 0.999)";

// The integer of a query's one row (a count), read strictly.
Result<int64_t> count_rows(db::Connection& conn, const std::string& sql,
                           const std::vector<db::Value>& values = {}) {
    ZN_TRY(auto st, conn.prepare(sql));
    ZN_TRY_STATUS(st.bind_all(values));
    ZN_TRY(bool row, st.step());
    if (!row) return AppError::sql("Query returned no rows");
    return column::integer(st, 0);
}

// Where the page starts among the songs whose first sort key is not NULL.
struct KeySeek {
    db::Value key;       // the first key's value at the page's first row (NULL: past them all)
    int64_t before = 0;  // songs whose first key comes strictly before `key`
    int64_t total = 0;   // songs with a first key; set only when `key` is NULL
};

// Sorts whose first key orders whole groups of songs: a deep page starts at the group of its
// first row, found from an index, instead of sorting every song before it.
struct GroupedOrder {
    std::string_view key;        // the first ORDER BY term, without direction
    std::string_view from;       // FROM clause of the rows with a first key
    std::string_view null_rows;  // condition of the songs whose first key is NULL
};

constexpr GroupedOrder kByArtist{"s.artist COLLATE NOCASE",
                                 "FROM songs s LEFT JOIN albums al ON al.id = s.album_id",
                                 "s.artist IS NULL"};
constexpr GroupedOrder kByYear{"s.year", "FROM songs s LEFT JOIN albums al ON al.id = s.album_id",
                               "s.year IS NULL"};
// Songs without album have no album name (album_id references albums under enforced foreign
// keys); the others are joined to their album, which lets the album-name index lead.
constexpr GroupedOrder kByAlbum{"al.name COLLATE NOCASE",
                                "FROM songs s JOIN albums al ON al.id = s.album_id",
                                "s.album_id IS NULL"};

const GroupedOrder* grouped_order(std::string_view sort) {
    if (sort == "artist") return &kByArtist;
    if (sort == "year") return &kByYear;
    if (sort == "album") return &kByAlbum;
    return nullptr;
}

// Walks the groups of songs that share a first key, in list order, with their sizes, and stops
// at the group that holds song number `offset` (0-based, among the songs with a first key).
template <typename NextGroup>
Result<KeySeek> seek_in_groups(int64_t offset, NextGroup&& next_group) {
    KeySeek seek;
    int64_t seen = 0;
    while (true) {
        db::Value key;
        int64_t n = 0;
        ZN_TRY(bool more, next_group(key, n));
        if (!more) break;
        if (seen + n > offset) {
            seek.key = std::move(key);
            seek.before = seen;
            return seek;
        }
        seen += n;
    }
    seek.total = seen;
    return seek;
}

// Groups of a column of songs, counted along the column's index.
Result<KeySeek> seek_song_column(db::Connection& conn, const GroupedOrder& order, bool desc,
                                 int64_t offset) {
    ZN_TRY(auto st, conn.prepare(fmt::format(
                        "SELECT {0}, COUNT(*) FROM songs s WHERE {1} AND NOT ({2}) GROUP BY {0} "
                        "ORDER BY {0} {3}",
                        order.key, kPresent, order.null_rows, desc ? "DESC" : "ASC")));
    return seek_in_groups(offset, [&](db::Value& key, int64_t& n) -> Result<bool> {
        ZN_TRY(bool row, st.step());
        if (!row) return false;
        key = st.get_value(0);
        ZN_TRY(n, column::integer(st, 1));
        return true;
    });
}

// ASCII case-insensitive equality, as COLLATE NOCASE compares.
bool nocase_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (size_t i = 0; i < a.size(); ++i)
        if (low(a[i]) != low(b[i])) return false;
    return true;
}

// Groups of album names (equal without regard to ASCII case, as COLLATE NOCASE compares):
// the present songs of every album counted along one index, then the albums walked in name
// order.
Result<KeySeek> seek_album_name(db::Connection& conn, bool desc, int64_t offset) {
    std::unordered_map<int64_t, int64_t> songs_of;
    {
        ZN_TRY(auto st, conn.prepare(fmt::format("SELECT s.album_id, COUNT(*) FROM songs s WHERE "
                                                 "{} AND s.album_id IS NOT NULL GROUP BY 1",
                                                 kPresent)));
        while (true) {
            ZN_TRY(bool row, st.step());
            if (!row) break;
            ZN_TRY(int64_t album, column::integer(st, 0));
            ZN_TRY(songs_of[album], column::integer(st, 1));
        }
    }
    ZN_TRY(auto st, conn.prepare(fmt::format(
                        "SELECT al.id, al.name FROM albums al ORDER BY al.name COLLATE NOCASE {}",
                        desc ? "DESC" : "ASC")));
    KeySeek seek;
    int64_t seen = 0;
    int64_t group_start = 0;
    std::string group;
    while (true) {
        ZN_TRY(bool row, st.step());
        if (!row) break;
        ZN_TRY(int64_t album, column::integer(st, 0));
        const auto count = songs_of.find(album);
        if (count == songs_of.end()) continue;
        ZN_TRY(auto name, column::text(st, 1));
        if (seen == 0 || !nocase_equal(name, group)) {
            group_start = seen;
            group = std::move(name);
        }
        seen += count->second;
        if (seen > offset) {
            seek.key = group;
            seek.before = group_start;
            return seek;
        }
    }
    seek.total = seen;
    return seek;
}

// A grouped order reads a page in up to three statements with different plans; the song id
// as the last key gives songs equal on every key of the order one place in all of them, so no
// song shows on two pages. The id list uses the same keys.
std::string grouped_clause(std::string_view sort, bool desc) {
    return song_order_clause(sort, desc) + ", s.id";
}

// Ids of one page for a grouped order: the songs without a first key come first in ascending
// order and last in descending order (SQLite sorts NULL lowest); the others are read from the
// group of the page's first row on.
Result<std::vector<int64_t>> grouped_page_ids(db::Connection& conn, const GroupedOrder& order,
                                              std::string_view sort, bool desc, int64_t offset,
                                              int64_t limit) {
    const std::string clause = grouped_clause(sort, desc);
    auto null_part = [&](int64_t skip, int64_t take) {
        return query_ids(conn,
                         fmt::format("SELECT s.id FROM songs s LEFT JOIN albums al ON al.id = "
                                     "s.album_id WHERE {} AND {} ORDER BY {} LIMIT ?1 OFFSET ?2",
                                     kPresent, order.null_rows, clause),
                         {take, skip});
    };
    // The songs with a first key from number `skip` on; `past` is set to how far `skip` lies
    // beyond the last of them when it does.
    int64_t past = 0;
    auto keyed_part = [&](int64_t skip, int64_t take) -> Result<std::vector<int64_t>> {
        if (skip == 0)
            return query_ids(
                conn,
                fmt::format("SELECT s.id {} WHERE {} AND NOT ({}) ORDER BY {} LIMIT ?1", order.from,
                            kPresent, order.null_rows, clause),
                {take});
        ZN_TRY(auto seek, &order == &kByAlbum ? seek_album_name(conn, desc, skip)
                                              : seek_song_column(conn, order, desc, skip));
        if (std::holds_alternative<std::nullptr_t>(seek.key)) {
            past = skip - seek.total;
            return std::vector<int64_t>{};
        }
        return query_ids(conn,
                         fmt::format("SELECT s.id {} WHERE {} AND {} {} ?1 ORDER BY {} LIMIT ?2 "
                                     "OFFSET ?3",
                                     order.from, kPresent, order.key, desc ? "<=" : ">=", clause),
                         {seek.key, take, skip - seek.before});
    };
    // A negative limit means no limit and a negative offset none, as in SQLite.
    if (limit == 0) return std::vector<int64_t>{};
    offset = std::max<int64_t>(offset, 0);
    auto remaining = [&](const std::vector<int64_t>& got) {
        return limit < 0 ? int64_t{-1} : limit - static_cast<int64_t>(got.size());
    };
    auto append = [](std::vector<int64_t>& to, const std::vector<int64_t>& more) {
        to.insert(to.end(), more.begin(), more.end());
    };

    if (!desc) {
        ZN_TRY(const int64_t nulls,
               count_rows(conn,
                          fmt::format("SELECT COUNT(*) FROM songs s WHERE {} AND {}", kPresent,
                                      order.null_rows),
                          {}));
        if (offset >= nulls) return keyed_part(offset - nulls, limit);
        ZN_TRY(auto ids, null_part(offset, limit));
        if (remaining(ids) == 0) return ids;
        ZN_TRY(auto rest, keyed_part(0, remaining(ids)));
        append(ids, rest);
        return ids;
    }
    ZN_TRY(auto ids, keyed_part(offset, limit));
    if (remaining(ids) == 0) return ids;
    // The page reaches the songs without a first key, which come last.
    ZN_TRY(auto rest, null_part(past, remaining(ids)));
    append(ids, rest);
    return ids;
}

}  // namespace

Result<std::vector<Song>> list_songs(db::Connection& conn, std::string_view sort, bool desc,
                                     int64_t offset, int64_t limit) {
    // The page's ids are found first, without the per-row album loudness, and only the page's
    // rows are then read in full: the same rows in the same order as one query with
    // "WHERE s.missing = 0 ORDER BY {clause} LIMIT ?1 OFFSET ?2" over the shared SELECT.
    std::vector<int64_t> ids;
    if (const GroupedOrder* order = grouped_order(sort)) {
        ZN_TRY(ids, grouped_page_ids(conn, *order, sort, desc, offset, limit));
    } else {
        ZN_TRY(ids, query_ids(conn,
                              fmt::format("SELECT s.id FROM songs s LEFT JOIN albums al ON al.id = "
                                          "s.album_id\n"
                                          "         WHERE {} ORDER BY {} LIMIT ?1 OFFSET ?2",
                                          kPresent, song_order_clause(sort, desc)),
                              {limit, offset}));
    }
    return songs_by_ids(conn, ids);
}

Result<std::vector<int64_t>> list_song_ids(db::Connection& conn, std::string_view sort, bool desc) {
    return query_ids(conn,
                     fmt::format("SELECT s.id FROM songs s LEFT JOIN albums al ON al.id = "
                                 "s.album_id\n"
                                 "         WHERE {} ORDER BY {}",
                                 kPresent,
                                 grouped_order(sort) ? grouped_clause(sort, desc)
                                                     : song_order_clause(sort, desc)),
                     {});
}

Result<int64_t> count_songs(db::Connection& conn) {
    return count_rows(conn, "SELECT COUNT(*) FROM songs WHERE missing = 0");
}

namespace {

// The catalogue's figures of the statistics (all but the playlists).
Result<LibraryStats> catalogue_figures(db::Connection& conn) {
    LibraryStats out;
    {
        // The present songs and their length along an index of present songs (the durations
        // are added in the same order as a walk of the whole table's covering index).
        ZN_TRY(auto st, conn.prepare("SELECT COUNT(*), COALESCE(SUM(duration), 0) FROM songs "
                                     "WHERE likelihood(missing = 0, 0.999)"));
        ZN_TRY(bool row, st.step());
        if (!row) return AppError::sql("Query returned no rows");
        ZN_TRY(out.songs, column::integer(st, 0));
        ZN_TRY(out.duration, column::real(st, 1));
    }
    // Distinct albums of present songs, grouped along the album index instead of a distinct
    // set of every row.
    ZN_TRY(out.albums,
           count_rows(conn,
                      "SELECT COUNT(*) FROM (SELECT album_id FROM songs WHERE "
                      "likelihood(missing = 0, 0.999) AND album_id IS NOT NULL GROUP BY "
                      "album_id)"));
    // The sum of the flags: rows whose flag is 0 add nothing, and the others are few.
    ZN_TRY(out.missing, count_rows(conn,
                                   "SELECT COALESCE(SUM(missing), 0) FROM songs WHERE "
                                   "missing > 0 OR missing < 0"));
    // Artists linked to a present song as an album's artist or by a credit, each tried along
    // its own albums (index only), then its credits, until one present song is found (links name
    // existing artists under enforced foreign keys).
    ZN_TRY(out.artists,
           count_rows(conn,
                      "SELECT COUNT(*) FROM artists ar WHERE EXISTS (SELECT 1 FROM albums al "
                      "JOIN songs s ON s.album_id = al.id WHERE al.artist_id = ar.id AND "
                      "s.missing = 0) OR EXISTS (SELECT 1 FROM song_artists sa JOIN songs s ON "
                      "s.id = sa.song_id WHERE sa.artist_id = ar.id AND s.missing = 0)"));
    return out;
}

}  // namespace

Result<LibraryStats> library_stats(db::Connection& conn) {
    ZN_TRY(LibraryStats out,
           cached_by_stamp<LibraryStats>(conn, [&] { return catalogue_figures(conn); }));
    ZN_TRY(out.playlists, count_rows(conn, "SELECT COUNT(*) FROM playlists"));
    return out;
}

std::unique_ptr<KeptData> kept_library_figures() {
    return std::make_unique<KeptByStamp<LibraryStats>>(catalogue_figures);
}

namespace {

struct GenreNames {
    std::vector<std::string> names;
};

Result<GenreNames> read_genre_names(db::Connection& conn) {
    ZN_TRY(auto st,
           conn.prepare("SELECT g.name FROM genres g JOIN songs s ON s.genre_id = g.id AND "
                        "s.missing = 0\n"
                        "         GROUP BY g.id ORDER BY COUNT(*) DESC"));
    ZN_TRY(auto names, read_rows<std::string>(
                           st, [](const db::Statement& row) { return column::text(row, 0); }));
    return GenreNames{std::move(names)};
}

}  // namespace

Result<std::vector<std::string>> genre_names(db::Connection& conn) {
    ZN_TRY(const GenreNames* kept,
           kept_by_stamp<GenreNames>(conn, [&] { return read_genre_names(conn); }));
    return kept->names;
}

std::unique_ptr<KeptData> kept_genre_names() {
    return std::make_unique<KeptByStamp<GenreNames>>(read_genre_names,
                                                     KeptByStamp<GenreNames>::Warm::when_asked);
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
