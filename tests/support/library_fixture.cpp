#include "support/library_fixture.h"

#include <gtest/gtest.h>

#include "core/schema.h"
#include "text/unicode.h"

namespace zunavo::testing {

namespace {
template <typename T>
db::Value opt(const std::optional<T>& v) {
    if (!v) return nullptr;
    return db::Value(*v);
}

void check(const Status& s, const std::string& what) {
    if (!s) ADD_FAILURE() << what << ": " << s.error().text();
}
}  // namespace

LibraryBuilder::LibraryBuilder(db::Connection& conn, bool empty) : conn_(conn) {
    check(migrate_schema(conn_), "migrate");
    if (empty) check(conn_.exec("DELETE FROM playlists"), "clear playlists");
}

void LibraryBuilder::exec(const std::string& sql) {
    check(conn_.exec(sql), sql);
}

int64_t LibraryBuilder::name_row(const std::string& table, const std::string& name) {
    check(conn_.execute("INSERT INTO " + table + " (name, name_key) VALUES (?1, ?2)",
                        {name, text::to_lower_full(name)}),
          "insert " + table);
    return conn_.last_insert_rowid();
}

int64_t LibraryBuilder::artist(const std::string& name) {
    return name_row("artists", name);
}
int64_t LibraryBuilder::genre(const std::string& name) {
    return name_row("genres", name);
}
int64_t LibraryBuilder::composer(const std::string& name) {
    return name_row("composers", name);
}

int64_t LibraryBuilder::album(const AlbumSpec& a) {
    static int64_t key = 0;
    check(conn_.execute("INSERT INTO albums (name, album_key, artist_id, display_artist, year, "
                        "artwork_path) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                        {a.name, a.name + "\x1f" + std::to_string(++key), opt(a.artist_id),
                         opt(a.display_artist), opt(a.year), opt(a.artwork)}),
          "insert album");
    return conn_.last_insert_rowid();
}

int64_t LibraryBuilder::song(const SongSpec& s) {
    static int64_t counter = 0;
    const std::string path =
        s.path.empty() ? "/music/song" + std::to_string(++counter) + ".mp3" : s.path;
    check(conn_.execute(
              "INSERT INTO songs (path, title, artist, album_artist, album_id, genre_id, year, "
              "track_number, disc_number, duration, artwork_path, date_added, favorite, "
              "play_count, last_played, missing, rating, composer, loudness, peak) VALUES "
              "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, "
              "?19, ?20)",
              {path,
               s.title,
               s.artist,
               opt(s.album_artist),
               opt(s.album_id),
               opt(s.genre_id),
               opt(s.year),
               opt(s.track),
               opt(s.disc),
               s.duration,
               opt(s.artwork),
               s.date_added,
               int64_t{s.favorite},
               s.play_count,
               opt(s.last_played),
               int64_t{s.missing},
               s.rating,
               opt(s.composer),
               opt(s.loudness),
               opt(s.peak)}),
          "insert song " + path);
    const int64_t id = conn_.last_insert_rowid();
    for (int64_t a : s.artist_ids)
        check(
            conn_.execute("INSERT INTO song_artists (song_id, artist_id) VALUES (?1, ?2)", {id, a}),
            "credit artist");
    // The full-text row: title, credits text, album and genre names.
    std::string credits = s.artist;
    if (s.album_artist) credits += " " + *s.album_artist;
    if (s.composer) credits += " " + *s.composer;
    check(conn_.execute(
              "INSERT INTO songs_fts (rowid, title, artist, album, genre) VALUES (?1, ?2, ?3, "
              "COALESCE((SELECT name FROM albums WHERE id = ?4), ''), "
              "COALESCE((SELECT name FROM genres WHERE id = ?5), ''))",
              {id, s.title, credits, opt(s.album_id), opt(s.genre_id)}),
          "insert fts");
    return id;
}

void LibraryBuilder::credit_composer(int64_t song_id, int64_t composer_id,
                                     const std::string& source) {
    check(conn_.execute(
              "INSERT INTO song_composers (song_id, composer_id, source) VALUES (?1, ?2, ?3)",
              {song_id, composer_id, source}),
          "credit composer");
}

void LibraryBuilder::play(int64_t song_id, int64_t at) {
    check(conn_.execute("INSERT INTO play_history (song_id, played_at) VALUES (?1, ?2)",
                        {song_id, at}),
          "play");
}

int64_t LibraryBuilder::playlist(const std::string& name, const std::string& kind,
                                 std::optional<std::string> rules,
                                 std::optional<std::string> meta) {
    check(conn_.execute("INSERT INTO playlists (name, kind, rules, created_at, meta) VALUES (?1, "
                        "?2, ?3, 0, ?4)",
                        {name, kind, opt(rules), opt(meta)}),
          "insert playlist");
    return conn_.last_insert_rowid();
}

void LibraryBuilder::entry(int64_t playlist_id, int64_t song_id, const std::string& side) {
    check(conn_.execute("INSERT INTO playlist_songs (playlist_id, song_id, position, side) VALUES "
                        "(?1, ?2, ?3, ?4)",
                        {playlist_id, song_id, ++next_position_, side}),
          "insert entry");
}

void LibraryBuilder::set_missing(int64_t song_id, bool missing) {
    check(conn_.execute("UPDATE songs SET missing = ?1 WHERE id = ?2", {int64_t{missing}, song_id}),
          "set missing");
}

}  // namespace zunavo::testing
