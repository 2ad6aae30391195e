// Writing scanned songs into the catalogue: albums, names, credits, full-text rows, moved
// files and what a rewrite keeps.
#include <gtest/gtest.h>

#include "scanner/upsert.h"
#include "scanner_fixtures.h"

namespace zunavo::scanner {
namespace {

using zunavo::testing::count;
using zunavo::testing::open_test_db;
using zunavo::testing::TempDir;
using zunavo::testing::text;

// GoogleTest builds a new fixture for each test, so each starts with its own database and ids from
// 1. The member order matters: the cache uses the connection and the connection's file lies in the
// directory, and destruction runs in reverse.
class UpsertTest : public ::testing::Test {
  protected:
    TempDir dir;
    db::Connection conn = open_test_db(dir / "library.db");
    StatementCache sc{conn};

    // Album artist, composer and genre stay unset, so a test sets the ones it is about. The album
    // folder is a separate argument and is not derived from the path later given to put.
    static ScannedSong song(const std::string& title, const std::string& album = "Album",
                            const std::string& album_dir = "/m/Album") {
        ScannedSong s;
        s.title = title;
        s.artist = "Artist";
        s.album = album;
        s.album_dir = album_dir;
        s.duration = 60;
        s.file_size = 1000;
        s.file_mtime = 5;
        return s;
    }
    // Without an id the path is written as a new one; with an id that song's row is rewritten. A
    // failed write is recorded as a test failure and gives a default result, so a write that is
    // meant to fail has to call upsert_song directly.
    UpsertResult put(const std::string& path, const ScannedSong& s,
                     std::optional<int64_t> id = std::nullopt) {
        auto r = upsert_song(sc, path, s, id);
        EXPECT_TRUE(r) << (r ? "" : r.error().text());
        return r ? *r : UpsertResult{};
    }
};

TEST_F(UpsertTest, AlbumsByAlbumArtistOrByFolder) {
    auto a = song("a", "Greatest Hits", "/m/One");
    auto b = song("b", "Greatest Hits", "/m/Two");
    put("/m/One/a.mp3", a);
    put("/m/Two/b.mp3", b);
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM albums"), 2);  // no album artist: per folder

    auto c = song("c", "Greatest Hits", "/m/Three");
    // Differs from the album above in case and outer spaces, as does its album artist below, yet
    // both songs must reach the same album key.
    auto d = song("d", " greatest hits ", "/m/Four");
    c.album_artist = "Band";
    d.album_artist = "BAND ";
    put("/m/Three/c.mp3", c);
    put("/m/Four/d.mp3", d);
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM albums"), 3);  // one album across folders
    EXPECT_EQ(text(conn,
                   "SELECT name FROM albums WHERE album_key = 'greatest hits' || "
                   "char(31) || 'band'"),
              "Greatest Hits");
    // The literal is split because a hex escape takes in all hex digits that follow: written
    // together, the "d" of "dir" would become part of the character code.
    EXPECT_EQ(text(conn, "SELECT album_key FROM albums WHERE id = 1"),
              "greatest hits\x1f"
              "dir:/m/One");
    EXPECT_EQ(text(conn, "SELECT name FROM artists WHERE name_key = 'band'"), "Band");
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM artists WHERE name_key = 'band'"), 1);
}

TEST_F(UpsertTest, CreditsAndFullTextRow) {
    auto s = song("Tune");
    s.artist = "X & Y";
    s.album_artist = "X & Y";
    s.genre = "Rock";
    const auto r = put("/m/a.mp3", s);
    EXPECT_TRUE(r.inserted);
    // The album artist is one name; the song artist is split into two credits.
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM artists"), 3);
    // Three artist rows but two credits: "X & Y" as a whole belongs to the album, while X and Y
    // are credited on the song.
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM song_artists"), 2);
    // No composer tag: composers from the album artist.
    EXPECT_EQ(text(conn,
                   "SELECT group_concat(c.name || ':' || sc.source, ',') FROM "
                   "song_composers sc JOIN composers c ON c.id = sc.composer_id"),
              "X:album_artist,Y:album_artist");
    EXPECT_EQ(text(conn, "SELECT artist || '|' || genre FROM songs_fts WHERE rowid = 1"),
              "X & Y X & Y|Rock");

    // Composer tag of a lone slash: one composer "Unknown Artist" from the tag.
    s.composer = "/";
    // Joining NULL with || gives NULL, so the trailing bar expected below needs the full-text row
    // to hold an empty genre, not NULL.
    s.genre.reset();
    put("/m/a.mp3", s, r.song_id);
    EXPECT_EQ(text(conn,
                   "SELECT group_concat(c.name || ':' || sc.source, ',') FROM "
                   "song_composers sc JOIN composers c ON c.id = sc.composer_id"),
              "Unknown Artist:tag");
    EXPECT_EQ(text(conn, "SELECT artist || '|' || genre FROM songs_fts WHERE rowid = 1"),
              "X & Y X & Y /|");
    // Rewriting leaves one full-text row and one set of credits.
    put("/m/a.mp3", s, r.song_id);
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM songs_fts"), 1);
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM song_artists"), 2);
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM song_composers"), 1);

    // Neither composer nor album artist: no composer credits.
    auto plain = song("Plain");
    put("/m/p.mp3", plain);
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM song_composers WHERE song_id = 2"), 0);
}

// Title and file size come from the new scan, while favorite, rating, play count, last played and
// date added stay. The loudness value also stays at -9.0, but loudness_state and missing both go
// from 1 back to 0.
TEST_F(UpsertTest, RewriteKeepsWhatTheUserAdded) {
    const auto r = put("/m/a.mp3", song("Old"));
    ASSERT_TRUE(
        conn.execute("UPDATE songs SET favorite = 1, rating = 4, play_count = 9, "
                     "last_played = 77, date_added = 123, loudness = -9, "
                     "loudness_state = 1, missing = 1 WHERE id = ?1",
                     {r.song_id}));
    auto changed = song("New");
    changed.file_size = 2000;
    const auto w = put("/m/a.mp3", changed, r.song_id);
    EXPECT_FALSE(w.inserted);
    EXPECT_EQ(w.song_id, r.song_id);
    EXPECT_EQ(text(conn,
                   "SELECT title||'|'||favorite||'|'||rating||'|'||play_count||'|'||"
                   "last_played||'|'||date_added||'|'||loudness||'|'||loudness_state||'|'||"
                   "missing||'|'||file_size FROM songs"),
              "New|1|4|9|77|123|-9.0|0|0|2000");
}

TEST_F(UpsertTest, MovedFileRelinksOnlyAnExactMatch) {
    struct Case {
        std::string title;
        int64_t size;
        double duration;
        bool relinked;
    };
    // The stored song lasts 61.5 seconds. 60.75 is 0.75 away and matches, 60.5 is exactly 1.0 away
    // and does not, so the limit is strict. These fractions are exact in binary, so rounding
    // cannot blur the edge. The last two cases keep the duration equal to vary one other value.
    const std::vector<Case> cases = {
        {"Intro", 4'000'000, 60.75, true},  // 0.75 s apart
        {"Intro", 4'000'000, 60.5, false},  // exactly one second apart
        {"intro", 4'000'000, 61.5, false},  // title case differs
        {"Intro", 4'000'001, 61.5, false},  // size differs
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title + " " + std::to_string(c.size) + " " + std::to_string(c.duration));
        // Clears the previous round's songs, which could otherwise match or collide on the same
        // paths. The full-text rows are deleted by a statement of their own.
        ASSERT_TRUE(conn.exec("DELETE FROM songs; DELETE FROM songs_fts;"));
        auto old = song("Intro");
        old.file_size = 4'000'000;
        old.duration = 61.5;
        const auto first = put("/m/old.mp3", old);
        // Sets the state of a song whose file has gone; the play count of 3 shows later whether
        // the old row was reused.
        ASSERT_TRUE(conn.execute("UPDATE songs SET missing = 1, play_count = 3"));

        auto moved = song(c.title);
        moved.file_size = c.size;
        moved.duration = c.duration;
        const auto r = put("/m/new/place.mp3", moved);
        EXPECT_EQ(!r.inserted, c.relinked);
        EXPECT_EQ(r.song_id == first.song_id, c.relinked);
        if (c.relinked) {
            // The joined text is the new path, then play count 3, then missing 0, hence the "30"
            // after ".mp3".
            EXPECT_EQ(text(conn, "SELECT path || play_count || missing FROM songs"),
                      "/m/new/place.mp330");
        }
    }
}

TEST_F(UpsertTest, KnownPathWithoutItsIdFails) {
    put("/m/a.mp3", song("A"));
    // The transaction lets the caller undo whatever the failed write left behind. ROLLBACK must
    // succeed too, so the failure may not end the transaction itself.
    ASSERT_TRUE(conn.exec("BEGIN"));
    auto r = upsert_song(sc, "/m/a.mp3", song("Other"), std::nullopt);
    EXPECT_FALSE(r);
    ASSERT_TRUE(conn.exec("ROLLBACK"));
}

TEST_F(UpsertTest, NameRowsKeepTheFirstSpelling) {
    auto id1 = get_or_create_named(sc, NameTable::Genres, "  Hip Hop ");
    auto id2 = get_or_create_named(sc, NameTable::Genres, "HIP HOP");
    // The same key in another table gets a row of its own, so names are unique per table.
    auto id3 = get_or_create_named(sc, NameTable::Composers, "hip hop");
    ASSERT_TRUE(id1 && id2 && id3);
    EXPECT_EQ(*id1, *id2);
    EXPECT_EQ(text(conn, "SELECT name FROM genres"), "Hip Hop");
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM composers"), 1);
}

// Every row of `sql` (one text column), in the query's order.
std::vector<std::string> rows(db::Connection& c, const std::string& sql) {
    std::vector<std::string> out;
    auto st = c.prepare(sql);
    EXPECT_TRUE(st) << (st ? "" : st.error().text());
    while (st && *st->step()) out.push_back(st->get_text(0));
    return out;
}

// New songs written several to a statement: the rows, ids and credits of writing them one by
// one, across statements of a full group and a part of one; a path already in the catalogue
// fails the write.
TEST_F(UpsertTest, NewSongsInGroupsAreTheRowsOfSongBySongWrites) {
    std::vector<ScannedSong> songs;
    std::vector<std::string> paths;
    // The remainders overlap so that songs share albums, artists and genres in changing mixes.
    // Song 0 has two artists, an album artist, two composers, a genre and a year; song 1 has none
    // of the optional tags.
    for (int i = 0; i < 150; ++i) {
        auto s = song("Song " + std::to_string(i), "Album " + std::to_string(i % 7),
                      "/m/" + std::to_string(i % 9));
        s.artist = i % 3 == 0 ? "Ann & Bob" : "Artist " + std::to_string(i % 11);
        if (i % 4 == 0) s.album_artist = "Band " + std::to_string(i % 5);
        if (i % 5 == 0) s.composer = "Cy; Di";
        if (i % 2 == 0) s.genre = "Genre " + std::to_string(i % 3);
        if (i % 6 == 0) s.year = 1990 + i;
        songs.push_back(s);
        paths.push_back("/m/" + std::to_string(i % 9) + "/" + std::to_string(i) + ".mp3");
    }
    std::vector<SongKeys> keys;
    for (const auto& s : songs) keys.push_back(song_keys(s));

    TempDir one_dir;
    db::Connection one = open_test_db(one_dir / "library.db");
    {
        StatementCache one_sc(one);
        ASSERT_TRUE(one.exec("BEGIN"));
        // Read once while the catalogue is empty, then passed unchanged to each write in the loop.
        const auto facts = read_catalogue_facts(one);
        ASSERT_TRUE(facts && facts->no_songs);
        for (size_t i = 0; i < songs.size(); ++i) {
            auto r = upsert_song_rows(one_sc, paths[i], songs[i], keys[i], std::nullopt, *facts);
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(r->song_id, static_cast<int64_t>(i) + 1);
        }
        ASSERT_TRUE(one.exec("COMMIT"));
    }

    std::vector<NewSong> fresh;
    // NewSong gets pointers into the three vectors, so they must be complete by now: a later
    // push_back could move their elements.
    for (size_t i = 0; i < songs.size(); ++i) fresh.push_back({&paths[i], &songs[i], &keys[i]});
    ASSERT_TRUE(conn.exec("BEGIN"));
    auto ids = insert_new_songs(sc, fresh);
    ASSERT_TRUE(ids) << ids.error().text();
    ASSERT_TRUE(conn.exec("COMMIT"));
    ASSERT_EQ(ids->size(), songs.size());
    // The returned ids must follow the input order, so that id i belongs to path i.
    for (size_t i = 0; i < ids->size(); ++i)
        EXPECT_EQ(rows(conn, "SELECT path FROM songs WHERE id = " + std::to_string((*ids)[i])),
                  std::vector<std::string>{paths[i]});

    // quote() turns NULL into the text NULL; a bare NULL would wipe out the whole joined row. Ids
    // are compared as well, so the grouped write must create albums and names in the same order as
    // single writes.
    for (const std::string sql :
         {"SELECT id || '|' || path || '|' || title || '|' || artist || '|' || "
          "quote(album_artist) || '|' || album_id || '|' || quote(genre_id) || '|' || "
          "quote(year) || '|' || quote(composer) FROM songs ORDER BY id",
          "SELECT id || '|' || name || '|' || album_key || '|' || quote(artist_id) FROM albums "
          "ORDER BY id",
          "SELECT id || '|' || name FROM artists ORDER BY id",
          "SELECT id || '|' || name FROM composers ORDER BY id",
          "SELECT id || '|' || name FROM genres ORDER BY id",
          "SELECT song_id || '|' || artist_id FROM song_artists ORDER BY 1",
          "SELECT song_id || '|' || composer_id || '|' || source FROM song_composers ORDER BY 1"}) {
        const auto written = rows(conn, sql);
        // Two empty results would compare equal and prove nothing.
        EXPECT_FALSE(written.empty()) << sql;
        EXPECT_EQ(written, rows(one, sql)) << sql;
    }

    ASSERT_TRUE(conn.exec("BEGIN"));
    // Song 100 alone, whose path was committed above; after the rollback the count must still be
    // 150.
    auto again = insert_new_songs(sc, std::span(fresh).subspan(100, 1));
    EXPECT_FALSE(again);
    ASSERT_TRUE(conn.exec("ROLLBACK"));
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM songs"), 150);
}

}  // namespace
}  // namespace zunavo::scanner
