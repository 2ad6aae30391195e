/*
 * Reads songs from the database as full Song records and writes them as JSON. One SELECT text
 * fixes the column order, song_from_row decodes it by position, and callers supply only the tail
 * that filters or sorts. query_songs runs that SELECT as it stands, while each_song swaps its
 * album loudness column for NULL and fills the value in from a second statement. songs_by_ids
 * builds on each_song and restores the order of the requested ids, and song_files_by_ids takes its
 * fields from that result.
 */
#include "library/song_query.h"

#include <functional>
#include <unordered_map>

#include <fmt/format.h>

#include "core/app_state.h"
#include "library/json_record.h"

namespace zunavo {

// The column order is a contract with song_from_row, which reads by index, so a new column means
// changing both. A song's own artwork wins over its album's. The album loudness sub-query must
// stay character for character equal to kAlbumLoudness, because that text is searched for in this
// one. Tails may use the aliases s, al and g.
const std::string_view kSongSelect =
    "SELECT s.id, s.path, s.title, s.artist, s.album_artist, s.album_id, al.name,\n"
    "    g.name, s.year, s.track_number, s.disc_number, s.duration,\n"
    "    COALESCE(s.artwork_path, al.artwork_path), s.favorite, s.play_count, s.date_added, "
    "s.missing,\n"
    "    s.rating, s.composer, s.loudness, s.peak,\n"
    "    (SELECT AVG(s2.loudness) FROM songs s2 WHERE s2.album_id = s.album_id AND s2.loudness IS "
    "NOT NULL)\n"
    "    FROM songs s LEFT JOIN albums al ON al.id = s.album_id LEFT JOIN genres g ON g.id = "
    "s.genre_id";

// `c` is the index of s.id in the row, so a query with two columns ahead of the song's would pass
// 2 and album loudness would be read from column 23. The first column that fails to read ends the
// function with its error.
Result<Song> song_from_row(const db::Statement& row, int c) {
    Song s;
    ZN_TRY(s.id, column::integer(row, c + 0));
    ZN_TRY(s.path, column::text(row, c + 1));
    ZN_TRY(s.title, column::text(row, c + 2));
    ZN_TRY(s.artist, column::text(row, c + 3));
    ZN_TRY(s.album_artist, column::opt_text(row, c + 4));
    ZN_TRY(s.album_id, column::opt_integer(row, c + 5));
    ZN_TRY(s.album, column::opt_text(row, c + 6));
    ZN_TRY(s.genre, column::opt_text(row, c + 7));
    ZN_TRY(s.year, column::opt_integer(row, c + 8));
    ZN_TRY(s.track_number, column::opt_integer(row, c + 9));
    ZN_TRY(s.disc_number, column::opt_integer(row, c + 10));
    ZN_TRY(s.duration, column::real(row, c + 11));
    ZN_TRY(s.artwork_path, column::opt_text(row, c + 12));
    ZN_TRY(const int64_t favorite, column::integer(row, c + 13));
    s.favorite = favorite != 0;
    ZN_TRY(s.play_count, column::integer(row, c + 14));
    ZN_TRY(s.date_added, column::integer(row, c + 15));
    ZN_TRY(const int64_t missing, column::integer(row, c + 16));
    s.missing = missing != 0;
    ZN_TRY(s.rating, column::integer(row, c + 17));
    ZN_TRY(s.composer, column::opt_text(row, c + 18));
    ZN_TRY(s.loudness, column::opt_real(row, c + 19));
    ZN_TRY(s.peak, column::opt_real(row, c + 20));
    ZN_TRY(s.album_loudness, column::opt_real(row, c + 21));
    return s;
}

// The tail follows the FROM clause directly, so it starts with WHERE, ORDER BY or the like, and
// its placeholders are filled from `values`. The album mean is worked out by the sub-query for
// each row here; each_song avoids that for long lists.
Result<std::vector<Song>> query_songs(db::Connection& conn, std::string_view tail,
                                      const std::vector<db::Value>& values) {
    std::string sql;
    sql.reserve(kSongSelect.size() + 1 + tail.size());
    sql.append(kSongSelect).append(" ").append(tail);
    ZN_TRY(auto st, conn.prepare(sql));
    ZN_TRY_STATUS(bind_exactly(st, values));
    return read_rows<Song>(st, [](const db::Statement& row) { return song_from_row(row, 0); });
}

// Absent optional fields are still added, so a record has all 22 keys. append_song_json writes the
// same keys as text, so a field added, renamed or moved here must change there too.
Json song_to_json(const Song& s) {
    return JsonRecord(22)
        .add("id", s.id)
        .add("path", s.path)
        .add("title", s.title)
        .add("artist", s.artist)
        .add("albumArtist", opt(s.album_artist))
        .add("albumId", opt(s.album_id))
        .add("album", opt(s.album))
        .add("genre", opt(s.genre))
        .add("year", opt(s.year))
        .add("trackNumber", opt(s.track_number))
        .add("discNumber", opt(s.disc_number))
        .add("duration", finite_or_null(s.duration))
        .add("artworkPath", opt(s.artwork_path))
        .add("favorite", s.favorite)
        .add("playCount", s.play_count)
        .add("dateAdded", s.date_added)
        .add("missing", s.missing)
        .add("rating", s.rating)
        .add("composer", opt(s.composer))
        .add("loudness", finite_or_null(s.loudness))
        .add("peak", finite_or_null(s.peak))
        .add("albumLoudness", finite_or_null(s.album_loudness))
        .take();
}

Json songs_to_json(const std::vector<Song>& songs) {
    return json_list(songs, song_to_json);
}

namespace {

void append_value(std::string& out, const std::string& v) {
    append_json_string(out, v);
}
void append_value(std::string& out, int64_t v) {
    append_json_number(out, v);
}
void append_value(std::string& out, double v) {
    append_json_number(out, v);
}
void append_value(std::string& out, bool v) {
    out += v ? "true" : "false";
}
// The plain overloads have to be declared above this template: for std::string and the number
// types, argument-dependent lookup would not find ones declared later in this namespace.
template <typename T>
void append_value(std::string& out, const std::optional<T>& v) {
    if (v)
        append_value(out, *v);
    else
        out += "null";
}

}  // namespace

void append_song_json(std::string& out, const Song& s) {
    // The first field writes the opening brace in place of a comma, and later ones write the
    // comma: id 7 and year 1999 alone would give {"id":7,"year":1999}. Keys are copied without
    // escaping, so they must be plain names.
    char separator = '{';
    const auto field = [&](std::string_view key, const auto& value) {
        out += separator;
        separator = ',';
        out += '"';
        out += key;
        out += "\":";
        append_value(out, value);
    };
    // song_to_json's fields, in its order.
    field("id", s.id);
    field("path", s.path);
    field("title", s.title);
    field("artist", s.artist);
    field("albumArtist", s.album_artist);
    field("albumId", s.album_id);
    field("album", s.album);
    field("genre", s.genre);
    field("year", s.year);
    field("trackNumber", s.track_number);
    field("discNumber", s.disc_number);
    field("duration", s.duration);
    field("artworkPath", s.artwork_path);
    field("favorite", s.favorite);
    field("playCount", s.play_count);
    field("dateAdded", s.date_added);
    field("missing", s.missing);
    field("rating", s.rating);
    field("composer", s.composer);
    field("loudness", s.loudness);
    field("peak", s.peak);
    field("albumLoudness", s.album_loudness);
    out += '}';
}

// Ids 3 and 1 give [3,1]. No ids give [], still a valid array, from which json_each yields no
// rows.
std::string ids_json_text(const std::vector<int64_t>& ids) {
    std::string out = "[";
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(ids[i]);
    }
    out += ']';
    return out;
}

