/*
 * Runs smart playlist rules on a real library database, from the JSON text through reading and
 * compiling to the songs on a page. rules_text writes the JSON for a single rule, LibraryBuilder
 * stores it as a playlist, and page_song_ids loads the page and gives its song ids in order. Where
 * the SQL itself matters, the tests also check the compiled condition, its bound values and the
 * order clause. PlaylistDb gives each test a database in its own temporary directory.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <algorithm>

#include "library/smart_rules.h"
#include "playlist_fixture.h"
#include "playlists/playlist_page.h"

namespace zunavo {
namespace {

using testing::PlaylistDb;
using Ids = std::vector<int64_t>;

using SmartQueries = PlaylistDb;

// Fields and operators are crossed in full below: 13 by 13 gives 169 pairs, of which fits accepts
// 73. A new name has to be added here to be covered.
constexpr const char* kFields[] = {"title",    "artist",     "album",      "genre",    "composer",
                                   "path",     "year",       "rating",     "favorite", "play_count",
                                   "duration", "date_added", "last_played"};
constexpr const char* kOps[] = {
    "is", "is_not", "contains", "not_contains", "starts_with",    "eq", "neq", "gt",
    "lt", "gte",    "lte",      "within_days",  "not_within_days"};
constexpr const char* kSorts[] = {"title",      "artist",      "album",      "year",  "rating",
                                  "play_count", "last_played", "date_added", "random"};

// Which operators the vocabulary gives each field.
bool fits(std::string_view field, std::string_view op) {
    static const std::vector<std::string_view> text = {"title", "artist",   "album",
                                                       "genre", "composer", "path"};
    static const std::vector<std::string_view> text_ops = {"is", "is_not", "contains",
                                                           "not_contains", "starts_with"};
    static const std::vector<std::string_view> number_ops = {"eq", "is", "neq", "is_not",
                                                             "gt", "lt", "gte", "lte"};
    auto in = [](const auto& list, std::string_view v) {
        return std::find(list.begin(), list.end(), v) != list.end();
    };
    if (in(text, field)) return in(text_ops, op);
    // date_added takes one operator where last_played takes two, so date_added with
    // not_within_days does not fit.
    if (field == "date_added") return op == "within_days";
    if (field == "last_played") return op == "within_days" || op == "not_within_days";
    // What is left counts as a number: year, rating, favorite, play_count and duration. An unknown
    // field would land here too, so callers pass names from kFields.
    return in(number_ops, op);
}

std::string rules_text(const std::string& field, const std::string& op, const Json& value,
                       const std::string& sort = "album") {
    // dump escapes quotes in the strings, so field, op and sort may hold odd text and the JSON
    // stays well formed.
    Json r = {{"match", "all"},
              {"rules", Json::array({{{"field", field}, {"op", op}, {"value", value}}})},
              {"sort", sort}};
    return r.dump();
}

// A page that fails to load records a failure and gives an empty list, so a case that expects no
// songs still fails.
Ids page_song_ids(db::Connection& conn, int64_t playlist) {
    auto page = load_playlist_page(conn, playlist);
    EXPECT_TRUE(page) << page.error().text();
    Ids out;
    if (page)
        for (const auto& s : page->songs) out.push_back(s.id);
    return out;
}

TEST_F(SmartQueries, EveryFieldOperatorPairAndSortRunsOnTheLibrary) {
    testing::fill_varied_library(b, 40, 7, 1'700'000'000);
    for (const char* field : kFields) {
        for (const char* op : kOps) {
            // A text, a number and null are tried on each pair, so values of the wrong type are
            // covered. Whether a rule is kept must depend on field and operator alone.
            for (const Json& value : {Json("a"), Json(3), Json(nullptr)}) {
                auto rules = deserialize_smart_rules(rules_text(field, op, value));
                ASSERT_TRUE(rules);
                const CompiledRules c = compile_smart_rules(*rules);
                // The bare (1) is what remains once the single rule is dropped, so this comparison
                // must agree with fits.
                EXPECT_EQ(c.where != "s.missing = 0 AND (1)", fits(field, op))
                    << field << " " << op;
                // Values are bound and stay out of the text, so its question marks are
                // placeholders and must match the values in number.
                EXPECT_EQ(static_cast<size_t>(std::count(c.where.begin(), c.where.end(), '?')),
                          c.values.size());
                const int64_t p = b.playlist("p", "smart", rules_text(field, op, value));
                auto summary = load_playlist_summary(conn, p);
                ASSERT_TRUE(summary) << field << " " << op << ": " << summary.error().text();
                auto page = load_playlist_page(conn, p);
                ASSERT_TRUE(page) << field << " " << op << ": " << page.error().text();
                EXPECT_EQ(page->songs.size(), static_cast<size_t>(summary->song_count))
                    << field << " " << op;
            }
        }
    }
    for (const char* sort : kSorts) {
        const int64_t p = b.playlist("p", "smart", rules_text("rating", "gte", 0, sort));
        auto page = load_playlist_page(conn, p);
        ASSERT_TRUE(page) << sort << ": " << page.error().text();
        EXPECT_FALSE(page->songs.empty()) << sort;
    }
}

TEST_F(SmartQueries, HostileNamesNeverReachTheSqlText) {
    const int64_t song = b.song({.title = "x'); DROP TABLE songs; --"});
    // Some of these, such as s.id and RANDOM(), are valid SQL expressions that would run without
    // an error if copied into the order clause. The compiled text is therefore compared as well as
    // the outcome.
    const std::string hostile[] = {
        "x'); DROP TABLE songs; --",
        "title) OR 1=1 --",
        "s.id",
        "?",
        "1; DELETE FROM playlists",
        "\"; ATTACH DATABASE '/tmp/evil' AS e; --",
        "RANDOM()",
    };
    for (const auto& h : hostile) {
        // As a field, an operator and a sort key: the rule is dropped and the order falls back.
        for (const auto& text : {rules_text(h, "is", "a", h), rules_text("title", h, "a", h),
                                 rules_text("year", h, 1, h)}) {
            auto rules = deserialize_smart_rules(text);
            ASSERT_TRUE(rules) << text;
            const CompiledRules c = compile_smart_rules(*rules);
            EXPECT_EQ(c.where, "s.missing = 0 AND (1)") << text;
            EXPECT_TRUE(c.values.empty()) << text;
            EXPECT_EQ(c.order_by, "al.name COLLATE NOCASE, s.disc_number, s.track_number");
        }
        // As a value: bound, never written into the condition, which is the same as for a
        // plain word.
        for (const char* op : {"is", "contains", "starts_with", "not_contains"}) {
            auto rules = deserialize_smart_rules(rules_text("title", op, h));
            auto plain = deserialize_smart_rules(rules_text("title", op, "word"));
            ASSERT_TRUE(rules && plain);
            const CompiledRules c = compile_smart_rules(*rules);
            EXPECT_EQ(c.where, compile_smart_rules(*plain).where) << h;
            ASSERT_EQ(c.values.size(), 1u);
            EXPECT_EQ(std::get<std::string>(c.values[0]), h);
        }
        // The same text now goes through a real query. Only the first string equals the title of
        // the stored song, so the others find nothing.
        const int64_t p = b.playlist("p", "smart", rules_text("title", "is", h, h));
        EXPECT_EQ(page_song_ids(conn, p), h == hostile[0] ? Ids{song} : Ids{}) << h;
    }
    EXPECT_EQ(testing::quoted_rows(conn, "SELECT COUNT(*) AS v FROM songs"),
              std::vector<std::string>{"1"});
}

TEST_F(SmartQueries, RulesSelectTheRightSongs) {
    const int64_t jazz = b.genre("Jazz"), rock = b.genre("Rock");
    const int64_t blue = b.album({.name = "Blue"});
    const int64_t satie = b.composer("Satie");
    const int64_t a = b.song({.title = "Alpha",
                              .artist = "Ann",
                              .album_artist = "Band",
                              .album_id = blue,
                              .genre_id = jazz,
                              .year = 1999,
                              .track = 1,
                              .rating = 2});
    const int64_t c = b.song({.title = "Beta", .artist = "Cid", .genre_id = rock, .rating = 5});
    const int64_t d = b.song({.title = "gamma 100%",
                              .artist = "Dee",
                              .album_id = blue,
                              .year = 2001,
                              .track = 2,
                              .rating = 4});
    // This song fits both rules of the second case but is missing. That case expects no songs,
    // since Alpha is Jazz but rated 2.
    const int64_t gone = b.song({.title = "Alpha", .genre_id = jazz, .missing = true, .rating = 5});
    b.credit_composer(c, satie, "album_artist");
    (void)gone;
    // Beta has no album and no year, and it is left out even by album is_not Red and year neq
    // 1999. Genre differs: a song without one passes is_not Jazz, as gamma does. The artist rule
    // also looks at the album artist, which is how Band finds Alpha. Sorting by year puts the
    // latest first, so a limit of 1 keeps the song from 2001.
    struct Case {
        std::string rules;
        Ids songs;
    } cases[] = {
        // match any: genre Jazz or rating of 4 and more, best rated first.
        {R"({"match":"any","rules":[{"field":"genre","op":"is","value":"jazz"},{"field":"rating","op":"gte","value":4}],"sort":"rating"})",
         {c, d, a}},
        {R"({"rules":[{"field":"genre","op":"is","value":"jazz"},{"field":"rating","op":"gte","value":4}]})",
         {}},
        {rules_text("artist", "contains", "Band"), {a}},
        {rules_text("album", "is_not", "Red"), {a, d}},
        {rules_text("album", "not_contains", "x"), {a, d}},
        {rules_text("genre", "is_not", "Jazz", "title"), {c, d}},
        {rules_text("genre", "is", ""), {d}},
        {rules_text("title", "contains", "", "title"), {a, c, d}},
        {rules_text("title", "contains", "0%"), {d}},
        {rules_text("title", "starts_with", "ALP"), {a}},
        {rules_text("year", "lt", " 2000 "), {a}},
        {rules_text("year", "neq", 1999), {d}},
        {rules_text("composer", "is", "satie"), {c}},
        // Unreadable rules: every present song in album order (no album first).
        {"not json", {c, a, d}},
        {R"({"sort":"year","limit":1})", {d}},
    };
    for (const auto& cs : cases) {
        const int64_t p = b.playlist("p", "smart", cs.rules);
        EXPECT_EQ(page_song_ids(conn, p), cs.songs) << cs.rules;
    }
}

TEST_F(SmartQueries, DateRulesCountBackFromNow) {
    // Loading a page takes no time argument, so dates are set from the current clock. They lie
    // days away from the cutoffs, so seconds passing during the test do not matter.
    const int64_t now = unix_now();
    const int64_t recent = b.song({.date_added = now - 2 * 86'400, .last_played = now - 3600});
    const int64_t old = b.song({.date_added = now - 40 * 86'400, .last_played = now - 90 * 86'400});
    const int64_t never = b.song({.date_added = now - 10 * 86'400});
    // A song without a play date counts as not played within the period. date_added has no
    // not_within_days, so the last rule is dropped and the three songs are listed, newest first.
    struct Case {
        std::string rules;
        Ids songs;
    } cases[] = {
        {rules_text("date_added", "within_days", 30, "date_added"), {recent, never}},
        {rules_text("date_added", "within_days", "30", "date_added"), {recent, never}},
        {rules_text("last_played", "within_days", 7), {recent}},
        {rules_text("last_played", "not_within_days", 30, "date_added"), {never, old}},
        {rules_text("date_added", "not_within_days", 30, "date_added"), {recent, never, old}},
    };
    for (const auto& cs : cases) {
        const int64_t p = b.playlist("p", "smart", cs.rules);
        EXPECT_EQ(page_song_ids(conn, p), cs.songs) << cs.rules;
    }
}

}  // namespace
}  // namespace zunavo
