#include "scanner/upsert.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "core/schema.h"
#include "scanner/text_keys.h"

namespace zunavo::scanner {

namespace {

constexpr std::array<std::string_view, 9> kSeparators = {
    ";", "/", ",", " & ", " feat. ", " Feat. ", " ft. ", " Ft. ", " featuring "};

// The first column of the first row as an integer; nothing when there is no row.
Result<std::optional<int64_t>> first_int(StatementCache& sc, std::string_view sql,
                                         const std::vector<db::Value>& params) {
    ZN_TRY(db::Statement * st, sc.query(sql, params));
    auto row = st->step();
    std::optional<int64_t> out;
    if (row && *row) out = st->get_int(0);
    (void)st->reset();
    if (!row) return std::move(row).error();
    return out;
}

struct NameSql {
    const char* insert;
    const char* select;
};

NameSql name_sql(NameTable t) {
    switch (t) {
        case NameTable::Artists:
            return {
                "INSERT INTO artists (name, name_key) VALUES (?1, ?2) "
                "ON CONFLICT(name_key) DO NOTHING",
                "SELECT id FROM artists WHERE name_key = ?1"};
        case NameTable::Genres:
            return {
                "INSERT INTO genres (name, name_key) VALUES (?1, ?2) "
                "ON CONFLICT(name_key) DO NOTHING",
                "SELECT id FROM genres WHERE name_key = ?1"};
        case NameTable::Composers:
            return {
                "INSERT INTO composers (name, name_key) VALUES (?1, ?2) "
                "ON CONFLICT(name_key) DO NOTHING",
                "SELECT id FROM composers WHERE name_key = ?1"};
    }
    return {"", ""};
}

// The albums' ids among the keys a StatementCache remembers, after the name tables'.
constexpr int kAlbumIds = 3;
static_assert(static_cast<int>(NameTable::Composers) < kAlbumIds);

constexpr const char* kInsertAlbum =
    "INSERT INTO albums (name, album_key, artist_id) VALUES (?1, ?2, ?3)\n"
    "ON CONFLICT(album_key) DO NOTHING";
constexpr const char* kSelectAlbum = "SELECT id FROM albums WHERE album_key = ?1";
constexpr const char* kFindMoved =
    "SELECT id FROM songs WHERE missing = 1 AND file_size = ?1 AND title = ?2\n"
    "AND abs(duration - ?3) < 1 LIMIT 1";
constexpr std::string_view kInsertSongHead =
    "INSERT INTO songs (path, title, artist, album_artist, album_id, genre_id, year,\n"
    "track_number, disc_number, duration, artwork_path, file_size, file_mtime, file_walk, "
    "date_added, composer, file_parts)";
// The values of a song row in an insert.
constexpr size_t kSongColumns = 17;
constexpr std::string_view kArtistCredits =
    "INSERT OR IGNORE INTO song_artists (song_id, artist_id)";
constexpr std::string_view kComposerCredits =
    "INSERT OR IGNORE INTO song_composers (song_id, composer_id, source)";

// "INSERT ... VALUES (?, ...), (?, ...) ..." with `rows` groups of `columns` parameters.
std::string multi_row_sql(std::string_view head, size_t rows, size_t columns,
                          std::string_view tail = {}) {
    std::string sql(head);
    sql += " VALUES ";
    for (size_t r = 0; r < rows; ++r) {
        sql += r == 0 ? "(" : ", (";
        for (size_t c = 0; c < columns; ++c) sql += c == 0 ? "?" : ", ?";
        sql += ")";
    }
    sql += tail;
    return sql;
}

const std::string kInsertSong = multi_row_sql(kInsertSongHead, 1, kSongColumns);
constexpr const char* kUpdateSong =
    "UPDATE songs SET path = ?1, title = ?2, artist = ?3, album_artist = ?4, album_id = ?5,\n"
    "genre_id = ?6, year = ?7, track_number = ?8, disc_number = ?9, duration = ?10,\n"
    "artwork_path = ?11, file_size = ?12, file_mtime = ?13, file_walk = ?14, composer = ?15,\n"
    "missing = 0, loudness_state = 0, file_parts = ?17 WHERE id = ?16";

}  // namespace

namespace {

NamedKey named_key(std::string_view name) {
    std::string trimmed = trim_unicode(name);
    std::string key = lower_unicode(trimmed);
    return {std::move(trimmed), std::move(key)};
}

// The names an artist text credits, each with its key (see split_artists).
std::vector<NamedKey> split_artist_keys(std::string_view text) {
    std::vector<std::string> items{std::string(text)};
    for (std::string_view sep : kSeparators) {
        std::vector<std::string> next;
        for (const std::string& item : items) {
            size_t start = 0;
            while (true) {
                const size_t at = item.find(sep, start);
                const size_t end = at == std::string::npos ? item.size() : at;
                std::string piece = trim_unicode(std::string_view(item).substr(start, end - start));
                if (!piece.empty()) next.push_back(std::move(piece));
                if (at == std::string::npos) break;
                start = at + sep.size();
            }
        }
        items = std::move(next);
    }
    std::vector<NamedKey> out;
    for (auto& item : items) {
        std::string key = name_key(item);
        bool seen = false;
        for (const auto& named : out)
            if (named.key == key) seen = true;
        if (seen) continue;
        out.push_back({std::move(item), std::move(key)});
    }
    if (out.empty()) out.push_back(named_key("Unknown Artist"));
    return out;
}

}  // namespace

std::vector<std::string> split_artists(std::string_view text) {
    std::vector<std::string> out;
    for (auto& named : split_artist_keys(text)) out.push_back(std::move(named.name));
    return out;
}

namespace {

// The row of a name already trimmed, under its key (the trimmed name lower-cased).
Result<int64_t> get_or_create_keyed(StatementCache& sc, NameTable table, const std::string& trimmed,
                                    const std::string& key) {
    if (auto known = sc.known_id(static_cast<int>(table), key)) return *known;
    const NameSql sql = name_sql(table);
    ZN_TRY_STATUS(sc.execute(sql.insert, {trimmed, key}));
    ZN_TRY(auto id, first_int(sc, sql.select, {key}));
    if (!id) return AppError::sql("Query returned no rows");
    sc.remember_id(static_cast<int>(table), key, *id);
    return *id;
}

}  // namespace

Result<int64_t> get_or_create_named(StatementCache& sc, NameTable table, std::string_view name) {
    const NamedKey named = named_key(name);
    return get_or_create_keyed(sc, table, named.name, named.key);
}

SongKeys song_keys(const ScannedSong& song) {
    SongKeys keys;
    // With an album artist, one album across folders; without, one album per album folder.
    keys.album_key = name_key(song.album);
    keys.album_key.push_back('\x1f');
    if (song.album_artist) {
        keys.album_artist = named_key(*song.album_artist);
        keys.album_key += keys.album_artist->key;
    } else {
        keys.album_key += "dir:";
        keys.album_key += song.album_dir;
    }
    if (song.genre) keys.genre = named_key(*song.genre);
    // The names are trimmed already; their keys are those of get_or_create_named.
    keys.artists = split_artist_keys(song.artist);
    keys.composers_from_tag = song.composer.has_value();
    if (const auto& credits = song.composer ? song.composer : song.album_artist)
        keys.composers = split_artist_keys(*credits);
    keys.full_text = full_text_row(0, song);
    return keys;
}

FullTextRow full_text_row(int64_t song_id, const ScannedSong& song) {
    FullTextRow row{song_id, song.title, song.artist, song.album, song.genre.value_or("")};
    if (song.album_artist) row.credits.append(" ").append(*song.album_artist);
    if (song.composer) row.credits.append(" ").append(*song.composer);
    return row;
}

Status write_full_text_row(StatementCache& sc, const FullTextRow& row, bool replace) {
    if (replace) ZN_TRY_STATUS(sc.execute("DELETE FROM songs_fts WHERE rowid = ?1", {row.song_id}));
    return sc.execute(
        "INSERT INTO songs_fts (rowid, title, artist, album, genre) VALUES (?1, ?2, ?3, ?4, ?5)",
        {row.song_id, db::TextRef{row.title}, db::TextRef{row.credits}, db::TextRef{row.album},
         db::TextRef{row.genre}});
}

Result<UpsertResult> upsert_song(StatementCache& sc, const std::string& path,
                                 const ScannedSong& song, std::optional<int64_t> existing_id) {
    SongKeys keys = song_keys(song);
    ZN_TRY(auto result, upsert_song_rows(sc, path, song, keys, existing_id));
    // 7. Full-text row.
    keys.full_text.song_id = result.song_id;
    ZN_TRY_STATUS(write_full_text_row(sc, keys.full_text));
    return result;
}

Result<CatalogueFacts> read_catalogue_facts(db::Connection& conn) {
    CatalogueFacts facts;
    ZN_TRY(int64_t missing,
           conn.query_int("SELECT EXISTS (SELECT 1 FROM songs WHERE missing = 1)"));
    ZN_TRY(int64_t songs, conn.query_int("SELECT EXISTS (SELECT 1 FROM songs)"));
    ZN_TRY(int64_t texts, conn.query_int("SELECT EXISTS (SELECT 1 FROM songs_fts)"));
    facts.no_missing_songs = missing == 0;
    facts.no_songs = songs == 0;
    facts.no_full_text_rows = texts == 0;
    return facts;
}

namespace {

// The rows a song's row and credits point at, found or made in the order a song's write has
// always made them: album artist, album, genre, artists, composers.
struct SongRefs {
    std::optional<int64_t> album_id;
    std::optional<int64_t> genre_id;
    std::vector<int64_t> artist_ids;
    std::vector<int64_t> composer_ids;
};

Result<SongRefs> song_refs(StatementCache& sc, const ScannedSong& song, const SongKeys& keys) {
    SongRefs refs;
    // 1. Album artist (the album key names it, or the album folder).
    std::optional<int64_t> artist_id;
    if (keys.album_artist) {
        ZN_TRY(int64_t id, get_or_create_keyed(sc, NameTable::Artists, keys.album_artist->name,
                                               keys.album_artist->key));
        artist_id = id;
    }
    // 2. Album row: an existing row keeps the name and artist of the song that created it.
    refs.album_id = sc.known_id(kAlbumIds, keys.album_key);
    if (!refs.album_id) {
        ZN_TRY_STATUS(
            sc.execute(kInsertAlbum, {song.album, keys.album_key, db::optional_value(artist_id)}));
        ZN_TRY(refs.album_id, first_int(sc, kSelectAlbum, {keys.album_key}));
        if (!refs.album_id) return AppError::sql("Query returned no rows");
        sc.remember_id(kAlbumIds, keys.album_key, *refs.album_id);
    }
    // 3. Genre.
    if (keys.genre) {
        ZN_TRY(int64_t id,
               get_or_create_keyed(sc, NameTable::Genres, keys.genre->name, keys.genre->key));
        refs.genre_id = id;
    }
    // 4. Credited artists, then composers (from the composer tag, else from the album artist).
    for (const auto& artist : keys.artists) {
        ZN_TRY(int64_t id, get_or_create_keyed(sc, NameTable::Artists, artist.name, artist.key));
        refs.artist_ids.push_back(id);
    }
    for (const auto& composer : keys.composers) {
        ZN_TRY(int64_t id,
               get_or_create_keyed(sc, NameTable::Composers, composer.name, composer.key));
        refs.composer_ids.push_back(id);
    }
    return refs;
}

// A song row's values up to its walk's finding, in the column order of kInsertSong and kUpdateSong.
void append_song_values(std::vector<db::Value>& out, const std::string& path,
                        const ScannedSong& song, const SongRefs& refs) {
    // The texts are bound without copies: the caller runs the statement while they live.
    out.insert(out.end(),
               {db::TextRef{path}, db::TextRef{song.title}, db::TextRef{song.artist},
                db::optional_text_ref(song.album_artist), *refs.album_id,
                db::optional_value(refs.genre_id), db::optional_value(song.year),
                db::optional_value(song.track_number), db::optional_value(song.disc_number),
                song.duration, db::optional_text_ref(song.artwork_path), song.file_size,
                song.file_mtime, db::optional_value(song.file_walk)});
}

// Rows written by one statement of insert_new_songs or of a song's credits: few enough
// parameters (17 a song, under the 999 of older builds of SQLite), many enough that the
// statement's own costs (its journal for undoing it part-way, which the tables' triggers call
// for, its reset and its start) are shared.
constexpr size_t kRowsPerStatement = 58;
static_assert(kRowsPerStatement * kSongColumns <= 999);

// The credit rows of songs, `columns` values each (song, name, and the composer's source),
// written a statement per kRowsPerStatement rows.
Status insert_credit_rows(StatementCache& sc, std::string_view head, size_t columns,
                          const std::vector<db::Value>& values) {
    const size_t rows = values.size() / columns;
    for (size_t start = 0; start < rows; start += kRowsPerStatement) {
        const size_t n = std::min(kRowsPerStatement, rows - start);
        const std::vector<db::Value> group(
            values.begin() + static_cast<ptrdiff_t>(start * columns),
            values.begin() + static_cast<ptrdiff_t>((start + n) * columns));
        ZN_TRY_STATUS(sc.execute(multi_row_sql(head, n, columns), group));
    }
    return {};
}

// The artist and composer credit rows of songs, written together.
struct CreditRows {
    std::vector<db::Value> artists;    // song, artist
    std::vector<db::Value> composers;  // song, composer, source