namespace {

// The album loudness column of the shared SELECT: the mean of the album's measured songs.
constexpr std::string_view kAlbumLoudness =
    "(SELECT AVG(s2.loudness) FROM songs s2 WHERE s2.album_id = s.album_id AND s2.loudness IS "
    "NOT NULL)";

// The shared SELECT without its album loudness column, which each_song computes once per album
// with the column's own sub-query (the same statement over the same rows gives the same mean to
// the last bit) instead of once per song.
const std::string& select_without_album_loudness() {
    // Built once, on first use. Putting NULL in place of the sub-query keeps the column count at
    // 22, so song_from_row works unchanged and leaves album_loudness empty.
    static const std::string select = [] {
        std::string sql(kSongSelect);
        sql.replace(sql.find(kAlbumLoudness), kAlbumLoudness.size(), "NULL");
        return sql;
    }();
    return select;
}

// The songs with these ids, in any order.
Result<std::vector<Song>> songs_with_ids(db::Connection& conn, const std::vector<int64_t>& ids) {
    // IN matches a song once even when its id is repeated in the list, and an id without a song
    // gives no row. songs_by_ids deals with both.
    std::vector<Song> songs;
    ZN_TRY_STATUS(each_song(conn, "WHERE s.id IN (SELECT value FROM json_each(?1))",
                            {ids_json_text(ids)}, [&](Song& song) -> Status {
                                songs.push_back(std::move(song));
                                return {};
                            }));
    return songs;
}

}  // namespace

