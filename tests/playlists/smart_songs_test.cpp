// The kept and reshaped smart playlist queries against the plain ones they stand for: the
// rules compiled into one statement over the shared song SELECT, and a count over the same
// joins, run afresh on every call.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "core/schema.h"
#include "library/catalogue_changes.h"
#include "library/catalogue_refresher.h"
#include "library/playlist_summary.h"
#include "library/smart_query.h"
#include "library/smart_rules.h"
#include "library/smart_songs.h"
#include "library/smart_texts.h"
#include "playlist_fixture.h"
#include "playlists/playlist_page.h"

namespace zunavo {
namespace {

using testing::PlaylistDb;

// The songs of a rule set as one statement over the shared SELECT, and its count, as the
// playlist page and summary would compute them with no kept data.
struct Plain {
    std::vector<Song> songs;
    int64_t count = 0;
};

Plain plain_answer(db::Connection& conn, const std::optional<std::string>& text) {
    Plain out;
    const SmartRules rules = parse_smart_rules(text);
    CompiledRules c = compile_smart_rules(rules);
    const bool limited = rules.limit && *rules.limit >= 1;
    auto count = conn.query_int(
        "SELECT COUNT(*) FROM songs s LEFT JOIN albums al ON al.id = s.album_id\n"
        "         LEFT JOIN genres g ON g.id = s.genre_id WHERE " +
            c.where,
        c.values);
    EXPECT_TRUE(count) << count.error().text();
    if (count) out.count = limited && *rules.limit < *count ? *rules.limit : *count;
    c.values.emplace_back(limited ? *rules.limit : int64_t{-1});
    auto songs = query_songs(conn, fmt::format("WHERE {} ORDER BY {} LIMIT ?", c.where, c.order_by),
                             c.values);
    EXPECT_TRUE(songs) << songs.error().text();
    if (songs) out.songs = std::move(songs).value();
    return out;
}

// Every field of every song, as the page receives them.
std::string records(const std::vector<Song>& songs) {
    return dump_json(songs_to_json(songs));
}

std::string rule_set(const std::string& match, const Json& rules, const Json& sort,
                     const Json& limit) {
    return Json{{"match", match}, {"rules", rules}, {"sort", sort}, {"limit", limit}}.dump();
}

Json rule(const std::string& field, const std::string& op, const Json& value) {
    return {{"field", field}, {"op", op}, {"value", value}};
}

// A varied library (equal titles, names in several cases, songs without album, genre or year,
// missing songs) whose albums have measured songs, so that the album loudness is a real mean.
struct SmartSongs : PlaylistDb {
    void SetUp() override {
        testing::fill_varied_library(b, 120, 11, unix_now());
        b.exec("UPDATE songs SET loudness = -5.3 - (id % 7) * 1.37, peak = 0.9 WHERE id % 3 <> 0");
    }

    // The `playlist` command's answer text, its songs kept as text between calls.
    std::string page_text(int64_t p) {
        auto text = playlist_page_text(conn, p);
        EXPECT_TRUE(text) << text.error().text();
        return text ? **text : std::string();
    }
    // The same answer written whole from the plain statements' songs.
    std::string plain_text(int64_t p, const std::string& rules) {
        PlaylistPage page;
        auto summary = load_playlist_fields(conn, p);
        EXPECT_TRUE(summary) << summary.error().text();
        if (summary) page.playlist = *summary;
        page.songs = plain_answer(conn, rules).songs;
        page.playlist.song_count = static_cast<int64_t>(page.songs.size());
        return dump_json(playlist_page_to_json(page));
    }

