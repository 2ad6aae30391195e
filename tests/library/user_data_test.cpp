/*
 * Checks the commands that store a listener's ratings, favourites and plays, and the one that
 * removes songs marked missing. Each test fills a library with build(), runs commands through ok()
 * or err(), and then looks at the outcome through a listing command or straight in the tables with
 * column_of(). Reading the tables shows side effects that a command's answer does not mention,
 * such as history rows or leftover albums. The purge tests also look at the events recorded by the
 * fixture.
 */
#include "catalogue_fixture.h"

namespace zunavo::testing {
namespace {

using UserData = CatalogueTest;

// Reads one integer under the database lock, which is held by a local and released on return, so
// the next command can take it. A failed query is recorded as a test failure and gives -1, a value
// no caller here expects.
int64_t column_of(AppFixture& f, const std::string& sql) {
    auto db = f.app.state().lock_db();
    auto v = db->query_int(sql);
    EXPECT_TRUE(v) << sql;
    return v ? *v : -1;
}

TEST_F(UserData, RatingIsClamped) {
    int64_t id = 0;
    build([&](LibraryBuilder& b) { id = b.song({}); });
    // All rounds write to the same song, so each stored value replaces the one before. 7 is cut to
    // 5 and -2 is raised to 0, while 0, 3 and 5 pass unchanged.
    for (auto [stars, stored] : {std::pair{7, 5}, {-2, 0}, {3, 3}, {0, 0}, {5, 5}}) {
        EXPECT_TRUE(ok("rate_song", {{"songId", id}, {"stars", stars}}).is_null());
        EXPECT_EQ(column_of(f, "SELECT rating FROM songs WHERE id = " + std::to_string(id)),
                  stored);
    }
    // Rating an unknown song changes nothing and is not an error, unlike toggling its favourite.
    EXPECT_TRUE(ok("rate_song", {{"songId", 999}, {"stars", 3}}).is_null());
}

TEST_F(UserData, FavoriteToggleAnswersStoredValue) {
    int64_t id = 0;
    build([&](LibraryBuilder& b) { id = b.song({}); });
    EXPECT_EQ(ok("favorite_toggle", {{"songId", id}}), true);
    EXPECT_EQ(ok("favorite_toggle", {{"songId", id}}), false);
    // The toggle answers with the value read back from the song's row, so an unknown id has
    // nothing to answer with and fails.
    EXPECT_EQ(err("favorite_toggle", {{"songId", 999}}), "Query returned no rows");
}

TEST_F(UserData, PlaysAreCountedAndListed) {
    int64_t a = 0, b2 = 0, gone = 0;
    build([&](LibraryBuilder& b) {
        a = b.song({.title = "a", .favorite = true});
        b2 = b.song({.title = "B", .favorite = true});
        // A favourite with a last play that is also marked missing: it qualifies for both lists
        // below except for that flag, and must appear in neither.
        gone = b.song({.title = "gone", .favorite = true, .last_played = 5, .missing = true});
        b.song({.title = "never"});
    });
    EXPECT_TRUE(ok("played", {{"songId", a}}).is_null());
    EXPECT_TRUE(ok("played", {{"songId", a}}).is_null());
    EXPECT_EQ(column_of(f, "SELECT play_count FROM songs WHERE id = " + std::to_string(a)), 2);
    // Each play is one history row; the song's last play is the latest of them (the two plays
    // may fall in different seconds on a busy machine).
    EXPECT_EQ(
        column_of(f, "SELECT COUNT(*) FROM play_history WHERE song_id = " + std::to_string(a)), 2);
    // SQL answers 1 when the two times are equal. The subquery needs no song filter because the
    // rows of this song are the only ones in the history.
    EXPECT_EQ(column_of(f,
                        "SELECT last_played = (SELECT MAX(played_at) FROM play_history) "
                        "FROM songs WHERE id = " +
                            std::to_string(a)),
              1);
    // An unknown song: the history insert is refused by its reference.
    EXPECT_NE(err("played", {{"songId", 999}}), "");
    // The count is still 2, so the refused play left no history row behind.
    EXPECT_EQ(column_of(f, "SELECT COUNT(*) FROM play_history"), 2);

    // Plain byte order would put the capital "B" before "a".
    EXPECT_EQ(ids_of(ok("favorite_songs")), (std::vector<int64_t>{a, b2}));
    EXPECT_EQ(ids_of(ok("recent_songs", {{"limit", 200}})), (std::vector<int64_t>{a}));
    EXPECT_EQ(ok("recent_songs", {{"limit", 0}}), Json::array());
    // A limit of 0 gives an empty list, but a negative one does not: -1 gives the same answer as
    // 200 here.
    EXPECT_EQ(ids_of(ok("recent_songs", {{"limit", -1}})), (std::vector<int64_t>{a}));
    (void)gone;
}

using Missing = CatalogueTest;

TEST_F(Missing, ListedByPathAndPurgedWithTheirTraces) {
    int64_t keep = 0, lost_b = 0, lost_a = 0, pl = 0;
    build([&](LibraryBuilder& b) {
        const int64_t ar = b.artist("Only Here");
        const int64_t al = b.album({.name = "Lost album", .artist_id = ar});
        // Both missing songs sit on the only album of the only artist, and the kept song has no
        // album. After the purge nothing refers to the album or the artist, so both must go too.
        lost_b = b.song({.path = "/m/b.mp3", .album_id = al, .missing = true});
        lost_a = b.song({.path = "/m/B.mp3", .album_id = al, .missing = true});
        keep = b.song({.path = "/m/keep.mp3"});
        pl = b.playlist("P");
        b.entry(pl, lost_b);
        b.entry(pl, keep);
        b.play(lost_b, 100);
        b.exec(
            "INSERT INTO tag_backups (batch_id, song_id, path, tags_json, taken_at) VALUES (1, " +
            std::to_string(lost_b) + ", '/m/b.mp3', '{}', 0)");
    });
    EXPECT_EQ(ids_of(ok("missing")), (std::vector<int64_t>{lost_a, lost_b}));  // "B" before "b"
    EXPECT_EQ(ok("purge_missing"), 2);
    EXPECT_EQ(ok("missing"), Json::array());
    EXPECT_EQ(column_of(f, "SELECT COUNT(*) FROM songs"), 1);
    EXPECT_EQ(column_of(f, "SELECT COUNT(*) FROM songs_fts"), 1);
    EXPECT_EQ(column_of(f, "SELECT COUNT(*) FROM albums"), 0);
    EXPECT_EQ(column_of(f, "SELECT COUNT(*) FROM artists"), 0);
    // Only the entry of the purged song leaves the playlist; the one for the kept song stays.
    EXPECT_EQ(column_of(f, "SELECT COUNT(*) FROM playlist_songs"), 1);
    EXPECT_EQ(column_of(f, "SELECT COUNT(*) FROM play_history"), 0);
    // The tag backup outlives its song, unlike the playlist entry and the history row.
    EXPECT_EQ(column_of(f, "SELECT COUNT(*) FROM tag_backups"), 1);
    // The two listing calls above raised no event, so the single one here comes from the purge.
    const auto events = f.events.snapshot();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "library-changed");
    EXPECT_TRUE(events[0].payload.is_null());