Status each_song(db::Connection& conn, std::string_view tail, const std::vector<db::Value>& values,
                 const std::function<Status(Song&)>& each) {
    std::string sql = select_without_album_loudness();
    sql.append(" ").append(tail);
    ZN_TRY(auto st, conn.prepare(sql));
    ZN_TRY_STATUS(bind_exactly(st, values));
    // Drops the outer parentheses to make the sub-query a statement of its own, then binds the
    // album in place of the outer row's s.album_id. The search cannot stop at s2.album_id, where a
    // 2 stands between the s and the dot.
    static const std::string per_album = [] {
        std::string sql(kAlbumLoudness.substr(1, kAlbumLoudness.size() - 2));
        sql.replace(sql.find("s.album_id"), std::string_view("s.album_id").size(), "?1");
        return sql;
    }();
    ZN_TRY(auto mean, conn.prepare(per_album));
    // Means found during this call only, so a later call sees new loudness values. An album with
    // no measured song is stored as an empty optional and is not queried again.
    std::unordered_map<int64_t, std::optional<double>> of_album;
    return each_row(st, [&]() -> Status {
        ZN_TRY(Song song, song_from_row(st, 0));
        // A song without an album matches no row of the sub-query.
        if (song.album_id) {
            // Ten songs of album 4 run the mean once: the first inserts the key, and the other
            // nine find it and reuse the value.
            auto [it, added] = of_album.try_emplace(*song.album_id);
            if (added) {
                // The statement is left on its row after the previous album, and SQLite refuses
                // new bindings until it is reset.
                ZN_TRY_STATUS(mean.reset());
                ZN_TRY_STATUS(mean.bind(1, *song.album_id));
                ZN_TRY(bool row, mean.step());
                if (row) {
                    ZN_TRY(it->second, column::opt_real(mean, 0));
                }
            }
            song.album_loudness = it->second;
        }
        // The song belongs to this row alone, so the callback may move from it, as songs_with_ids
        // does.
        return each(song);
    });
}

// Returns the songs in the order of `ids`, repeats included. Ids without a song are left out, so
// the result can be shorter than `ids` and positions in the two need not match.
Result<std::vector<Song>> songs_by_ids(db::Connection& conn, const std::vector<int64_t>& ids) {
    ZN_TRY(auto found, songs_with_ids(conn, ids));
    std::unordered_map<int64_t, size_t> by_id;
    by_id.reserve(found.size());
    for (size_t i = 0; i < found.size(); ++i) by_id.emplace(found[i].id, i);
    // A song asked for once is moved into place; repeats are copies until the last one.
    std::vector<int> uses(found.size(), 0);
    for (int64_t id : ids)
        if (auto it = by_id.find(id); it != by_id.end()) ++uses[it->second];
    std::vector<Song> out;
    out.reserve(ids.size());
    for (int64_t id : ids) {
        auto it = by_id.find(id);
        if (it == by_id.end()) continue;
        // For ids 5, 9, 5 the count of song 5 starts at 2: its first place gets a copy, song 9 is
        // moved, and the last 5 is moved. Moving any earlier would leave the later places with
        // emptied strings.
        if (--uses[it->second] == 0)
            out.push_back(std::move(found[it->second]));
        else
            out.push_back(found[it->second]);
    }
    return out;
}

// An unknown id is an empty optional, not an error; errors are kept for a failing query. Songs
// flagged missing still give their path.
Result<std::optional<std::string>> song_path(db::Connection& conn, int64_t song_id) {
    ZN_TRY(auto st, conn.prepare("SELECT path FROM songs WHERE id = ?1"));
    ZN_TRY_STATUS(st.bind(1, song_id));
    ZN_TRY(bool row, st.step());
    if (!row) return std::optional<std::string>();
    ZN_TRY(auto p, column::text(st, 0));
    return std::optional<std::string>(std::move(p));
}

Result<std::vector<SongFile>> song_files_by_ids(AppState& state, const std::vector<int64_t>& ids) {
    // The lambda limits how long the database handle is held: it is released once the songs are
    // read, before the list below is built.
    Result<std::vector<Song>> songs = [&] {
        auto db = state.lock_db();
        return songs_by_ids(*db, ids);
    }();
    if (!songs) return std::move(songs).error();
    std::vector<SongFile> out;
    out.reserve(songs->size());
    for (auto& s : *songs)
        out.push_back({std::move(s.path), std::move(s.title), std::move(s.artist), s.duration});
    // Follows songs_by_ids in order, repeats and left-out ids.
    return out;
}

}  // namespace zunavo
