/*
 * Turns short specs into catalogue rows through one database connection, so that a test can set up
 * a library and compare query results as text. Inserts answer row ids that later calls take, which
 * fixes the order of calls: artists, genres and albums come before the songs naming them, and
 * songs before their plays, composer credits and playlist entries. A failed statement is reported
 * to GoogleTest without stopping the test. The varied fill drives the same builder from a seeded
 * generator.
 */
#include "support/library_fixture.h"

#include <gtest/gtest.h>

#include <random>

#include "core/schema.h"
#include "text/unicode.h"

namespace zunavo::testing {

namespace {
// An unset optional binds as NULL, while one holding an empty string stays an empty string, so
// tests can tell the two apart.
template <typename T>
db::Value opt(const std::optional<T>& v) {
    if (!v) return nullptr;
    return db::Value(*v);
}

// ADD_FAILURE marks the test failed but lets it run on, so an id returned after a failed insert
// does not stand for the row that was meant.
void check(const Status& s, const std::string& what) {
    if (!s) ADD_FAILURE() << what << ": " << s.error().text();
}
}  // namespace

// Only a reference to the connection is kept, so the connection must outlive the builder.
LibraryBuilder::LibraryBuilder(db::Connection& conn, bool empty) : conn_(conn) {
    check(migrate_schema(conn_), "migrate");
    if (empty) check(conn_.exec("DELETE FROM playlists"), "clear playlists");
}

void LibraryBuilder::exec(const std::string& sql) {
    check(conn_.exec(sql), sql);
}

// The table name is joined into the SQL because a parameter can stand only for a value; the
// callers pass fixed names.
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

// The running number keeps album keys distinct even for equal names: two albums called "Hits" get
// keys ending in 1 and 2. It is shared by every builder in the process.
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
    // The counter moves only when a path is made up, and it runs on across builders, so a test
    // that needs an exact path must set its own.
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
    // Read before the inserts below, since each of them can change the connection's last row id.
    const int64_t id = conn_.last_insert_rowid();
    for (int64_t a : s.artist_ids)
        check(
            conn_.execute("INSERT INTO song_artists (song_id, artist_id) VALUES (?1, ?2)", {id, a}),
            "credit artist");
    // The full-text row: title, credits text, album and genre names.
    std::string credits = s.artist;
    if (s.album_artist) credits += " " + *s.album_artist;
    if (s.composer) credits += " " + *s.composer;
    // The rowid is the song's id, which ties a text match back to its song. With a NULL album or
    // genre id the subquery finds no row, and COALESCE makes that an empty string. The names are
    // looked up now, so album and genre must already exist.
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

// Writes the history row alone; this statement leaves the song's play_count and last_played as
// they were.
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

// Positions rise over all playlists and sides together: entries added to playlist 1, then 2, then
// 1 get 1, 2 and 3, so playlist 1 holds 1 and 3. Order within a playlist is call order, but gaps
// are normal.
void LibraryBuilder::entry(int64_t playlist_id, int64_t song_id, const std::string& side) {
    check(conn_.execute("INSERT INTO playlist_songs (playlist_id, song_id, position, side) VALUES "
                        "(?1, ?2, ?3, ?4)",
                        {playlist_id, song_id, ++next_position_, side}),
          "insert entry");
}

// An unknown song id still passes, because an UPDATE that matches no row is not an error.
void LibraryBuilder::set_missing(int64_t song_id, bool missing) {
    check(conn_.execute("UPDATE songs SET missing = ?1 WHERE id = ?2", {int64_t{missing}, song_id}),
          "set missing");
}

std::vector<int64_t> fill_varied_library(LibraryBuilder& b, int songs, uint32_t seed, int64_t now) {
    std::mt19937 rng(seed);
    // Gives 0 to n - 1, so n must be positive. Each draw advances the one generator, so adding,
    // dropping or moving a pick changes all the data drawn after it.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    const std::vector<std::string> artist_names = {"amy", "Amy", "AMY", "bob", "Cleo", "dan"};
    std::vector<int64_t> artists;
    for (const auto& n : {"Amy", "Bob", "Cleo", "Dan", "Eve", "Finn", "Gus"})
        artists.push_back(b.artist(n));
    std::vector<int64_t> composers;
    for (const auto& n : {"Mozart", "Satie", "Ravel"}) composers.push_back(b.composer(n));
    std::vector<int64_t> genres = {b.genre("Rock"), b.genre("Jazz")};
    std::vector<int64_t> albums;
    const std::vector<std::string> album_names = {"Hits", "hits", "Blue", "blue", "Zed", "Alpha"};
    // Albums follow from the index, not the seed. Nine albums share six names, so the last three
    // repeat earlier ones: i = 7 is "hits" by Amy, year 1991, artwork "/art/2".
    for (int i = 0; i < 9; ++i) {
        const bool has_artist = i % 3 != 2;
        albums.push_back(b.album(
            {.name = album_names[static_cast<size_t>(i) % album_names.size()],
             .artist_id = has_artist ? std::optional<int64_t>(
                                           artists[static_cast<size_t>(i) % artists.size()])
                                     : std::nullopt,
             .display_artist = i % 4 == 0 ? std::nullopt : std::optional<std::string>("Disp"),
             .year = i % 4 == 1 ? std::nullopt : std::optional<int64_t>(1990 + i % 3),
             .artwork = i % 2 ? std::optional<std::string>("/art/" + std::to_string(i % 5))
                              : std::nullopt}));
    }
    const std::vector<std::string> titles = {"alpha", "Alpha", "beta", "Gamma", "delta", "Echo"};
    std::vector<int64_t> ids;
    for (int i = 0; i < songs; ++i) {
        SongSpec s;
        s.title = titles[static_cast<size_t>(pick(static_cast<int>(titles.size())))];
        s.artist = artist_names[static_cast<size_t>(pick(static_cast<int>(artist_names.size())))];
        if (pick(5) != 0)
            s.album_id = albums[static_cast<size_t>(pick(static_cast<int>(albums.size())))];
        if (pick(3) != 0) s.genre_id = genres[static_cast<size_t>(pick(2))];
        if (pick(4) != 0) s.year = 1995 + pick(3);
        if (pick(3) != 0) s.track = 1 + pick(4);
        if (pick(3) == 0) s.disc = 1 + pick(2);
        // One of eight lengths from 60.25 to 150.5; quarters and halves are exact in binary, so
        // equal durations tie exactly.
        s.duration = 60 + 30 * pick(4) + (pick(2) ? 0.5 : 0.25);
        if (pick(3) == 0) s.artwork = "/own/" + std::to_string(pick(3));
        s.date_added = 1000 + pick(6);
        s.favorite = pick(4) == 0;
        s.rating = pick(6);
        s.play_count = pick(3);
        // A song with plays counted gets a last_played in every case, an uncounted one about half
        // the time. The second pick is drawn only when play_count is 0.
        if (s.play_count > 0 || pick(2)) s.last_played = now - 86'400 * pick(500);
        s.missing = pick(9) == 0;
        if (pick(4) != 0) s.composer = "Composer";
        for (int64_t a : artists)
            if (pick(4) == 0) s.artist_ids.push_back(a);
        const int64_t id = b.song(s);
        ids.push_back(id);
        // These links are drawn apart from the composer text above, so a song may have either
        // without the other.
        for (int64_t c : composers)
            if (pick(3) == 0) b.credit_composer(id, c, pick(2) ? "tag" : "album_artist");
        // Zero to three history rows, independent of play_count.
        const int plays = pick(4);
        for (int p = 0; p < plays; ++p) {
            // Whole local days and hours back, plus a few seconds around midnight and the hour.
            const int64_t back =
                86'400 * pick(730) + 3'600 * pick(24) + (pick(2) ? 1 : -1) * pick(3);
            // Picks of 3 days, 5 hours and minus 2 seconds give back = 259200 + 18000 - 2 =
            // 277198. With no days or hours, back can be -2, which puts the play just after now.
            b.play(id, now - back);
        }
    }
    return ids;
}

std::vector<std::string> quoted_rows(db::Connection& conn, const std::string& sql,
                                     const std::vector<db::Value>& values) {
    std::vector<std::string> out;
    // The query becomes a subquery, so it must name a column v and carry no closing semicolon.
    // quote() keeps types apart: NULL, 1 and '1' come out as different texts.
    auto st = conn.prepare("SELECT quote(v) FROM (" + sql + ")");
    if (!st) {
        ADD_FAILURE() << sql << ": " << st.error().text();
        return out;
    }
    check(st->bind_all(values), "bind");
    while (true) {
        auto row = st->step();
        // An error ends the loop with the rows read so far, whereas a false value below is the
        // normal end of the results.
        if (!row) {
            ADD_FAILURE() << sql << ": " << row.error().text();
            break;
        }
        if (!*row) break;
        out.push_back(st->get_text(0));
    }
    return out;
}

}  // namespace zunavo::testing