    // Nothing missing: still a successful run with its event.
    EXPECT_EQ(ok("purge_missing"), 0);
    EXPECT_EQ(f.events.snapshot().size(), 2u);
    (void)keep;
}

// The trigger makes SQLite refuse one of two deletions, so the purge fails partway. Whatever it
// removed before that point, search rows included, must be restored.
TEST_F(Missing, FailedPurgeRemovesNothing) {
    build([&](LibraryBuilder& b) {
        b.song({.title = "first", .missing = true});
        b.song({.title = "Stuck", .missing = true});
        b.exec(
            "CREATE TRIGGER stuck BEFORE DELETE ON songs WHEN old.title = 'Stuck' "
            "BEGIN SELECT RAISE(ABORT, 'cannot delete'); END");
    });
    // The text given to RAISE reaches the caller unchanged as the error.
    EXPECT_EQ(err("purge_missing"), "cannot delete");
    EXPECT_EQ(column_of(f, "SELECT COUNT(*) FROM songs"), 2);
    EXPECT_EQ(column_of(f, "SELECT COUNT(*) FROM songs_fts"), 2);
    // A purge that was undone must not announce a change.
    EXPECT_TRUE(f.events.snapshot().empty());
    // The shared connection is not left inside a transaction.
    EXPECT_FALSE(f.app.state().lock_db()->in_transaction());
    EXPECT_EQ(ok("missing").size(), 2u);
}

}  // namespace
}  // namespace zunavo::testing
