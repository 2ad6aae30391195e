#include "core/schema.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string_view>

#include <sqlite3.h>

#include <fmt/format.h>

#include "core/damaged_library.h"

namespace zunavo {

namespace {

constexpr const char* kStep1 = R"SQL(
CREATE TABLE settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE artists (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    name_key TEXT NOT NULL UNIQUE
);
CREATE TABLE genres (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    name_key TEXT NOT NULL UNIQUE
);
CREATE TABLE albums (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    album_key TEXT NOT NULL UNIQUE,
    artist_id INTEGER REFERENCES artists(id) ON DELETE SET NULL,
    display_artist TEXT,
    year INTEGER,
    artwork_path TEXT
);
CREATE TABLE songs (
    id INTEGER PRIMARY KEY,
    path TEXT NOT NULL UNIQUE,
    title TEXT NOT NULL,
    artist TEXT NOT NULL,
    album_artist TEXT,
    album_id INTEGER REFERENCES albums(id),
    genre_id INTEGER REFERENCES genres(id),
    year INTEGER,
    track_number INTEGER,
    disc_number INTEGER,
    duration REAL NOT NULL DEFAULT 0,
    artwork_path TEXT,
    file_size INTEGER NOT NULL DEFAULT 0,
    file_mtime INTEGER NOT NULL DEFAULT 0,
    date_added INTEGER NOT NULL,
    favorite INTEGER NOT NULL DEFAULT 0,
    play_count INTEGER NOT NULL DEFAULT 0,
    last_played INTEGER,
    missing INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE song_artists (
    song_id INTEGER NOT NULL REFERENCES songs(id) ON DELETE CASCADE,
    artist_id INTEGER NOT NULL REFERENCES artists(id) ON DELETE CASCADE,
    PRIMARY KEY (song_id, artist_id)
);
CREATE TABLE playlists (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    kind TEXT NOT NULL DEFAULT 'normal',
    rules TEXT,
    created_at INTEGER NOT NULL
);
CREATE TABLE playlist_songs (
    id INTEGER PRIMARY KEY,
    playlist_id INTEGER NOT NULL REFERENCES playlists(id) ON DELETE CASCADE,
    song_id INTEGER NOT NULL REFERENCES songs(id) ON DELETE CASCADE,
    position INTEGER NOT NULL
);
CREATE TABLE play_history (
    id INTEGER PRIMARY KEY,
    song_id INTEGER NOT NULL REFERENCES songs(id) ON DELETE CASCADE,
    played_at INTEGER NOT NULL
);
CREATE VIRTUAL TABLE songs_fts USING fts5(
    title, artist, album, genre,
    tokenize = 'unicode61 remove_diacritics 2'
);
CREATE INDEX songs_album ON songs(album_id, disc_number, track_number);
CREATE INDEX songs_genre ON songs(genre_id);
CREATE INDEX songs_missing ON songs(missing);
CREATE INDEX songs_last_played ON songs(last_played);
CREATE INDEX song_artists_artist ON song_artists(artist_id);
CREATE INDEX playlist_songs_order ON playlist_songs(playlist_id, position);
CREATE INDEX play_history_time ON play_history(played_at);
)SQL";

constexpr const char* kStep3 = "DROP TABLE IF EXISTS youtube_links;";

constexpr const char* kStep4 = R"SQL(
ALTER TABLE songs ADD COLUMN rating INTEGER NOT NULL DEFAULT 0;
ALTER TABLE songs ADD COLUMN composer TEXT;
CREATE TABLE composers (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    name_key TEXT NOT NULL UNIQUE
);
CREATE TABLE song_composers (
    song_id INTEGER NOT NULL REFERENCES songs(id) ON DELETE CASCADE,
    composer_id INTEGER NOT NULL REFERENCES composers(id) ON DELETE CASCADE,
    source TEXT NOT NULL,
    PRIMARY KEY (song_id, composer_id)
);
CREATE TABLE tag_backups (
    id INTEGER PRIMARY KEY,
    batch_id INTEGER NOT NULL,
    song_id INTEGER NOT NULL,
    path TEXT NOT NULL,
    tags_json TEXT NOT NULL,
    cover BLOB,
    taken_at INTEGER NOT NULL
);
CREATE INDEX song_composers_composer ON song_composers(composer_id);
CREATE INDEX tag_backups_batch ON tag_backups(batch_id);
UPDATE songs SET file_mtime = 0;
)SQL";

constexpr const char* kStep5 = R"SQL(
ALTER TABLE songs ADD COLUMN loudness REAL;
ALTER TABLE songs ADD COLUMN peak REAL;
ALTER TABLE songs ADD COLUMN loudness_state INTEGER NOT NULL DEFAULT 0;
CREATE INDEX songs_loudness_state ON songs(loudness_state);
)SQL";

