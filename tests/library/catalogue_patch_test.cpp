#include "catalogue_fixture.h"

#include <functional>

#include "core/schema.h"
#include "library/artists.h"
#include "library/catalogue_changes.h"
#include "library/catalogue_edits.h"
#include "library/catalogue_refresher.h"
#include "library/duplicates.h"
#include "library/fts_rank.h"
#include "library/listening_stats.h"
#include "library/search.h"

namespace zunavo::testing {
namespace {

constexpr int64_t kNow = 1'700'000'000;

// What the patched kinds answer on one connection, as comparable values.
struct Answers {
    Json search;
    std::optional<std::vector<RankedMatch>> ranks;
    std::vector<std::vector<int64_t>> duplicates;
    Json month;
    Json all_time;
    Json artists;
};

Answers answers_of(db::Connection& conn) {
    Answers a;
    auto search = search_library(conn, "n");
    EXPECT_TRUE(search);
    if (search) a.search = search_results_to_json(*search);
    a.ranks = rank_fts_matches(conn, fts_query("n"));
    auto groups = find_duplicates(conn);
    EXPECT_TRUE(groups);
    if (groups)
        for (const auto& g : *groups) {
            a.duplicates.emplace_back();
            for (const auto& s : g) a.duplicates.back().push_back(s.id);
        }
    auto month = listening_stats(conn, "month", true, kNow);
    auto all = listening_stats(conn, "all", false, kNow);
    EXPECT_TRUE(month && all);
    if (month) a.month = listening_stats_to_json(*month);
    if (all) a.all_time = listening_stats_to_json(*all);
    auto artists = list_artists(conn);
    EXPECT_TRUE(artists);
    if (artists) a.artists = artist_summaries_to_json(*artists);
    return a;
}

void expect_same(const Answers& kept, const Answers& fresh) {
    EXPECT_EQ(kept.search, fresh.search);
    ASSERT_TRUE(kept.ranks.has_value()) << "the kept token counts disagree with the table";
    ASSERT_TRUE(fresh.ranks.has_value());
    ASSERT_EQ(kept.ranks->size(), fresh.ranks->size());
    for (size_t i = 0; i < kept.ranks->size(); ++i) {
        EXPECT_EQ((*kept.ranks)[i].rowid, (*fresh.ranks)[i].rowid);
        EXPECT_EQ((*kept.ranks)[i].rank, (*fresh.ranks)[i].rank);
    }
    EXPECT_EQ(kept.duplicates, fresh.duplicates);
    EXPECT_EQ(kept.month, fresh.month);
    EXPECT_EQ(kept.all_time, fresh.all_time);
    EXPECT_EQ(kept.artists, fresh.artists);
}

struct CataloguePatch : CatalogueTest {
    std::vector<int64_t> songs;
    int64_t album_a = 0, album_b = 0;

    void SetUp() override {
        CatalogueTest::SetUp();
        // The app's own refresher would hand data over beside what these tests drive and
        // count (the patched and computed updates, a refresher of their own): it is stopped.
        f.app.stop();
        build([&](LibraryBuilder& b) {
            songs = fill_varied_library(b, 500, 7, kNow);
            // Duplicates: one pair and a trio, apart from what the fill makes.
            const int64_t nova = b.artist("Nova");
            album_a = b.album({.name = "Night Drive", .artist_id = nova});
            album_b = b.album({.name = "Noon", .artist_id = b.artist("Nadia")});
            for (int i = 0; i < 3; ++i)
                songs.push_back(b.song({.path = "/m/dup" + std::to_string(i),
                                        .title = i == 0 ? "Nearby" : " nearby",
                                        .artist = "Nova",
                                        .album_id = i < 2 ? album_a : album_b,
                                        .duration = 200.2 + i * 0.1,
                                        .artist_ids = {nova}}));
        });
    }

    db::Connection fresh() {
        auto conn = open_library_db(f.app.state().db_path.string());
        EXPECT_TRUE(conn);
        EXPECT_TRUE(install_fts_ranking(*conn));
        return std::move(conn).value();
    }