    // The page's songs and the summary's count of a smart playlist with these rules equal the
    // plain statements' answers.
    void expect_plain(const std::string& rules) {
        const int64_t p = b.playlist("p", "smart", rules);
        const Plain want = plain_answer(conn, rules);
        auto page = load_playlist_page(conn, p);
        ASSERT_TRUE(page) << page.error().text();
        EXPECT_EQ(records(page->songs), records(want.songs)) << rules;
        auto summary = load_playlist_summary(conn, p);
        ASSERT_TRUE(summary) << summary.error().text();
        EXPECT_EQ(summary->song_count, want.count) << rules;
        EXPECT_EQ(page->playlist.song_count, want.count) << rules;
        EXPECT_EQ(page_text(p), plain_text(p, rules)) << rules;
    }
};

TEST_F(SmartSongs, EveryRuleKindSortAndLimitGivesThePlainStatementsAnswer) {
    const Json rules[] = {
        Json::array(),
        Json::array({rule("title", "is", "ALPHA")}),
        Json::array({rule("title", "starts_with", "al")}),
        Json::array({rule("artist", "contains", "Disp")}),
        Json::array({rule("artist", "is_not", "amy ")}),
        Json::array({rule("album", "is", "hits")}),
        Json::array({rule("album", "not_contains", "u")}),
        Json::array({rule("genre", "is", "")}),
        Json::array({rule("genre", "is_not", "rock")}),
        Json::array({rule("composer", "contains", "a")}),
        Json::array({rule("path", "contains", "1")}),
        Json::array({rule("year", "gte", 1996), rule("year", "lte", "1996")}),
        Json::array({rule("rating", "gte", 4)}),
        Json::array({rule("favorite", "is", true)}),
        Json::array({rule("play_count", "gt", 0)}),
        Json::array({rule("duration", "lt", 120.5)}),
        Json::array({rule("date_added", "within_days", 30)}),
        Json::array({rule("last_played", "within_days", 100)}),
        Json::array({rule("last_played", "not_within_days", 100)}),
        Json::array({rule("title", "eq", "x"), rule("year", "contains", "9")}),  // both dropped
    };
    const Json sorts[] = {"title",      "artist",      "album",      "year",  "rating",
                          "play_count", "last_played", "date_added", "ALBUM", nullptr};
    for (const auto& r : rules)
        for (const char* match : {"all", "any"})
            for (const Json& limit : {Json(nullptr), Json(4)})
                expect_plain(rule_set(match, r, "title", limit));
    // Every order, over a rule of each kind of column (ties included: many songs share a
    // title, an album, a rating).
    for (const auto& sort : sorts)
        for (const auto& r : {rules[0], rules[5], rules[12], rules[18]})
            for (const Json& limit : {Json(nullptr), Json(4)})
                expect_plain(rule_set("all", r, sort, limit));
    // Limits that cap nothing, and one larger than the songs.
    for (const Json& limit : {Json(0), Json(-3), Json(500)})
        expect_plain(rule_set("all", Json::array({rule("rating", "gte", 2)}), "rating", limit));
    // Two rules joined either way, and rules text that does not read.
    const Json pair = Json::array({rule("genre", "is", "Jazz"), rule("rating", "gte", 3)});
    for (const char* match : {"all", "any"}) expect_plain(rule_set(match, pair, "rating", 7));
    for (const char* text : {"not json", "", "{}", "[1]"}) expect_plain(text);
}

TEST_F(SmartSongs, NoSongsAndNoPresentSongsAnswerEmpty) {
    b.exec("UPDATE songs SET missing = 1");
    expect_plain(rule_set("all", Json::array(), "title", nullptr));
    b.exec(
        "DELETE FROM song_artists; DELETE FROM song_composers; DELETE FROM songs_fts; "
        "DELETE FROM playlist_songs; DELETE FROM songs");
    expect_plain(rule_set("any", Json::array({rule("rating", "gte", 0)}), "rating", 10));
}

// Random order: the same songs as the plain statement, each once.
TEST_F(SmartSongs, RandomOrderHoldsTheSameSongs) {
    for (const Json& limit : {Json(nullptr), Json(5)}) {
        const std::string rules =
            rule_set("all", Json::array({rule("rating", "gte", 2)}), "random", limit);
        auto ids = smart_song_ids(conn, rules);
        ASSERT_TRUE(ids) << ids.error().text();
        const Plain want = plain_answer(conn, rules);
        EXPECT_EQ(static_cast<int64_t>(ids->size()), want.count);
        std::vector<int64_t> got = *ids, all;
        std::sort(got.begin(), got.end());
        EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
        for (const auto& s :
             plain_answer(
                 conn, rule_set("all", Json::array({rule("rating", "gte", 2)}), "title", nullptr))
                 .songs)
            all.push_back(s.id);
        for (int64_t id : got) EXPECT_NE(std::find(all.begin(), all.end(), id), all.end());
    }
}

// Kept answers never outlive a change they depend on: after each kind of change the answers
// equal the plain statements' again, also for a rule set that was answered just before.
TEST_F(SmartSongs, KeptAnswersFollowEveryKindOfChange) {
    const std::string kinds[] = {
        rule_set("all", Json::array({rule("rating", "gte", 4)}), "title", nullptr),
        rule_set("all", Json::array({rule("year", "gte", 1996)}), "rating", 6),
        rule_set("all", Json::array({rule("title", "contains", "a")}), "album", nullptr),
        rule_set("any", Json::array({rule("favorite", "is", true), rule("genre", "is", "Jazz")}),
                 "play_count", nullptr),
    };
    int64_t some_song = 0;
    {
        auto first = conn.query_int("SELECT MIN(id) FROM songs WHERE missing = 0");
        ASSERT_TRUE(first);
        some_song = *first;
    }
    struct Change {
        std::string label;
        std::function<void()> make;
    };
    const std::string other_path = (dir / "library.db").string();
    const Change changes[] = {
        // Listening changes, written as the rating, favourite and play commands write them.
        {"rating",
         [&] {
             ASSERT_TRUE(without_catalogue_change(conn, [&] {
                 return conn.execute("UPDATE songs SET rating = 5 - rating WHERE id % 4 = 1");
             }));
         }},
        {"favourite",
         [&] {
             ASSERT_TRUE(without_catalogue_change(conn, [&] {
                 return conn.execute("UPDATE songs SET favorite = 1 - favorite WHERE id = ?1",
                                     {some_song});
             }));
         }},
        {"play",
         [&] {
             ASSERT_TRUE(without_catalogue_change(conn, [&] {
                 return conn.execute(
                     "UPDATE songs SET play_count = play_count + 3, last_played = ?2 WHERE id = "
                     "?1",
                     {some_song, unix_now()});
             }));
         }},
        // Catalogue changes on this connection and on another one (a scan, the watcher).
        {"title", [&] { b.exec("UPDATE songs SET title = 'zz' || title WHERE id % 5 = 0"); }},
        {"genre name", [&] { b.exec("UPDATE genres SET name = 'jazz' WHERE name = 'Rock'"); }},
        {"another connection",
         [&] {
             auto other = open_library_db(other_path);
             ASSERT_TRUE(other);
             ASSERT_TRUE(other->exec(
                 "UPDATE songs SET year = 1996, rating = 4, favorite = 1 WHERE id % 6 = 2"));
         }},
        {"song gone", [&] { b.exec("UPDATE songs SET missing = 1 WHERE id % 7 = 3"); }},
    };
    for (const auto& rules : kinds) {
        const int64_t p = b.playlist("p", "smart", rules);
        for (const auto& change : changes) {
            // Answered (and kept) before the change.
            ASSERT_TRUE(load_playlist_page(conn, p));
            ASSERT_TRUE(load_playlist_summary(conn, p));
            ASSERT_TRUE(playlist_page_text(conn, p));
            change.make();
            EXPECT_EQ(page_text(p), plain_text(p, rules)) << rules << " " << change.label;
            const Plain want = plain_answer(conn, rules);
            auto page = load_playlist_page(conn, p);
            ASSERT_TRUE(page) << page.error().text();
            EXPECT_EQ(records(page->songs), records(want.songs)) << rules << " " << change.label;
            auto summary = load_playlist_summary(conn, p);
            ASSERT_TRUE(summary) << summary.error().text();
            EXPECT_EQ(summary->song_count, want.count) << rules << " " << change.label;
        }
    }
}

// A playlist whose rules are edited answers by its new rules.
TEST_F(SmartSongs, EditedRulesAreAnsweredByTheNewText) {
    const std::string before =
        rule_set("all", Json::array({rule("rating", "gte", 4)}), "title", nullptr);
    const std::string after =
        rule_set("all", Json::array({rule("rating", "lt", 4)}), "title", nullptr);
    const int64_t p = b.playlist("p", "smart", before);
    ASSERT_TRUE(load_playlist_page(conn, p));
    ASSERT_TRUE(playlist_page_text(conn, p));
    ASSERT_TRUE(without_catalogue_change(conn, [&] {
        return conn.execute("UPDATE playlists SET name = 'q', rules = ?2 WHERE id = ?1",
                            {p, after});
    }));
    EXPECT_EQ(page_text(p), plain_text(p, after));
    const Plain want = plain_answer(conn, after);
    auto page = load_playlist_page(conn, p);
    ASSERT_TRUE(page);
    EXPECT_EQ(records(page->songs), records(want.songs));
    auto summary = load_playlist_summary(conn, p);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->song_count, want.count);
}

// Playlists of the same rules share their records, each under its own summary; a renamed
// playlist answers under its new name.
TEST_F(SmartSongs, PlaylistsOfTheSameRulesAnswerUnderTheirOwnSummaries) {
    const std::string rules =
        rule_set("all", Json::array({rule("rating", "gte", 2)}), "rating", nullptr);
    const int64_t first = b.playlist("First", "smart", rules);
    const int64_t second = b.playlist("Second", "smart", rules);
    for (int64_t p : {first, second, first, second})
        EXPECT_EQ(page_text(p), plain_text(p, rules)) << p;
    ASSERT_TRUE(without_song_change(conn, [&] {
        return conn.execute("UPDATE playlists SET name = 'Renamed' WHERE id = ?1", {second});
    }));
    const std::string renamed = page_text(second);
    EXPECT_NE(renamed.find(R"("name":"Renamed")"), std::string::npos);
    EXPECT_EQ(renamed, plain_text(second, rules));
    EXPECT_EQ(page_text(first), plain_text(first, rules));
}

// A playlist edit changes no song's record: the kept text is answered as it is. A rating does
// change one: the text is written again.
TEST_F(SmartSongs, PlaylistEditsKeepTheTextAndRatingsDoNot) {
    const std::string rules =
        rule_set("all", Json::array({rule("year", "gte", 1990)}), "title", nullptr);
    const int64_t p = b.playlist("p", "smart", rules);
    const int64_t normal = b.playlist("n");
    auto before = playlist_page_text(conn, p);
    ASSERT_TRUE(before);
    ASSERT_TRUE(without_song_change(conn, [&] {
        return conn.execute(
            "INSERT INTO playlist_songs (playlist_id, song_id, position, side) "
            "SELECT ?1, id, id, 'A' FROM songs",
            {normal});
    }));
    auto after_edit = playlist_page_text(conn, p);
    ASSERT_TRUE(after_edit);
    EXPECT_EQ(after_edit->get(), before->get());
    ASSERT_TRUE(without_catalogue_change(
        conn, [&] { return conn.execute("UPDATE songs SET rating = 5 - rating"); }));
    auto after_rating = playlist_page_text(conn, p);
    ASSERT_TRUE(after_rating);
    EXPECT_NE(after_rating->get(), before->get());
    EXPECT_EQ(**after_rating, plain_text(p, rules));
}

// The SQL this connection runs while `run` runs.
template <typename Run>
std::vector<std::string> statements_of(db::Connection& conn, Run&& run) {
    std::vector<std::string> out;
    sqlite3_trace_v2(
        conn.raw(), SQLITE_TRACE_STMT,
        [](unsigned, void* to, void*, void* sql) {
            static_cast<std::vector<std::string>*>(to)->push_back(static_cast<const char*>(sql));
            return 0;
        },
        &out);
    run();
    sqlite3_trace_v2(conn.raw(), 0, nullptr, nullptr);
    return out;
}

bool reads_songs(const std::vector<std::string>& statements) {
    return std::any_of(statements.begin(), statements.end(),
                       [](const std::string& sql) { return sql.find("FROM songs") != sql.npos; });
}

// Seeded, the refresher writes the texts of smart playlists before they are asked for, the
// smallest first while they fit in the bytes allowed: asking for such a playlist reads no song.
// A text that is not current is never answered, however it was made.
struct SmartTextsAhead : SmartSongs {
    db::Connection own = open_or_fail(dir);
    static constexpr int64_t kAheadBytes = 8 * 1024;
    std::unique_ptr<KeptData> kind = kept_smart_texts(kAheadBytes);