constexpr const char* kStep6 = R"SQL(
ALTER TABLE playlists ADD COLUMN meta TEXT;
ALTER TABLE playlist_songs ADD COLUMN side TEXT NOT NULL DEFAULT 'A';
CREATE INDEX play_history_song ON play_history(song_id);
CREATE TABLE radio_stations (
    id INTEGER PRIMARY KEY,
    uuid TEXT UNIQUE,
    name TEXT NOT NULL,
    url TEXT NOT NULL,
    homepage TEXT,
    favicon TEXT,
    country TEXT,
    codec TEXT,
    bitrate INTEGER,
    tags TEXT,
    added_at INTEGER NOT NULL
);
)SQL";

// A backup row is stored before its song's file is replaced and marked done after: `pending`
// holds, until then, the identity of the file about to take the song's place (see the tag
// writer). Earlier rows are done.
constexpr const char* kStep7 = R"SQL(
ALTER TABLE tag_backups ADD COLUMN pending TEXT;
)SQL";

// What the scan's walk of a song's file found (whether its format changes partway, whether it
// is cut short), for the content of file_size and file_mtime it was found of: a play after a
// restart needs no new walk of the file (see audio/kept_walk). Older rows have none.
constexpr const char* kStep8 = R"SQL(
ALTER TABLE songs ADD COLUMN file_walk INTEGER;
)SQL";

// The parts found of a song's file whose format changes partway, or of an Ogg chain, for the
// content of file_walk: a play after a restart answers them without a walk of the file (see
// audio/kept_walk). Older rows have none.
constexpr const char* kStep9 = R"SQL(
ALTER TABLE songs ADD COLUMN file_parts BLOB;
)SQL";

struct Seed {
    const char* name;
    const char* rules;
};
constexpr Seed kSeeds[] = {
    {"Recently Added",
     R"({"match":"all","rules":[{"field":"date_added","op":"within_days","value":30}],"sort":"date_added","limit":200})"},
    {"Most Played",
     R"({"match":"all","rules":[{"field":"play_count","op":"gte","value":1}],"sort":"play_count","limit":100})"},
};

Status insert_seeds(db::Connection& conn) {
    for (const auto& seed : kSeeds) {
        ZN_TRY_STATUS(conn.execute(
            "INSERT INTO playlists (name, kind, rules, created_at) VALUES (?1, 'smart', ?2, ?3)",
            {std::string(seed.name), std::string(seed.rules), unix_now()}));
    }
    return {};
}

struct Step {
    int version;
    const char* body;
};
// No step writes version 2: a file at 2 goes on to 3 like one at 1.
constexpr Step kSteps[] = {{1, kStep1}, {3, kStep3}, {4, kStep4}, {5, kStep5},
                           {6, kStep6}, {7, kStep7}, {8, kStep8}, {9, kStep9}};

// Whether a file at `version` has a step due on the way to `target`.
bool steps_due(int64_t version, int target) {
    for (const auto& step : kSteps)
        if (step.version <= target && version < step.version) return true;
    return false;
}

}  // namespace

int64_t unix_now() {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    return secs < 0 ? 0 : static_cast<int64_t>(secs);
}

namespace {

constexpr int kBusyTimeoutMs = 15000;

Status switch_to_write_ahead_log(db::Connection& conn) {
    ZN_TRY(auto st, conn.prepare("PRAGMA journal_mode = WAL"));
    ZN_TRY(bool row, st.step());
    if (!row) return AppError::sql("Query returned no rows");
    return {};
}

// Puts the file in the write-ahead log (one already there stays). The switch reads the file's
// header and then asks to write it: while another connection writes a file not yet switched (a
// second program creating the same new library), SQLite refuses that at once with "database is
// locked", without the busy timeout. The switch is then asked again, after short pauses, for as
// long as the busy timeout would wait.
Status use_write_ahead_log(db::Connection& conn) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (int pause_ms = 1;; pause_ms = std::min(2 * pause_ms, 50)) {
        Status switched = switch_to_write_ahead_log(conn);
        if (switched || !conn.locked() || std::chrono::steady_clock::now() >= deadline)
            return switched;
        sqlite3_sleep(pause_ms);
    }
}

// Whether the whole library reads as sound; `conn` reads it as SQLite sees it through its log.
Result<bool> reads_whole(db::Connection& conn) {
    ZN_TRY(auto reading, db::Transaction::begin_read(conn));
    ZN_TRY(auto st, conn.prepare("PRAGMA integrity_check(1)"));
    ZN_TRY(bool row, st.step());
    return row && st.get_text(0) == "ok";
}

