#include "catalogue_fixture.h"

#include <functional>
#include "core/schema.h"

#include "audio/loudness_worker.h"
#include "library/artists.h"
#include "library/catalogue_changes.h"

namespace zunavo::testing {
namespace {

using CatalogueChanges = CatalogueTest;

CatalogueStamp stamp(db::Connection& conn) {
    auto st = catalogue_stamp(conn);
    EXPECT_TRUE(st);
    return st ? *st : CatalogueStamp{};
}

// Listening writes and playlist edits made through the program's own commands and the
// loudness analysis keep the stamp; every other write moves it, whether made on the program's
// connection or committed by another one (as the scanner and the watcher do).
TEST_F(CatalogueChanges, StampMovesOnEveryWriteButNeutralOnes) {
    int64_t song = 0;
    build([&](LibraryBuilder& b) { song = b.song({.title = "One"}); });
    auto other = open_library_db(f.app.state().db_path.string());
    ASSERT_TRUE(other);
    const std::string id = std::to_string(song);
    struct Case {
        std::string label;
        std::function<void()> write;
        bool moves;
    } cases[] = {
        {"played",
         [&] {
             ok("played", {{"songId", song}});
         },
         false},
        {"rate_song",
         [&] {
             ok("rate_song", {{"songId", song}, {"stars", 4}});
         },
         false},
        {"favorite_toggle",
         [&] {
             ok("favorite_toggle", {{"songId", song}});
         },
         false},
        {"playlist edits",
         [&] {
             const Json p = ok("new_playlist", {{"name", "Mine"}, {"kind", "normal"}});
             ok("playlist_add", {{"playlistId", p["id"]}, {"songIds", {song}}});
             ok("remove_playlist", {{"id", p["id"]}});
         },
         false},
        {"a loudness run",
         [&] {
             AppState& state = f.app.state();
             state.loudness_running = true;  // as its starter sets it
             run_loudness_analysis(state, f.events, [](const std::string&) {
                 return Result<LoudnessMeasurement>(LoudnessMeasurement{-9.5, 0.5});
             });
             EXPECT_EQ(*state.lock_db()->query_int("SELECT COUNT(*) FROM songs WHERE id = " + id +
                                                   " AND loudness = -9.5"),
                       1);
         },
         false},
        {"a rating committed elsewhere",
         [&] { ASSERT_TRUE(other->exec("UPDATE songs SET rating = 2 WHERE id = " + id)); }, true},
        {"a change rolled back elsewhere",
         [&] {
             ASSERT_TRUE(other->exec("BEGIN; UPDATE songs SET missing = 1 WHERE id = " + id +
                                     "; ROLLBACK"));
         },
         false},
        {"a missing flag committed elsewhere",
         [&] { ASSERT_TRUE(other->exec("UPDATE songs SET missing = 1 WHERE id = " + id)); }, true},
        {"a write on the program's connection",
         [&] {
             auto db = f.app.state().lock_db();
             ASSERT_TRUE(db->exec("UPDATE songs SET missing = 0 WHERE id = " + id));
         },
         true},
    };
    for (const auto& c : cases) {
        CatalogueStamp before, after;
        {
            auto db = f.app.state().lock_db();
            before = stamp(*db);
        }
        c.write();
        {
            auto db = f.app.state().lock_db();
            after = stamp(*db);
        }
        EXPECT_EQ(after == before, !c.moves) << c.label;
    }
}

// The kept summaries (artists, statistics, a large folder) follow a change made by another
// program once the refresher has looked (as the page is told of it), and stay right after a
// listening change that keeps them.
TEST_F(CatalogueChanges, KeptSummariesFollowChanges) {
    const std::vector<int64_t> songs = build_large_music_album("Big", [](int i) {
        return SongSpec{
            .path = "/music/big/" + std::to_string(i / 700) + "/" + std::to_string(i) + ".mp3",
            .title = "T" + std::to_string(i)};
    });
    // The top page walks every song; its subfolder tile counts them.
    auto folder_total = [&] { return ok("folder")["folders"][0]["songCount"].get<int64_t>(); };
    auto ada_songs = [&] { return ok("artists")[0]["songCount"].get<int64_t>(); };
    auto stats_songs = [&] { return ok("library_stats")["songs"].get<int64_t>(); };
    EXPECT_EQ(folder_total(), 2100);
    EXPECT_EQ(ada_songs(), 2100);
    EXPECT_EQ(stats_songs(), 2100);

    ok("rate_song", {{"songId", songs[0]}, {"stars", 5}});
    EXPECT_EQ(ada_songs(), 2100);
    EXPECT_EQ(stats_songs(), 2100);
    EXPECT_EQ(folder_total(), 2100);

    auto other = open_library_db(f.app.state().db_path.string());
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec("UPDATE songs SET missing = 1 WHERE id IN (" +
                            std::to_string(songs[0]) + ", " + std::to_string(songs[1]) + ")"));
    ASSERT_TRUE(f.app.wait_catalogue_current(kHangBound, App::CommitsBy::any_program));
    EXPECT_EQ(ada_songs(), 2098);
    EXPECT_EQ(stats_songs(), 2098);
    EXPECT_EQ(ok("library_stats")["missing"].get<int64_t>(), 2);
    EXPECT_EQ(folder_total(), 2098);

    // A change on the program's own connection.
    ok("purge_missing");
    EXPECT_EQ(ok("library_stats")["missing"].get<int64_t>(), 0);
    EXPECT_EQ(stats_songs(), 2098);
}

}  // namespace
}  // namespace zunavo::testing
