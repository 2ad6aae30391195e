#include "catalogue_fixture.h"

#include <atomic>
#include <functional>

#include "core/schema.h"
#include "library/albums.h"
#include "library/artists.h"
#include "library/catalogue_changes.h"
#include "library/catalogue_refresher.h"
#include "library/duplicates.h"
#include "library/folders.h"
#include "library/fts_rank.h"
#include "library/listening_stats.h"
#include "library/search.h"
#include "library/song_lists.h"

namespace zunavo::testing {
namespace {

using CatalogueRefresh = CatalogueTest;

// A kept count of present songs, with a hook that runs while it is being computed.
struct PresentCount {
    std::optional<CatalogueStamp> stamp;
    bool kept = false;
    int64_t value = 0;
};

template <typename Slot>
class KeptCount final : public KeptData {
  public:
    std::function<void()> while_computing;
    int published = 0;
    int discarded = 0;

    void seed(db::Connection& shared) override { shared.cache<Slot>().kept = true; }
    bool stale(db::Connection& shared, const CatalogueStamp& stamp) override {
        const auto& slot = shared.cache<Slot>();
        return slot.kept && slot.stamp != stamp;
    }
    Status compute(db::Connection& own) override {
        ZN_TRY(value_, own.query_int("SELECT COUNT(*) FROM songs WHERE missing = 0"));
        if (while_computing) while_computing();
        return {};
    }
    void publish(db::Connection& shared, const CatalogueStamp& stamp) override {
        auto& slot = shared.cache<Slot>();
        slot.value = value_;
        slot.stamp = stamp;
        ++published;
    }
    void discard() override { ++discarded; }