// The database file alone, without its log: opened read-only and immutable, SQLite neither
// reads the log nor its index, and writes nothing.
bool file_alone_reads_whole(const std::string& path) {
    std::string uri = "file:";
    for (const unsigned char c : path) {
        if (std::isalnum(c) != 0 ||
            std::string_view("/._-~").find(static_cast<char>(c)) != std::string_view::npos)
            uri += static_cast<char>(c);
        else
            uri += fmt::format("%{:02X}", c);
    }
    uri += "?mode=ro&immutable=1";
    auto alone = db::Connection::open(uri);
    if (!alone) return false;
    const auto whole = reads_whole(*alone);
    return whole && *whole;
}

// The whole library read as SQLite sees it through its log, before anything writes. A library
// that does not read whole fails with SQLite's text for a damaged file, unless the file alone
// does: then the log is another file's.
Status check_library(db::Connection& conn, const std::string& path) {
    const auto whole = reads_whole(conn);
    if (whole && *whole) return {};
    if (file_alone_reads_whole(path)) return foreign_log_error();
    if (!whole) return whole.error();
    return AppError::sql(sqlite3_errstr(SQLITE_CORRUPT));
}

}  // namespace

Result<db::Connection> open_library_db(const std::string& path) {
    ZN_TRY(auto conn, db::Connection::open(path));
    // The programs fold the log into the file themselves, once their work has ended; a
    // connection closed on a failure (a library found damaged below) changes neither file.
    conn.keep_log_on_close();
    conn.set_busy_timeout(kBusyTimeoutMs);
    // Before the first read, which opens the log and, after an exit that was not clean, reads
    // it back.
    conn.keep_log_mark();
    const uint64_t recovered = db::logs_recovered_on_this_thread();
    ZN_TRY_STATUS(use_write_ahead_log(conn));
    ZN_TRY_STATUS(conn.query_int("PRAGMA schema_version"));
    // A log with frames that no other process has open was left by an exit that was not clean,
    // or was put there from elsewhere: SQLite reads another library's log with the same page
    // size as this one's and mixes the two. The library is checked whole then, unless the log
    // is the one the programs last started for this very file (its mark): the usual start after
    // a crash costs no read of the whole library. The log the mark names beside another file
    // (the library put back from a backup while that log was still there) is refused without
    // a read: folded in, it would overwrite the backup's pages with those of a later file. A
    // start after a clean exit (an empty log) or beside a running program reads no log back
    // and is never checked. A refused library is closed with both files as they were.
    // The mark is read once the log was read back: nothing of this start has written either
    // file, or the mark, by then.
    if (db::logs_recovered_on_this_thread() != recovered) {
        const db::LogMark mark = conn.log_mark();
        if (mark == db::LogMark::foreign) return foreign_log_error();
        if (mark == db::LogMark::unknown) ZN_TRY_STATUS(check_library(conn, path));
    }
    ZN_TRY_STATUS(conn.exec("PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;"));
    // A catalogue of 100,000 songs is far larger than SQLite's default 2 MiB page cache; reads
    // of whole-library views otherwise spend much of their time in read system calls. The file
    // is read into this bounded cache, not mapped: every mapped page a read ever touched stays
    // in the program's memory for the connection's life (after a few whole-library views, most
    // of the file, on each connection), where the cache holds at most its bound and the
    // system's file cache, which serves the reads, is not the program's.
    ZN_TRY_STATUS(conn.exec("PRAGMA cache_size = -32768; PRAGMA mmap_size = 0;"));
    return conn;
}

Status release_page_cache(db::Connection& conn) {
    return conn.exec("PRAGMA shrink_memory");
}

Status migrate_schema(db::Connection& conn) {
    return migrate_schema_to(conn, kSchemaVersion);
}

Status migrate_schema_to(db::Connection& conn, int target) {
    // A file already at the version, the usual start, is only read.
    ZN_TRY(int64_t version, conn.query_int("PRAGMA user_version"));
    if (!steps_due(version, target)) return {};
    // The steps due, the seeds of a new database and the new version commit together or not at
    // all, in one write transaction. Another program starting on the same file at this moment
    // waits for it at its own BEGIN IMMEDIATE and then reads the version it left, so it runs no
    // step twice; a failed step leaves the file at the version it had, with no seed missing.
    ZN_TRY(auto tx, db::Transaction::begin(conn));
    ZN_TRY(version, conn.query_int("PRAGMA user_version"));
    if (!steps_due(version, target)) return {};  // the other program did it meanwhile
    int reached = 0;
    for (const auto& step : kSteps) {
        if (step.version > target) break;
        if (version >= step.version) continue;
        ZN_TRY_STATUS(conn.exec(step.body));
        if (step.version == 1) ZN_TRY_STATUS(insert_seeds(conn));
        reached = step.version;
    }
    ZN_TRY_STATUS(conn.exec(fmt::format("PRAGMA user_version = {};", reached)));
    return tx.commit();
}

}  // namespace zunavo