    void append(int64_t song_id, const SongRefs& refs, const SongKeys& keys) {
        for (const int64_t artist_id : refs.artist_ids)
            artists.insert(artists.end(), {song_id, artist_id});
        const std::string source = keys.composers_from_tag ? "tag" : "album_artist";
        for (const int64_t composer_id : refs.composer_ids)
            composers.insert(composers.end(), {song_id, composer_id, source});
    }
    Status write(StatementCache& sc) const {
        ZN_TRY_STATUS(insert_credit_rows(sc, kArtistCredits, 2, artists));
        return insert_credit_rows(sc, kComposerCredits, 3, composers);
    }
};

}  // namespace

Result<UpsertResult> upsert_song_rows(StatementCache& sc, const std::string& path,
                                      const ScannedSong& song, const SongKeys& keys,
                                      std::optional<int64_t> existing_id,
                                      const CatalogueFacts& facts) {
    ZN_TRY(const SongRefs refs, song_refs(sc, song, keys));

    // The song row: the given one, else a missing song this file was moved from.
    std::optional<int64_t> target = existing_id;
    if (!target && !facts.no_missing_songs) {
        ZN_TRY(auto moved, first_int(sc, kFindMoved, {song.file_size, song.title, song.duration}));
        target = moved;
    }
    UpsertResult result;
    std::vector<db::Value> values;
    append_song_values(values, path, song, refs);
    if (target) {
        values.insert(values.end(), {db::optional_text_ref(song.composer), *target,
                                     db::optional_value(song.file_parts)});
        ZN_TRY_STATUS(sc.execute(kUpdateSong, values));
        result = {*target, false};
    } else {
        values.insert(values.end(), {unix_now(), db::optional_text_ref(song.composer),
                                     db::optional_value(song.file_parts)});
        ZN_TRY_STATUS(sc.execute(kInsertSong, values));
        result = {sc.connection().last_insert_rowid(), true};
    }
    const int64_t id = result.song_id;

    // Credits: a new song's id was no earlier song's when the table was empty.
    if (!(result.inserted && facts.no_songs)) {
        ZN_TRY_STATUS(sc.execute("DELETE FROM song_artists WHERE song_id = ?1", {id}));
        ZN_TRY_STATUS(sc.execute("DELETE FROM song_composers WHERE song_id = ?1", {id}));
    }
    CreditRows credits;
    credits.append(id, refs, keys);
    ZN_TRY_STATUS(credits.write(sc));
    return result;
}

Result<std::vector<int64_t>> insert_new_songs(StatementCache& sc, std::span<const NewSong> songs) {
    std::vector<SongRefs> refs;
    refs.reserve(songs.size());
    for (const NewSong& s : songs) {
        ZN_TRY(auto r, song_refs(sc, *s.song, *s.keys));
        refs.push_back(std::move(r));
    }

    std::vector<int64_t> ids(songs.size(), 0);
    const int64_t now = unix_now();
    std::unordered_map<std::string_view, size_t> by_path;
    std::vector<db::Value> values;
    for (size_t start = 0; start < songs.size(); start += kRowsPerStatement) {
        const size_t n = std::min(kRowsPerStatement, songs.size() - start);
        values.clear();
        by_path.clear();
        for (size_t i = start; i < start + n; ++i) {
            by_path.emplace(*songs[i].path, i);
            append_song_values(values, *songs[i].path, *songs[i].song, refs[i]);
            values.insert(values.end(), {now, db::optional_text_ref(songs[i].song->composer),
                                         db::optional_value(songs[i].song->file_parts)});
        }
        // The rows come back in no set order: each is matched to its song by its path, which
        // no two songs share.
        size_t returned = 0;
        ZN_TRY(db::Statement * st,
               sc.query(multi_row_sql(kInsertSongHead, n, kSongColumns, " RETURNING id, path"),
                        values));
        while (true) {
            ZN_TRY(bool row, st->step());
            if (!row) break;
            if (const auto it = by_path.find(st->get_text(1)); it != by_path.end()) {
                ids[it->second] = st->get_int(0);
                ++returned;
            }
        }
        ZN_TRY_STATUS(st->reset());
        if (returned != n) return AppError::sql("A new song's row was not written");
    }

    CreditRows credits;
    for (size_t i = 0; i < songs.size(); ++i) credits.append(ids[i], refs[i], *songs[i].keys);
    ZN_TRY_STATUS(credits.write(sc));
    return ids;
}

}  // namespace zunavo::scanner