  private:
    int64_t value_ = 0;
};
using KeptPresentCount = KeptCount<PresentCount>;
// The same count kept in a slot of its own, as a second kind.
struct PresentCountTwin : PresentCount {};

// A refresher's list of kinds holding just this one.
std::vector<std::unique_ptr<KeptData>> only(std::unique_ptr<KeptData> kind) {
    std::vector<std::unique_ptr<KeptData>> kinds;
    kinds.push_back(std::move(kind));
    return kinds;
}

// What the refresher hands to the shared connection describes exactly the state that
// connection stands at: a commit landing while it computes makes it drop its result, and a
// shared connection inside a transaction is left alone.
TEST_F(CatalogueRefresh, HandsOverOnlyWhatDescribesTheSharedState) {
    std::vector<int64_t> songs;
    build([&](LibraryBuilder& b) {
        for (int i = 0; i < 8; ++i) songs.push_back(b.song({.title = "S" + std::to_string(i)}));
    });
    AppState& state = f.app.state();
    auto writer = open_job_db(state);
    // A connection that does not report its commits: another program's.
    auto other_program = open_library_db(state.db_path.string());
    ASSERT_TRUE(writer && other_program);
    int next_missing = 0;
    auto mark_missing_on = [&](db::Connection& conn) {
        ASSERT_TRUE(conn.exec("UPDATE songs SET missing = 1 WHERE id = " +
                              std::to_string(songs[static_cast<size_t>(next_missing++)])));
    };
    auto mark_missing = [&] { mark_missing_on(*writer); };
    struct Case {
        std::string label;
        std::function<void()> while_computing;
        bool handed_over;
    } cases[] = {
        {"nothing else happens", nullptr, true},
        {"a song goes missing meanwhile", mark_missing, false},
        {"a rating is given meanwhile",
         [&] {
             ok("rate_song", {{"songId", songs[7]}, {"stars", 3}});
         },
         true},
        // What it computed describes the library as this program last changed it; the other
        // program's change is followed by the next refresh, before the page is told of it.
        {"another program marks a song missing meanwhile", [&] { mark_missing_on(*other_program); },
         true},
    };
    for (const auto& c : cases) {
        auto kind = std::make_unique<KeptPresentCount>();
        KeptPresentCount& count = *kind;
        CatalogueRefresher refresher(state, only(std::move(kind)));
        {
            auto db = state.lock_db();
            auto& slot = db->cache<PresentCount>();
            slot = PresentCount{std::nullopt, true, -1};  // kept earlier, out of date now
        }
        mark_missing();  // the change the refresh follows
        const auto present =
            state.lock_db()->query_int("SELECT COUNT(*) FROM songs WHERE missing = 0");
        ASSERT_TRUE(present);
        count.while_computing = c.while_computing;
        EXPECT_TRUE(refresher.refresh_once()) << c.label;
        EXPECT_EQ(count.published, c.handed_over ? 1 : 0) << c.label;
        EXPECT_EQ(count.discarded, c.handed_over ? 0 : 1) << c.label;
        auto db = state.lock_db();
        const auto& slot = db->cache<PresentCount>();
        auto stamp = catalogue_stamp(*db);
        ASSERT_TRUE(stamp);
        if (c.handed_over) {
            EXPECT_TRUE(usable_at(slot.stamp, *stamp)) << c.label;
            EXPECT_EQ(slot.value, *present) << c.label;
        } else {
            EXPECT_FALSE(usable_at(slot.stamp, *stamp)) << c.label;
        }
    }

    // Inside a transaction of the shared connection its stamp may not describe what it reads.
    auto kind = std::make_unique<KeptPresentCount>();
    KeptPresentCount& count = *kind;
    CatalogueRefresher refresher(state, only(std::move(kind)));
    ASSERT_TRUE(state.lock_db()->exec("BEGIN; UPDATE songs SET missing = 0"));
    EXPECT_FALSE(refresher.refresh_once());
    EXPECT_EQ(count.published + count.discarded, 0);
    ASSERT_TRUE(state.lock_db()->exec("ROLLBACK"));
}

// Whether any kind of kept data of the shared connection is out of date.
bool any_stale(AppState& state) {
    auto db = state.lock_db();
    auto stamp = catalogue_stamp(*db);
    if (!stamp) return true;
    for (auto* make :
         {kept_token_counts, kept_artist_list, kept_library_figures, kept_large_folders})
        if (make()->stale(*db, *stamp)) return true;
    return false;
}

// After a change, committed by a background job or by another program, the kept summaries
// are made current in the background, and the answers read from them are those of a fresh
// computation.
TEST_F(CatalogueRefresh, KeptSummariesAreCurrentAgainAfterAChange) {
    build_large_music_album("Night", [](int i) {
        return SongSpec{
            .path = "/music/n/" + std::to_string(i % 3) + "/" + std::to_string(i) + ".mp3",
            .title = i % 2 ? "Night drive" : "Summer night " + std::to_string(i)};
    });
    // Everything the catalogue keeps, asked for once.
    auto ask_everything = [&] {
        return Json{ok("artists"),
                    ok("library_stats"),
                    ok("folder"),
                    ok("search_library", {{"query", "ni"}}),
                    ok("albums", {{"sort", "name"}}),
                    ok("albums", {{"sort", "year"}})};
    };
    ask_everything();
    ASSERT_FALSE(any_stale(f.app.state()));

    auto job = open_job_db(f.app.state());
    auto program = open_library_db(f.app.state().db_path.string());
    ASSERT_TRUE(job && program);
    using By = App::CommitsBy;
    struct Case {
        std::string label;
        db::Connection& conn;
        std::string sql;
        By by;
    } cases[] = {
        {"a job marks songs missing", *job, "UPDATE songs SET missing = 1 WHERE id % 7 = 0",
         By::this_program},
        // Commits of other programs are not reported: the refresher finds them when it looks.
        {"another program retitles songs", *program,
         "UPDATE songs SET title = 'Night night night' WHERE id % 5 = 0", By::any_program},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.conn.exec(c.sql)) << c.label;
        ASSERT_TRUE(f.app.wait_catalogue_current(kHangBound, c.by)) << c.label;
        ASSERT_FALSE(any_stale(f.app.state())) << c.label;

        // The answers equal those of a connection computing everything from nothing.
        auto from_scratch = open_library_db(f.app.state().db_path.string());
        ASSERT_TRUE(from_scratch);
        ASSERT_TRUE(install_fts_ranking(*from_scratch));
        auto artists = list_artists(*from_scratch);
        auto stats = library_stats(*from_scratch);
        auto top = folder_page(*from_scratch, {"/music"}, std::nullopt);
        ASSERT_TRUE(artists && stats && top) << c.label;
        EXPECT_EQ(ok("artists"), artist_summaries_to_json(*artists)) << c.label;
        EXPECT_EQ(ok("library_stats"), library_stats_to_json(*stats)) << c.label;
        EXPECT_EQ(ok("folder"), folder_page_to_json(*top)) << c.label;
        for (const char* sort : {"name", "year"}) {
            auto albums = list_albums(*from_scratch, sort);
            ASSERT_TRUE(albums) << c.label;
            EXPECT_EQ(ok("albums", {{"sort", sort}}), album_summaries_to_json(*albums))
                << c.label << ", albums by " << sort;
        }
        auto db = f.app.state().lock_db();
        auto kept = rank_fts_matches(*db, "\"ni\"*");
        auto fresh = rank_fts_matches(*from_scratch, "\"ni\"*");
        ASSERT_TRUE(kept && fresh) << c.label;
        ASSERT_EQ(kept->size(), fresh->size()) << c.label;
        for (size_t i = 0; i < kept->size(); ++i) {
            EXPECT_EQ((*kept)[i].rowid, (*fresh)[i].rowid) << c.label;
            EXPECT_EQ((*kept)[i].rank, (*fresh)[i].rank) << c.label;
        }
    }
}

// Every kind of kept data of the shared connection is current.
bool every_kind_current(AppState& state) {
    auto db = state.lock_db();
    auto stamp = catalogue_stamp(*db);
    if (!stamp) return false;
    for (auto* make :
         {kept_token_counts, kept_artist_list, kept_library_figures, kept_large_folders,
          kept_album_lists, kept_composer_lists, kept_listening_data, kept_duplicate_candidates})
        if (make()->stale(*db, *stamp)) return false;
    return true;
}

// After each kind of change a watcher batch or a scan commits (a tag edit, a song added, one
// removed, a file renamed, a song gone missing, an album's new cover), the duplicates, the
// listening statistics and the search, answered from what the refresher handed over, equal
// those of a connection computing everything from nothing.
TEST_F(CatalogueRefresh, KeptAnswersEqualAFreshComputationAfterEachChange) {
    const int64_t now = unix_now();
    std::vector<int64_t> songs;
    build([&](LibraryBuilder& b) {
        songs = fill_varied_library(b, 240, 17, now);
        const int64_t album = b.album({.name = "Nights", .artist_id = b.artist("Nova")});
        for (int i = 0; i < 3; ++i)
            songs.push_back(b.song({.path = "/m/twin" + std::to_string(i),
                                    .title = i == 0 ? "Night Song" : " night song",
                                    .artist = "Nova",
                                    .album_id = album,
                                    .duration = 200.2 + i * 0.1}));
        for (size_t i = 0; i < songs.size(); i += 3) b.play(songs[i], now - 3600 * (1 + i));
    });
    auto job = open_job_db(f.app.state());
    ASSERT_TRUE(job);
    const std::string first = std::to_string(songs[0]), second = std::to_string(songs[1]),
                      twin = std::to_string(songs.back());
    struct Case {
        std::string label;
        std::string sql;
    } cases[] = {
        {"a tag edit makes a song the twin of another",
         "UPDATE songs SET title = 'Night Song', artist = 'Nova', duration = 200.4 WHERE id = " +
             first +
             "; UPDATE songs_fts SET title = 'Night Song', artist = 'Nova' WHERE rowid = " + first},
        {"a song is added",
         "INSERT INTO songs (path, title, artist, duration, date_added) VALUES ('/m/new', "
         "'NIGHT SONG', 'Nova', 199.9, 5); INSERT INTO songs_fts (rowid, title, artist, album, "
         "genre) VALUES (last_insert_rowid(), 'NIGHT SONG', 'Nova', '', '')"},
        {"a played song is removed",
         "DELETE FROM songs_fts WHERE rowid = " + twin + "; DELETE FROM songs WHERE id = " + twin},
        {"a file is renamed", "UPDATE songs SET path = '/a/first' WHERE path = '/m/twin1'"},
        {"a song goes missing", "UPDATE songs SET missing = 1 WHERE id = " + second},
        {"an album gets a new cover",
         "UPDATE albums SET artwork_path = '/covers/new.jpg' WHERE name = 'Nights'"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(job->exec(c.sql)) << c.label;
        ASSERT_TRUE(f.app.wait_catalogue_current(kHangBound)) << c.label;
        ASSERT_TRUE(every_kind_current(f.app.state())) << c.label;

        auto fresh = open_library_db(f.app.state().db_path.string());
        ASSERT_TRUE(fresh);
        ASSERT_TRUE(install_fts_ranking(*fresh));
        auto duplicates = find_duplicates(*fresh);
        auto found = search_library(*fresh, "n");
        ASSERT_TRUE(duplicates && found) << c.label;
        Json fresh_groups = Json::array();
        for (const auto& g : *duplicates) fresh_groups.push_back(songs_to_json(g));
        EXPECT_EQ(ok("find_duplicates"), fresh_groups) << c.label;
        EXPECT_EQ(ok("search_library", {{"query", "n"}}), search_results_to_json(*found))
            << c.label;
        for (const char* period : {"month", "all"}) {
            auto want = listening_stats(*fresh, period, true, now);
            ASSERT_TRUE(want) << c.label;
            auto db = f.app.state().lock_db();
            auto got = listening_stats(*db, period, true, now);
            ASSERT_TRUE(got) << c.label;
            EXPECT_EQ(listening_stats_to_json(*got), listening_stats_to_json(*want))
                << c.label << ", " << period;
        }
    }
}

// A change committed while the refresher computes is not lost: the results computed meanwhile
// (on the refresher's thread and on its helper) are dropped, and the next refresh makes the
// kept data describe the change.
TEST_F(CatalogueRefresh, AChangeDuringARefreshIsNotLost) {
    std::vector<int64_t> songs;
    build([&](LibraryBuilder& b) {
        for (int i = 0; i < 4; ++i) songs.push_back(b.song({.title = "S" + std::to_string(i)}));
    });
    AppState& state = f.app.state();
    auto writer = open_job_db(state);
    ASSERT_TRUE(writer);
    auto first = std::make_unique<KeptPresentCount>();
    auto second = std::make_unique<KeptCount<PresentCountTwin>>();
    KeptPresentCount& count = *first;
    // The first computation lets a song go missing meanwhile.
    std::atomic<bool> changed{false};
    count.while_computing = [&] {
        if (!changed.exchange(true)) {
            EXPECT_TRUE(writer->exec("UPDATE songs SET missing = 1 WHERE id = " +
                                     std::to_string(songs[0])));
        }
    };
    std::vector<std::unique_ptr<KeptData>> kinds;
    kinds.push_back(std::move(first));
    kinds.push_back(std::move(second));
    CatalogueRefresher refresher(state, std::move(kinds));
    refresher.start();
    // The first refresh has computed (and made the change) once this returns; the second wait
    // is for a refresh that follows the change's commit.
    ASSERT_TRUE(refresher.wait_current(kHangBound));
    ASSERT_TRUE(changed.load());
    ASSERT_TRUE(refresher.wait_current(kHangBound));
    refresher.stop();
    EXPECT_GE(count.discarded, 1);
    auto db = state.lock_db();
    auto stamp = catalogue_stamp(*db);
    ASSERT_TRUE(stamp);
    const PresentCount& kept = db->cache<PresentCount>();
    const PresentCount& twin = db->cache<PresentCountTwin>();
    for (const PresentCount* slot : {&kept, &twin}) {
        EXPECT_EQ(slot->stamp, *stamp);
        EXPECT_EQ(slot->value, 3);
    }
}

// A program starting on a library computes what the catalogue keeps before anything asks for
// it: once the first refresh is done every kind is current, and a change then leaves every
// kind out of date, which shows that each was computed and kept.
TEST_F(CatalogueRefresh, StartUpComputesEveryKindOnce) {
    build_large_music_album("Big", [](int i) {
        return SongSpec{.path = "/music/big/" + std::to_string(i) + ".mp3",
                        .title = "T" + std::to_string(i)};
    });
    FakeShell shell;
    RecordingSink events;
    App second(events, shell);
    ASSERT_TRUE(second.setup(f.paths()));
    ASSERT_TRUE(second.wait_catalogue_current(kHangBound));
    EXPECT_FALSE(any_stale(second.state()));
    second.join();  // stops its refresher

    auto other = open_library_db(f.app.state().db_path.string());
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec("UPDATE songs SET title = 'Changed' WHERE id = 1"));
    auto db = second.state().lock_db();
    auto stamp = catalogue_stamp(*db);
    ASSERT_TRUE(stamp);
    const char* names[] = {"token counts",   "artist list",         "library figures",
                           "music folder",   "album list",          "composer lists",
                           "listening data", "duplicate candidates"};
    int i = 0;
    // The statistics and the duplicates too: their first call finds its data ready.
    for (auto* make :
         {kept_token_counts, kept_artist_list, kept_library_figures, kept_large_folders,
          kept_album_lists, kept_composer_lists, kept_listening_data, kept_duplicate_candidates})
        EXPECT_TRUE(make()->stale(*db, *stamp)) << names[i++];
    // The genre names are worked out only once they are asked for.
    EXPECT_FALSE(kept_genre_names()->stale(*db, *stamp));
}

// While another program changes the library (a scan beside the desktop commits every few
// hundred songs), commands do not compute the summaries again after each of its commits: they
// answer as before until the refresher has caught up, as it does before the page is told of
// the change. Any change of this program's own is read at once.
TEST(KeptSummaries, AnotherProgramsCommitsWaitForTheRefresher) {
    AppFixture f;
    // Without the background work: this test's refresher runs only when the test says.
    ASSERT_TRUE(f.app.open(f.paths()));
    AppState& state = f.app.state();
    std::vector<int64_t> songs;
    {
        // A music folder large enough for the folder view to keep its contents.
        auto db = state.lock_db();
        LibraryBuilder b(*db);
        b.exec("INSERT INTO settings (key, value) VALUES ('library_folders', '[\"/music\"]')");
        const int64_t album = b.album({.name = "Night", .artist_id = b.artist("Ada")});
        for (int i = 0; i < 2100; ++i)
            songs.push_back(b.song(
                {.path = "/music/" + std::to_string(i % 3) + "/" + std::to_string(i) + ".mp3",
                 .title = "Night " + std::to_string(i),
                 .album_id = album}));
    }
    hold_other_programs_changes(*state.lock_db(), true);
    CatalogueRefresher refresher(state);
    auto job = open_job_db(state);
    auto other = open_library_db(state.db_path.string());
    ASSERT_TRUE(job && other);

    auto answers = [&] {
        return Json{f.ok("library_stats"), f.ok("artists"), f.ok("albums", {{"sort", "name"}}),
                    f.ok("folder")};
    };
    auto fresh = [&] {
        auto conn = open_library_db(state.db_path.string());
        EXPECT_TRUE(conn);
        auto stats = library_stats(*conn);
        auto artists = list_artists(*conn);
        auto albums = list_albums(*conn, "name");
        auto top = folder_page(*conn, {"/music"}, std::nullopt);
        EXPECT_TRUE(stats && artists && albums && top);
        return Json{library_stats_to_json(*stats), artist_summaries_to_json(*artists),
                    album_summaries_to_json(*albums), folder_page_to_json(*top)};
    };
    size_t next = 0;
    auto go_missing = [&](db::Connection& conn) {
        ASSERT_TRUE(conn.exec("UPDATE songs SET missing = 1 WHERE id IN (" +
                              std::to_string(songs.at(next)) + ", " +
                              std::to_string(songs.at(next + 1)) + ")"));
        next += 2;
    };
    struct Step {
        std::string label;
        std::function<void()> change;
        bool followed_at_once;
    } steps[] = {
        {"another program's songs go missing", [&] { go_missing(*other); }, false},
        {"a rating given here",
         [&] {
             f.ok("rate_song", {{"songId", songs[3]}, {"stars", 4}});
         },
         false},
        {"the refresher catches up", [&] { ASSERT_TRUE(refresher.refresh_once()); }, true},
        {"another program's songs go missing again", [&] { go_missing(*other); }, false},
        {"a job of this program's writes",
         [&] {
             ASSERT_TRUE(
                 job->exec("INSERT INTO playlists (name, kind, created_at) "
                           "VALUES ('Job', 'normal', 0)"));
         },
         true},
        {"another program's songs go missing once more", [&] { go_missing(*other); }, false},
        {"songs go missing here", [&] { go_missing(*state.lock_db()); }, true},
    };
    Json before = answers();
    ASSERT_EQ(before, fresh());
    for (const auto& step : steps) {
        step.change();
        const Json now = answers();
        if (step.followed_at_once) {
            EXPECT_EQ(now, fresh()) << step.label;
        } else {
            EXPECT_EQ(now, before) << step.label;
            EXPECT_NE(now, fresh()) << step.label << ": the step changed nothing";
        }
        before = now;
    }
}

}  // namespace
}  // namespace zunavo::testing