    // One refresh of the texts, as the refresher runs it; `between` runs after they are
    // written and before they are handed over.
    void refresh(const std::function<void()>& between = [] {}) {
        auto stamp = catalogue_stamp(conn);
        ASSERT_TRUE(stamp);
        if (!kind->stale(conn, *stamp)) return;
        ASSERT_TRUE(kind->compute(own));
        between();
        kind->publish(conn, *stamp);
    }
    // The playlist's answer, and whether asking for it read songs.
    std::pair<std::string, bool> ask(int64_t p) {
        std::string text;
        const bool read = reads_songs(statements_of(conn, [&] { text = page_text(p); }));
        return {text, read};
    }
};

TEST_F(SmartTextsAhead, SmallPlaylistsAreWrittenAheadAndKeptCurrent) {
    const std::string few = rule_set("all", Json::array({rule("year", "gte", 1996)}), "title", 3);
    const std::string all = rule_set("all", Json::array(), "rating", nullptr);
    const std::string dated =
        rule_set("all", Json::array({rule("date_added", "within_days", 30)}), "title", nullptr);
    const int64_t small = b.playlist("small", "smart", few);
    const int64_t large = b.playlist("large", "smart", all);
    const int64_t clock = b.playlist("clock", "smart", dated);
    ASSERT_GT(plain_text(large, all).size(), size_t{kAheadBytes}) << "the fixture must not fit";
    kind->seed(conn);
    refresh();
    for (auto [p, rules, ahead] :
         {std::tuple{small, few, true}, {large, all, false}, {clock, dated, false}}) {
        const auto [text, read] = ask(p);
        EXPECT_EQ(text, plain_text(p, rules)) << rules;
        EXPECT_EQ(read, !ahead) << rules;
    }
    // After a change elsewhere: not answered from the old text, and written ahead again.
    auto other = open_library_db((dir / "library.db").string());
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec("UPDATE songs SET title = 'zz' || title WHERE id % 3 = 0"));
    EXPECT_EQ(ask(small).first, plain_text(small, few));
    ASSERT_TRUE(other->exec("UPDATE songs SET year = 1999 WHERE id % 4 = 1"));
    refresh();
    const auto [text, read] = ask(small);
    EXPECT_EQ(text, plain_text(small, few));
    EXPECT_FALSE(read);
}