    Answers kept() { return answers_of(*f.app.state().lock_db()); }
    KeptUpdates updates() { return f.app.state().lock_db()->cache<KeptUpdates>(); }

    // A tag written as the scanner writes it: the song's row, its credits and its full-text
    // row, in one transaction.
    static std::string retag(int64_t id, const std::string& title, const std::string& artist,
                             const std::string& artist_id) {
        const std::string sid = std::to_string(id);
        return "BEGIN; UPDATE songs SET title = '" + title + "', artist = '" + artist +
               "' WHERE id = " + sid + "; DELETE FROM song_artists WHERE song_id = " + sid +
               "; INSERT INTO song_artists (song_id, artist_id) VALUES (" + sid + ", " + artist_id +
               "); DELETE FROM songs_fts WHERE rowid = " + sid +
               "; INSERT INTO songs_fts (rowid, title, artist, album, genre) VALUES (" + sid +
               ", '" + title + "', '" + artist + "', 'Noon', ''); COMMIT;";
    }
};

// After each change the kept answers (brought up to date from the record where few songs
// changed) equal those of a connection that computes everything afresh: search ranks and
// records, duplicate groups, the month's and all time's statistics and the artist list.
TEST_F(CataloguePatch, KeptAnswersEqualFreshOnesAfterEachChange) {
    {
        db::Connection other = fresh();
        expect_same(kept(), answers_of(other));
    }
    struct Change {
        const char* what;
        // Given the round: each round changes other rows, or to other values.
        std::function<std::string(int)> sql;
        bool few;  // few songs changed: brought up to date, not computed whole
    };
    const auto id = [&](size_t i) { return std::to_string(songs[i]); };
    const auto n = [](int round) { return std::to_string(round); };
    const std::vector<Change> changes = {
        {"a tag edit that renames the artist",
         [&](int r) {
             return "INSERT OR IGNORE INTO artists (name, name_key) VALUES ('Nils', 'nils');" +
                    retag(songs[r], "Neon", "Nils",
                          "(SELECT id FROM artists WHERE name_key = "
                          "'nils')");
         },
         true},
        {"a song becomes a duplicate",
         [&](int r) { return retag(songs[2 + r], "nearby", "Nova", "1"); }, true},
        {"a duplicate's length moves to another second",
         [&](int r) {
             return "UPDATE songs SET duration = 230 + " + n(r) +
                    " WHERE id = " + id(songs.size() - 1);
         },
         true},
        {"a song added",
         [&](int r) {
             return "INSERT INTO songs (path, title, artist, album_id, duration, date_added) "
                    "VALUES ('/m/new" +
                    n(r) +
                    "', 'Nearby', 'Nova', 1, 200.4, 5);"
                    "INSERT INTO songs_fts (rowid, title, artist, album, genre) VALUES "
                    "(last_insert_rowid(), 'Nearby', 'Nova', 'Night Drive', '');"
                    "INSERT INTO play_history (song_id, played_at) SELECT MAX(id), 1699990000 "
                    "FROM songs;";
         },
         true},
        {"a song missing",
         [&](int r) {
             return "UPDATE songs SET missing = 1 WHERE id = " + id(songs.size() - 2 - r);
         },
         true},
        {"a song removed with its plays",
         [&](int r) {
             return "DELETE FROM songs_fts WHERE rowid = " + id(5 + r) +
                    "; DELETE FROM songs WHERE id = " + id(5 + r);
         },
         true},
        {"a song moved to another album",
         [&](int r) { return "UPDATE songs SET album_id = 2 WHERE id = " + id(7 + r); }, true},
        {"an album's artist and cover changed",
         [&](int r) {
             return "UPDATE albums SET artist_id = (SELECT MAX(id) FROM artists), artwork_path = "
                    "'/art/zz" +
                    n(r) + ".jpg' WHERE id = 1";
         },
         true},
        {"an artist renamed",
         [&](int r) { return "UPDATE artists SET name = 'aaa first " + n(r) + "' WHERE id = 3"; },
         true},
        {"a play removed",
         [&](int) {
             return std::string(
                 "DELETE FROM play_history WHERE id = (SELECT MAX(id) FROM "
                 "play_history)");
         },
         true},
        {"every song's title changed",
         [&](int) {
             return std::string(
                 "UPDATE songs SET title = title || ' n'; DELETE FROM songs_fts; INSERT INTO "
                 "songs_fts (rowid, title, artist, album, genre) SELECT id, title, artist, '', "
                 "'' FROM songs");
         },
         false},
    };
    for (const int round : {0, 1})
        for (const Change& change : changes) {
            const bool other_program = round == 1;
            SCOPED_TRACE(std::string(change.what) + (other_program ? ", by another program" : ""));
            const KeptUpdates before = updates();
            const std::string sql = change.sql(round);
            if (other_program) {
                db::Connection other = fresh();
                ASSERT_TRUE(other.exec(sql)) << sql;
            } else {
                ASSERT_TRUE(f.app.state().lock_db()->exec(sql)) << sql;
            }
            const Answers now = kept();
            const KeptUpdates after = updates();
            if (change.few) {
                EXPECT_EQ(after.computed, before.computed);
                EXPECT_GE(after.patched, before.patched + 4);
            } else {
                EXPECT_GE(after.computed, before.computed + 4);
            }
            db::Connection other = fresh();
            expect_same(now, answers_of(other));
        }
}

// The record keeps its latest entries only, however much changes; a connection that fell
// behind by more than it keeps computes its data whole, and gets it right.
TEST_F(CataloguePatch, RecordStaysBoundedAndAReaderBehindItComputesWhole) {
    (void)kept();
    build([&](LibraryBuilder& b) {
        for (int round = 0; round < 30; ++round)
            b.exec(
                "UPDATE songs SET duration = duration + 1 WHERE id IN (SELECT id FROM songs "
                "LIMIT 200)");
    });
    auto db = f.app.state().lock_db();
    auto rows = db->query_int("SELECT COUNT(*) FROM catalogue_edits");
    ASSERT_TRUE(rows);
    EXPECT_LE(*rows, 4096 + 256);
    auto position = catalogue_edits_position(*db);
    ASSERT_TRUE(position.has_value());
    EXPECT_GE(*position, 30 * 200 * 2);
    auto behind = catalogue_edits_between(*db, 1, *position, 100'000);
    ASSERT_TRUE(behind);
    EXPECT_FALSE(behind->has_value());
    const KeptUpdates before = db->cache<KeptUpdates>();
    const Answers now = answers_of(*db);
    EXPECT_GT(db->cache<KeptUpdates>().computed, before.computed);
    db::Connection other = fresh();
    expect_same(now, answers_of(other));
}

// A writer that pauses the record inside its transaction (a first scan's chunks) records
// nothing of its rows, and leaves a gap: readers compute their data whole, and get it right.
TEST_F(CataloguePatch, APausedWriteLeavesAGapThatReadersCannotPatchOver) {
    (void)kept();
    const KeptUpdates before = updates();
    {
        db::Connection writer = fresh();
        ASSERT_TRUE(writer.exec("BEGIN"));
        ASSERT_TRUE(pause_edit_recording(writer));
        const auto entries = writer.query_int("SELECT COUNT(*) FROM catalogue_edits");
        ASSERT_TRUE(writer.exec(
            "INSERT INTO songs (path, title, artist, duration, date_added) VALUES ('/m/paused', "
            "'Nearby', 'Nova', 200.3, 5);"
            "INSERT INTO songs_fts (rowid, title, artist, album, genre) VALUES "
            "(last_insert_rowid(), 'Nearby', 'Nova', '', '');"));
        EXPECT_EQ(writer.query_int("SELECT COUNT(*) FROM catalogue_edits").value(),
                  entries.value());
        ASSERT_TRUE(resume_edit_recording(writer));
        ASSERT_TRUE(writer.exec("COMMIT"));
    }
    const Answers now = kept();
    EXPECT_GE(updates().computed, before.computed + 4);
    EXPECT_EQ(updates().patched, before.patched);
    db::Connection other = fresh();
    expect_same(now, answers_of(other));
}

// Without the record's triggers nothing is brought up to date from it.
TEST_F(CataloguePatch, NoRecordWithoutEveryTrigger) {
    auto db = f.app.state().lock_db();
    ASSERT_TRUE(catalogue_edits_position(*db).has_value());
    ASSERT_TRUE(db->exec("DROP TRIGGER catalogue_edits_song_changed"));
    EXPECT_FALSE(catalogue_edits_position(*db).has_value());
    ASSERT_TRUE(ensure_catalogue_edits(*db));
    ASSERT_TRUE(catalogue_edits_position(*db).has_value());
    // A pause committed by mistake: nothing is recorded, so nothing is read from the record.
    ASSERT_TRUE(pause_edit_recording(*db));
    EXPECT_FALSE(catalogue_edits_position(*db).has_value());
    ASSERT_TRUE(resume_edit_recording(*db));
    EXPECT_TRUE(catalogue_edits_position(*db).has_value());
}

// A kind of kept data whose computing runs a hook once its inner kind has computed.
class Hooked final : public KeptData {
  public:
    Hooked(std::unique_ptr<KeptData> inner, std::function<void()> hook)
        : inner_(std::move(inner)), hook_(std::move(hook)) {}
    void seed(db::Connection& shared) override { inner_->seed(shared); }
    bool stale(db::Connection& shared, const CatalogueStamp& stamp) override {
        return inner_->stale(shared, stamp);
    }
    bool patch(db::Connection& shared, const CatalogueStamp& stamp) override {
        return inner_->patch(shared, stamp);
    }
    Status compute(db::Connection& own) override {
        ZN_TRY_STATUS(inner_->compute(own));
        if (hook_) std::exchange(hook_, nullptr)();
        return {};
    }
    void publish(db::Connection& shared, const CatalogueStamp& stamp) override {
        inner_->publish(shared, stamp);
    }
    void discard() override { inner_->discard(); }

  private:
    std::unique_ptr<KeptData> inner_;
    std::function<void()> hook_;
};

// A change committed while the refresher computes is not lost: what it computed is dropped,
// and what it hands over later is brought up to date from the position it was computed at.
TEST_F(CataloguePatch, AChangeDuringARefreshIsNotLost) {
    AppState& state = f.app.state();
    std::vector<std::unique_ptr<KeptData>> kinds;
    kinds.push_back(std::make_unique<Hooked>(kept_artist_list(), [&] {
        db::Connection other = fresh();
        ASSERT_TRUE(other.exec("UPDATE artists SET name = 'Zed' WHERE id = 2"));
    }));
    kinds.push_back(kept_duplicate_candidates());
    CatalogueRefresher refresher(state, std::move(kinds));
    refresher.seed();
    ASSERT_TRUE(refresher.refresh_once());  // the artist list computed, then dropped
    ASSERT_TRUE(refresher.refresh_once());  // computed again at the rename, handed over
    {
        db::Connection other = fresh();
        ASSERT_TRUE(other.exec(retag(songs[2], "Nocturne", "Nadia", "2")));
    }
    // The refresher brings the rest in from the record.
    const KeptUpdates before = updates();
    ASSERT_TRUE(refresher.refresh_once());
    EXPECT_EQ(updates().computed, before.computed);
    EXPECT_GE(updates().patched, before.patched + 2);
    const Answers now = kept();
    db::Connection other = fresh();
    const Answers want = answers_of(other);
    EXPECT_EQ(now.artists, want.artists);
    EXPECT_EQ(now.duplicates, want.duplicates);
    bool renamed = false;
    for (const auto& a : now.artists) renamed = renamed || a.at("name") == "Zed";
    EXPECT_TRUE(renamed);
}

}  // namespace
}  // namespace zunavo::testing
