#include "scanner/upsert.h"

#include <array>

#include "core/schema.h"
#include "scanner/text_keys.h"

namespace zunavo::scanner {

namespace {

constexpr std::array<std::string_view, 9> kSeparators = {
    ";", "/", ",", " & ", " feat. ", " Feat. ", " ft. ", " Ft. ", " featuring "};

db::Value opt_text(const std::optional<std::string>& v) {
    return v ? db::Value(*v) : db::Value(nullptr);
}
db::Value opt_int(const std::optional<int64_t>& v) {
    return v ? db::Value(*v) : db::Value(nullptr);
}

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
constexpr const char* kInsertSong =
    "INSERT INTO songs (path, title, artist, album_artist, album_id, genre_id, year,\n"
    "track_number, disc_number, duration, artwork_path, file_size, file_mtime, date_added, "
    "composer)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)";
constexpr const char* kUpdateSong =
    "UPDATE songs SET path = ?1, title = ?2, artist = ?3, album_artist = ?4, album_id = ?5,\n"
    "genre_id = ?6, year = ?7, track_number = ?8, disc_number = ?9, duration = ?10,\n"
    "artwork_path = ?11, file_size = ?12, file_mtime = ?13, composer = ?14, missing = 0,\n"
    "loudness_state = 0 WHERE id = ?15";

}  // namespace

std::vector<std::string> split_artists(std::string_view text) {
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
    std::vector<std::string> out;
    std::vector<std::string> keys;
    for (auto& item : items) {
        std::string key = name_key(item);
        bool seen = false;
        for (const auto& k : keys)
            if (k == key) seen = true;
        if (seen) continue;
        keys.push_back(std::move(key));
        out.push_back(std::move(item));
    }
    if (out.empty()) out.emplace_back("Unknown Artist");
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
    const std::string trimmed = trim_unicode(name);
    return get_or_create_keyed(sc, table, trimmed, lower_unicode(trimmed));
}

FullTextRow full_text_row(int64_t song_id, const ScannedSong& song) {
    FullTextRow row{song_id, song.title, song.artist, song.album, song.genre.value_or("")};
    if (song.album_artist) row.credits.append(" ").append(*song.album_artist);
    if (song.composer) row.credits.append(" ").append(*song.composer);
    return row;
}

Status write_full_text_row(StatementCache& sc, const FullTextRow& row) {
    ZN_TRY_STATUS(sc.execute("DELETE FROM songs_fts WHERE rowid = ?1", {row.song_id}));
    return sc.execute(
        "INSERT INTO songs_fts (rowid, title, artist, album, genre) VALUES (?1, ?2, ?3, ?4, ?5)",
        {row.song_id, row.title, row.credits, row.album, row.genre});
}

Result<UpsertResult> upsert_song(StatementCache& sc, const std::string& path,
                                 const ScannedSong& song, std::optional<int64_t> existing_id) {
    ZN_TRY(auto result, upsert_song_rows(sc, path, song, existing_id));
    // 7. Full-text row.
    ZN_TRY_STATUS(write_full_text_row(sc, full_text_row(result.song_id, song)));
    return result;
}

Result<CatalogueFacts> read_catalogue_facts(db::Connection& conn) {
    CatalogueFacts facts;
    ZN_TRY(int64_t missing,
           conn.query_int("SELECT EXISTS (SELECT 1 FROM songs WHERE missing = 1)"));
    ZN_TRY(int64_t songs, conn.query_int("SELECT EXISTS (SELECT 1 FROM songs)"));
    facts.no_missing_songs = missing == 0;
    facts.no_songs = songs == 0;
    return facts;
}

Result<UpsertResult> upsert_song_rows(StatementCache& sc, const std::string& path,
                                      const ScannedSong& song, std::optional<int64_t> existing_id,
                                      const CatalogueFacts& facts) {
    // 1. Album artist and album key: with an album artist, one album across folders; without,
    // one album per album folder.
    std::optional<int64_t> artist_id;
    std::string key = name_key(song.album);
    key.push_back('\x1f');
    if (song.album_artist) {
        const std::string trimmed = trim_unicode(*song.album_artist);
        const std::string artist_key = lower_unicode(trimmed);
        ZN_TRY(int64_t id, get_or_create_keyed(sc, NameTable::Artists, trimmed, artist_key));
        artist_id = id;
        key += artist_key;
    } else {
        key += "dir:";
        key += song.album_dir;
    }

    // 2. Album row: an existing row keeps the name and artist of the song that created it.
    std::optional<int64_t> album_id = sc.known_id(kAlbumIds, key);
    if (!album_id) {
        ZN_TRY_STATUS(sc.execute(kInsertAlbum, {song.album, key, opt_int(artist_id)}));
        ZN_TRY(album_id, first_int(sc, kSelectAlbum, {key}));
        if (!album_id) return AppError::sql("Query returned no rows");
        sc.remember_id(kAlbumIds, key, *album_id);
    }

    // 3. Genre.
    std::optional<int64_t> genre_id;
    if (song.genre) {
        ZN_TRY(int64_t id, get_or_create_named(sc, NameTable::Genres, *song.genre));
        genre_id = id;
    }

    // 4. The song row: the given one, else a missing song this file was moved from.
    std::optional<int64_t> target = existing_id;
    if (!target && !facts.no_missing_songs) {
        ZN_TRY(auto moved, first_int(sc, kFindMoved, {song.file_size, song.title, song.duration}));
        target = moved;
    }
    UpsertResult result;
    if (target) {
        ZN_TRY_STATUS(sc.execute(
            kUpdateSong, {path, song.title, song.artist, opt_text(song.album_artist), *album_id,
                          opt_int(genre_id), opt_int(song.year), opt_int(song.track_number),
                          opt_int(song.disc_number), song.duration, opt_text(song.artwork_path),
                          song.file_size, song.file_mtime, opt_text(song.composer), *target}));
        result = {*target, false};
    } else {
        ZN_TRY_STATUS(sc.execute(
            kInsertSong, {path, song.title, song.artist, opt_text(song.album_artist), *album_id,
                          opt_int(genre_id), opt_int(song.year), opt_int(song.track_number),
                          opt_int(song.disc_number), song.duration, opt_text(song.artwork_path),
                          song.file_size, song.file_mtime, unix_now(), opt_text(song.composer)}));
        result = {sc.connection().last_insert_rowid(), true};
    }
    const int64_t id = result.song_id;

    const bool may_have_credits = !(result.inserted && facts.no_songs);

    // 5. Artist credits.
    if (may_have_credits)
        ZN_TRY_STATUS(sc.execute("DELETE FROM song_artists WHERE song_id = ?1", {id}));
    for (const auto& name : split_artists(song.artist)) {
        ZN_TRY(int64_t aid, get_or_create_named(sc, NameTable::Artists, name));
        ZN_TRY_STATUS(sc.execute(
            "INSERT OR IGNORE INTO song_artists (song_id, artist_id) VALUES (?1, ?2)", {id, aid}));
    }

    // 6. Composer credits: from the composer tag, else from the album artist.
    if (may_have_credits)
        ZN_TRY_STATUS(sc.execute("DELETE FROM song_composers WHERE song_id = ?1", {id}));
    const std::optional<std::string>& credit_text =
        song.composer ? song.composer : song.album_artist;
    if (credit_text) {
        const char* source = song.composer ? "tag" : "album_artist";
        for (const auto& name : split_artists(*credit_text)) {
            ZN_TRY(int64_t cid, get_or_create_named(sc, NameTable::Composers, name));
            ZN_TRY_STATUS(
                sc.execute("INSERT OR IGNORE INTO song_composers (song_id, composer_id, source) "
                           "VALUES (?1, ?2, ?3)",
                           {id, cid, std::string(source)}));
        }
    }

    return result;
}

}  // namespace zunavo::scanner
