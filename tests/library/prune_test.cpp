// The prune step: orphaned rows go, album year, artwork and display artist are recomputed,
// and a failure leaves no open transaction. Song deletion with its dependants.
#include <gtest/gtest.h>

#include "core/schema.h"
#include "library/prune.h"
#include "support/temp_dir.h"

namespace zunavo {
namespace {

using testing::TempDir;

// gtest builds a new fixture object for each test, so each one starts from its own temporary
// folder and an empty, migrated database. The order of the members matters: conn is initialised by
// open(), which reads dir, so dir has to be declared first. Destruction runs the other way round,
// so the connection goes before the folder that holds its file.
class PruneTest : public ::testing::Test {
  protected:
    TempDir dir;
    db::Connection conn = open();

    // Runs from the initialiser of conn, before any test body. It returns a value, so it can only
    // use the EXPECT_ macros: ASSERT_ leaves through a plain return, which gtest allows in void
    // functions only.
    db::Connection open() {
        auto c = open_library_db((dir / "library.db").string());
        EXPECT_TRUE(c);
        EXPECT_TRUE(migrate_schema(*c));
        return std::move(c).value();
    }
    // A failed ASSERT_ here leaves this helper, not the calling test, so the test goes on with the
    // failure recorded. The SQL text is printed since many callers pass several statements in one
    // string.
    void exec(const std::string& sql) {
        auto st = conn.exec(sql);
        ASSERT_TRUE(st) << st.error().text() << "\n" << sql;
    }
    // After a failed query the result is -1, which no COUNT can give, so the caller's comparison
    // fails as well.
    int64_t num(const std::string& sql) {
        auto v = conn.query_int(sql);
        EXPECT_TRUE(v) << sql;
        return v ? *v : -1;
    }
    // Brings a single value to text so that tests can compare it with a literal: text stays as it
    // is, an integer is printed in decimal, and a value that is neither becomes "<null>". A test
    // can therefore expect "<null>" for an absent year or cover.
    std::string str(const std::string& sql) {
        auto v = conn.query_value(sql);
        EXPECT_TRUE(v) << sql;
        if (!v) return "<error>";
        if (auto* s = std::get_if<std::string>(&*v)) return *s;
        if (auto* i = std::get_if<int64_t>(&*v)) return std::to_string(*i);
        return "<null>";
    }
    // A song of an album with the given fields.
    void song(int id, int album, const std::string& artist, const std::string& extra_cols = "",
              const std::string& extra_vals = "") {
        // extra_cols and extra_vals are pasted in as they are, so both must begin with a comma and
        // name the same number of columns in the same order, as in ", missing" with ", 1". The
        // artist is pasted between single quotes and must not contain one itself. The path is
        // built from the id, which keeps paths distinct.
        exec("INSERT INTO songs (id, path, title, artist, album_id, date_added" + extra_cols +
             ") VALUES (" + std::to_string(id) + ", '/m/" + std::to_string(id) + ".mp3', 't', '" +
             artist + "', " + std::to_string(album) + ", 0" + extra_vals + ")");
    }
};

TEST_F(PruneTest, DisplayArtistRules) {
    exec(
        "INSERT INTO artists (id, name, name_key) VALUES (1, 'Own Artist', 'own artist');"
        "INSERT INTO albums (id, name, album_key, artist_id) VALUES (1, 'A', 'a', 1),"
        "(2, 'B', 'b', NULL), (3, 'C', 'c', NULL), (4, 'D', 'd', NULL);");
    song(1, 1, "x");  // album artist wins over varied song artists
    song(2, 1, "y");
    song(3, 2, "Abba");  // case differs: two artists
    song(4, 2, "ABBA");
    song(5, 3, "Solo");
    song(6, 3, "Gone", ", missing", ", 1");  // missing songs do not count while one is present
    song(7, 4, "Ann", ", missing", ", 1");
    song(8, 4, "Bob", ", missing", ", 1");  // all missing: the greatest artist text
    exec("INSERT INTO song_artists VALUES (1, 1)");
    ASSERT_TRUE(prune_library(conn));
    // The inner ORDER BY fixes the order in which group_concat sees the albums. Album 1 takes the
    // name of its artist row, album 2 has two spellings among its present songs, album 3 counts
    // only Solo, and album 4 has no present song, so the greater of Ann and Bob is used.
    EXPECT_EQ(str("SELECT group_concat(display_artist, '|') FROM (SELECT display_artist FROM "
                  "albums ORDER BY id)"),
              "Own Artist|Various Artists|Solo|Bob");
}

TEST_F(PruneTest, YearAndArtworkOfEachAlbum) {
    exec(
        "INSERT INTO albums (id, name, album_key) VALUES (1, 'A', 'a'), (2, 'B', 'b'), "
        "(3, 'C', 'c')");
    // Song 1 has the lowest disc number, yet its cover must lose because present songs are ranked
    // before missing ones. Its year is the lower one, so the album's 2001 comes from song 2.
    song(1, 1, "x", ", year, artwork_path, disc_number, missing", ", 1990, '/miss.jpg', 1, 1");
    song(2, 1, "x", ", year, artwork_path, disc_number", ", 2001, '/disc2.jpg', 2");
    song(3, 1, "x", ", year, artwork_path", ", NULL, '/nodisc.jpg'");  // no disc sorts first
    song(4, 2, "x", ", artwork_path, missing", ", '/only-missing.jpg', 1");
    song(5, 2, "x");
    song(6, 3, "x");
    ASSERT_TRUE(prune_library(conn));
    // Between the two present songs the cover of song 3 wins, since SQLite sorts NULL before disc
    // 2. Its NULL year does not stop the album from taking 2001.
    EXPECT_EQ(str("SELECT year || '|' || artwork_path FROM albums WHERE id = 1"),
              "2001|/nodisc.jpg");
    // Song 5 is present but has no cover, so the missing song 4 supplies one: the missing flag
    // only orders the covers and does not exclude any.
    EXPECT_EQ(str("SELECT artwork_path FROM albums WHERE id = 2"), "/only-missing.jpg");
    EXPECT_EQ(str("SELECT artwork_path FROM albums WHERE id = 3"), "<null>");
    EXPECT_EQ(str("SELECT year FROM albums WHERE id = 3"), "<null>");
}

// Every album's figures, as the catalogue defines them, over a library mixing what the rules
// turn on: years and covers missing or not, songs present and missing, discs and tracks with
// and without numbers, artist texts that differ only in case, albums with an artist of their
// own. Songs that tie on flag, disc and track carry the same cover, so that the rule decides
// each album alone.
TEST_F(PruneTest, FiguresFollowTheirDefinitionOnAMixedLibrary) {
    // Album 1 + (i * 13) % 40 gives each of the 40 albums ten songs, because 13 and 40 share no
    // factor. Songs of one album lie 40 ids apart, so i / 40 differs within an album and varies
    // its artists and track numbers. The cover text spells out album, flag, disc and track, so a
    // mismatch shows which song was picked. The last three updates come after it to force cases
    // the formulas may not produce.
    exec(
        "INSERT INTO artists (id, name, name_key) VALUES (1, 'Own', 'own');"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
        "INSERT INTO albums (id, name, album_key, artist_id) "
        "SELECT i, 'A' || i, 'a' || i, CASE WHEN i % 7 = 0 THEN 1 END FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
        "INSERT INTO songs (id, path, title, artist, album_id, date_added, year, artwork_path, "
        "missing, disc_number, track_number) "
        "SELECT i, '/m/' || i, 't', "
        "CASE (i / 40) % 3 WHEN 0 THEN 'Abba' WHEN 1 THEN 'ABBA' ELSE 'Cher' END, "
        "1 + (i * 13) % 40, 0, CASE WHEN i % 3 = 0 THEN NULL ELSE 1980 + (i * 11) % 30 END, "
        "NULL, CASE WHEN (i * 17) % 9 < 4 THEN 1 ELSE 0 END, "
        "CASE (i * 5) % 3 WHEN 0 THEN NULL ELSE (i * 5) % 3 END, "
        "CASE WHEN (i / 40) % 4 = 0 THEN NULL ELSE (i / 40) % 6 END FROM n;"
        "UPDATE songs SET artwork_path = '/c/' || album_id || '-' || missing || '-' || "
        "IFNULL(disc_number, 'n') || '-' || IFNULL(track_number, 'n') WHERE id % 5 <> 0;"
        // Albums 1 to 3: one artist among the present songs, every song missing, no cover and
        // no year.
        "UPDATE songs SET artist = 'Cher' WHERE album_id = 1;"
        "UPDATE songs SET missing = 1, artist = CASE WHEN (id / 40) % 2 = 0 THEN 'Abba' ELSE "
        "'ABBA' END WHERE album_id = 2;"
        "UPDATE songs SET artwork_path = NULL, year = NULL WHERE album_id = 3;");
    // Works out each figure with its own subquery per album. In the display artist, an album
    // without present songs gives a count of 0 and a NULL MAX, so COALESCE moves on to the songs
    // of any state. IFNULL is needed because joining text with NULL gives NULL, and group_concat
    // would then drop the whole album. Album 3 has neither year nor cover and so starts "3:-:-:".
    const std::string expected =
        "SELECT group_concat(id || ':' || IFNULL(y, '-') || ':' || IFNULL(a, '-') || ':' || "
        "IFNULL(d, '-'), '|') FROM (SELECT id, "
        "(SELECT MAX(year) FROM songs WHERE album_id = albums.id) AS y, "
        "(SELECT artwork_path FROM songs WHERE album_id = albums.id AND artwork_path IS NOT NULL "
        "ORDER BY missing, disc_number, track_number LIMIT 1) AS a, "
        "COALESCE((SELECT name FROM artists WHERE id = albums.artist_id), "
        "(SELECT CASE WHEN COUNT(DISTINCT artist) > 1 THEN 'Various Artists' ELSE MAX(artist) "
        "END FROM songs WHERE album_id = albums.id AND missing = 0), "
        "(SELECT MAX(artist) FROM songs WHERE album_id = albums.id)) AS d "
        "FROM albums ORDER BY id)";
    const std::string stored =
        "SELECT group_concat(id || ':' || IFNULL(year, '-') || ':' || IFNULL(artwork_path, '-') "
        "|| ':' || IFNULL(display_artist, '-'), '|') FROM (SELECT * FROM albums ORDER BY id)";
    // Taken before the prune, so the expected text comes from the songs and artists as they were
    // set up and cannot depend on what prune_library writes or deletes.
    const std::string want = str(expected);
    ASSERT_TRUE(prune_library(conn));
    EXPECT_EQ(str(stored), want);
    // The fixture reaches every rule.
    for (const char* seen : {"Various Artists", ":Own", ":Cher", ":Abba", "-1-", "-0-n-", "-:-:"})
        EXPECT_NE(want.find(seen), std::string::npos) << seen;
}

// Albums whose figures already hold are not written: each write would reach the album
// triggers, and data kept from the catalogue would be computed whole after any small change.
TEST_F(PruneTest, WritesOnlyTheAlbumsWhoseFiguresChange) {
    // An UPDATE trigger in SQLite fires for each row the statement touches, even when the new
    // values equal the old ones. The table therefore counts writes and not changes, which is what
    // the test needs.
    exec(
        "INSERT INTO albums (id, name, album_key) VALUES (1, 'A', 'a'), (2, 'B', 'b'), "
        "(3, 'C', 'c');"
        "CREATE TABLE album_writes (album_id INTEGER);"
        "CREATE TRIGGER count_album_writes AFTER UPDATE ON albums BEGIN "
        "INSERT INTO album_writes VALUES (NEW.id); END;");
    song(1, 1, "x", ", year", ", 1990");
    song(2, 2, "y", ", year, artwork_path", ", 2000, '/b.jpg'");
    song(3, 3, "z");
    ASSERT_TRUE(prune_library(conn));
    // Album 3 has no year and no cover to gain, so its write is for the display artist alone.
    EXPECT_EQ(num("SELECT COUNT(*) FROM album_writes"), 3);
    exec("DELETE FROM album_writes");

    // Nothing changed since the last run, so a statement that rewrote equal values would show up
    // here.
    ASSERT_TRUE(prune_library(conn));
    EXPECT_EQ(num("SELECT COUNT(*) FROM album_writes"), 0);

    // Only album 1 holds song 1, so the log must contain its id once. The figures of the other two
    // are then read back to show that skipping them lost nothing.
    exec("UPDATE songs SET year = 1995 WHERE id = 1");
    ASSERT_TRUE(prune_library(conn));
    EXPECT_EQ(str("SELECT group_concat(album_id) FROM album_writes"), "1");
    EXPECT_EQ(str("SELECT group_concat(COALESCE(year, '-') || ' ' || COALESCE(artwork_path, "
                  "'-') || ' ' || display_artist, '|') FROM (SELECT * FROM albums ORDER BY id)"),
              "1995 - x|2000 /b.jpg y|- - z");
}

TEST_F(PruneTest, OrphansGoAndCreditedRowsStay) {
    // Artist 1 is held only by an album and artist 2 only by a song credit. Artist 4 is held by
    // album 2, which has no songs, so that artist becomes an orphan only once the album is gone:
    // one run has to remove albums before artists.
    exec(
        "INSERT INTO artists (id, name, name_key) VALUES (1, 'Album Only', 'album only'),"
        "(2, 'Credited', 'credited'), (3, 'Nobody', 'nobody'), (4, 'Empty Album', 'empty album');"
        "INSERT INTO albums (id, name, album_key, artist_id) VALUES (1, 'A', 'a', 1),"
        "(2, 'Empty', 'e', 4);"
        "INSERT INTO genres (id, name, name_key) VALUES (1, 'Used', 'used'), (2, 'Unused', 'u');"
        "INSERT INTO composers (id, name, name_key) VALUES (1, 'Fallback', 'f'), (2, 'Gone', "
        "'g');");
    song(1, 1, "x", ", genre_id", ", 1");
    // Either table's row is enough to keep what it points to. The composer stays although its link
    // has the source 'album_artist' and not 'tag'.
    exec(
        "INSERT INTO song_artists VALUES (1, 2);"
        "INSERT INTO song_composers VALUES (1, 1, 'album_artist');");
    ASSERT_TRUE(prune_library(conn));
    EXPECT_EQ(str("SELECT group_concat(name, ',') FROM (SELECT name FROM artists ORDER BY id)"),
              "Album Only,Credited");
    EXPECT_EQ(num("SELECT COUNT(*) FROM albums"), 1);
    EXPECT_EQ(str("SELECT group_concat(name) FROM genres"), "Used");
    EXPECT_EQ(str("SELECT group_concat(name) FROM composers"), "Fallback");
}

TEST_F(PruneTest, FailureRollsBackAndLeavesNoTransaction) {
    exec("INSERT INTO albums (id, name, album_key) VALUES (1, 'Empty', 'e')");
    // A trigger that makes the album update fail after the empty album's deletion ran.
    exec("INSERT INTO albums (id, name, album_key) VALUES (2, 'B', 'b');");
    song(1, 2, "x");
    // The trigger fires on updates only, so deleting the empty album still succeeds. RAISE(ABORT)
    // undoes just the failing statement and leaves the transaction open, so prune_library has to
    // roll back itself; otherwise in_transaction() would be true and the deletion still pending.
    exec("CREATE TRIGGER boom BEFORE UPDATE ON albums BEGIN SELECT RAISE(ABORT, 'boom'); END");
    auto st = prune_library(conn);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "boom");
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(num("SELECT COUNT(*) FROM albums"), 2);  // the deletion was rolled back
    // The same connection must be usable straight after the failure. With the trigger gone the
    // prune goes through, removing album 1 and keeping album 2 for its song.
    exec("DROP TRIGGER boom");
    EXPECT_TRUE(prune_library(conn));
    EXPECT_EQ(num("SELECT COUNT(*) FROM albums"), 1);
}

TEST_F(PruneTest, DeleteSongTakesItsDependantsButNotTagBackups) {
    exec(
        "INSERT INTO albums (id, name, album_key) VALUES (1, 'A', 'a');"
        "INSERT INTO artists (id, name, name_key) VALUES (1, 'X', 'x');"
        "INSERT INTO composers (id, name, name_key) VALUES (1, 'C', 'c');");
    song(1, 1, "X");
    song(2, 1, "X");
    // The full-text rows use the song id as their rowid, which is how the row of a deleted song is
    // found. Song 2 gets its own index row and credit, to show that only the rows of song 1 go.
    exec(
        "INSERT INTO songs_fts (rowid, title, artist, album, genre) VALUES (1, 't', 'X', 'A', ''),"
        "(2, 't', 'X', 'A', '');"
        "INSERT INTO song_artists VALUES (1, 1), (2, 1);"
        "INSERT INTO song_composers VALUES (1, 1, 'tag');"
        "INSERT INTO playlists (id, name, created_at) VALUES (100, 'P', 0);"
        "INSERT INTO playlist_songs (playlist_id, song_id, position) VALUES (100, 1, 0);"
        "INSERT INTO play_history (song_id, played_at) VALUES (1, 5);"
        "INSERT INTO tag_backups (batch_id, song_id, path, tags_json, taken_at) "
        "VALUES (1, 1, '/m/1.mp3', '{}', 0);");
    // delete_songs has to work inside a transaction that its caller opened and will commit. SQLite
    // refuses a BEGIN within a transaction, so it cannot start one that way.
    exec("BEGIN");
    ASSERT_TRUE(delete_songs(conn, 1));
    exec("COMMIT");
    EXPECT_EQ(num("SELECT COUNT(*) FROM songs"), 1);
    EXPECT_EQ(num("SELECT COUNT(*) FROM songs_fts"), 1);
    EXPECT_EQ(num("SELECT COUNT(*) FROM song_artists"), 1);
    EXPECT_EQ(num("SELECT COUNT(*) FROM song_composers"), 0);
    EXPECT_EQ(num("SELECT COUNT(*) FROM playlist_songs"), 0);
    EXPECT_EQ(num("SELECT COUNT(*) FROM play_history"), 0);
    EXPECT_EQ(num("SELECT COUNT(*) FROM tag_backups"), 1);
    // Song 1 carried the only link to the composer, which is now an orphan for the prune to
    // remove. The album stays because song 2 is still in it.
    ASSERT_TRUE(prune_library(conn));
    EXPECT_EQ(num("SELECT COUNT(*) FROM composers"), 0);
    EXPECT_EQ(num("SELECT COUNT(*) FROM albums"), 1);
}

}  // namespace
}  // namespace zunavo