TEST_F(SmartTextsAhead, TextsWrittenWhileASongWasRatedAreNotHandedOver) {
    const std::string few = rule_set("all", Json::array({rule("year", "gte", 1996)}), "rating", 5);
    const int64_t p = b.playlist("p", "smart", few);
    kind->seed(conn);
    refresh([&] {
        ASSERT_TRUE(without_catalogue_change(
            conn, [&] { return conn.execute("UPDATE songs SET rating = 5 - rating"); }));
    });
    EXPECT_EQ(ask(p).first, plain_text(p, few));
    // A playlist edit meanwhile does not hold them back.
    auto other = open_library_db((dir / "library.db").string());
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec("UPDATE songs SET rating = 4 WHERE id % 5 = 0"));
    refresh([&] {
        ASSERT_TRUE(without_song_change(conn, [&] {
            return conn.execute("UPDATE playlists SET meta = 'x' WHERE id = ?1", {p});
        }));
    });
    const auto [text, read] = ask(p);
    EXPECT_EQ(text, plain_text(p, few));
    EXPECT_FALSE(read);
}

// After a change made elsewhere (a scan, the watcher), the refresher answers the rule sets
// asked for before it again; what it hands over is what the plain statements give, for rules
// that read listening data and for rules that do not.
TEST(SmartSongsRefresh, RefresherHandsOverCurrentAnswers) {
    testing::AppFixture f;
    ASSERT_TRUE(f.setup());
    AppState& state = f.app.state();
    {
        auto db = state.lock_db();
        testing::LibraryBuilder b(*db);
        testing::fill_varied_library(b, 60, 5, unix_now());
    }
    const std::string kinds[] = {
        rule_set("all", Json::array({rule("rating", "gte", 3)}), "title", nullptr),
        rule_set("all", Json::array({rule("year", "gte", 1996)}), "rating", 5),
        rule_set("all", Json::array({rule("title", "contains", "a")}), "album", nullptr),
    };
    std::vector<int64_t> playlists;
    for (const auto& rules : kinds)
        playlists.push_back(
            f.ok("new_playlist", {{"name", "p"}, {"kind", "smart"}, {"rules", rules}})["id"]
                .get<int64_t>());
    for (int64_t p : playlists) f.ok("playlist", {{"id", p}});
    f.ok("playlists");

    std::vector<std::unique_ptr<KeptData>> only;
    only.push_back(kept_smart_songs());
    CatalogueRefresher refresher(state, std::move(only));
    auto writer = open_job_db(state);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(
        writer->exec("UPDATE songs SET year = 1997, rating = 5 WHERE id % 3 = 1; "
                     "UPDATE songs SET title = 'zz' WHERE id % 4 = 2"));
    ASSERT_TRUE(refresher.refresh_once());
    for (size_t i = 0; i < playlists.size(); ++i) {
        const Json page = f.ok("playlist", {{"id", playlists[i]}});
        auto db = state.lock_db();
        const Plain want = plain_answer(*db, kinds[i]);
        EXPECT_EQ(dump_json(page["songs"]), records(want.songs)) << kinds[i];
        EXPECT_EQ(page["playlist"]["songCount"].get<int64_t>(), want.count) << kinds[i];
        auto summary = load_playlist_summary(*db, playlists[i]);
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->song_count, want.count) << kinds[i];
    }
}

}  // namespace
}  // namespace zunavo
