/*
 * Checks how smart rules are read, compiled and counted. deserialize_smart_rules reads the JSON
 * strictly and says where it stopped, parse_smart_rules falls back to defaults instead, and
 * compile_smart_rules turns a rule set into a condition, its bound values and an order clause. The
 * last test stores playlists in a library database and checks that the summary and the page of a
 * playlist agree on the number of songs. Expected SQL and many errors are compared as exact text,
 * so a change of wording shows up here.
 */
#include <gtest/gtest.h>

#include "core/json_text.h"
#include "core/schema.h"
#include "library/playlist_summary.h"
#include "library/smart_rules.h"
#include "playlists/playlist_page.h"
#include "support/library_fixture.h"
#include "support/temp_dir.h"

namespace zunavo {
namespace {

// Passed to compile_smart_rules as the current time, so that date cutoffs come out as exact
// values.
constexpr int64_t kNow = 1'700'000'000;

TEST(SmartRules, CompilesFromFixedTablesWithBoundValues) {
    // Values are converted to suit the field: the number 5 becomes text under title, 1999 with
    // spaces around it becomes 1999.0, abc becomes 0.0 and true becomes 1.0. ANY in capitals is
    // not any, so its rules are joined with AND. Date rules bind a cutoff in whole seconds, and
    // 30.9 days are cut to 30: 1,700,000,000 - 2,592,000 = 1,697,408,000.
    struct Case {
        const char* rules;
        const char* where;
        std::vector<db::Value> values;
        const char* order;
    } cases[] = {
        {R"({"match":"any","rules":[{"field":"genre","op":"is","value":"Jazz"},{"field":"rating","op":"gte","value":4}],"sort":"rating"})",
         "s.missing = 0 AND (lower(COALESCE(g.name, '')) = lower(?) OR s.rating >= ?)",
         {std::string("Jazz"), 4.0},
         "s.rating DESC, s.play_count DESC"},
        {"{}",
         "s.missing = 0 AND (1)",
         {},
         "al.name COLLATE NOCASE, s.disc_number, s.track_number"},
        {R"({"match":"ANY","rules":[{"field":"title","op":"contains","value":5},{"field":"year","op":"eq","value":" 1999 "}],"sort":"ALBUM"})",
         "s.missing = 0 AND (s.title LIKE '%' || ? || '%' AND s.year = ?)",
         {std::string("5"), 1999.0},
         "al.name COLLATE NOCASE, s.disc_number, s.track_number"},
        // Operators that do not fit their field, unknown fields and sorts: dropped.
        {R"({"rules":[{"field":"title","op":"eq","value":1},{"field":"year","op":"contains","value":1},{"field":"date_added","op":"not_within_days","value":30},{"field":"s.id); --","op":"is","value":1}],"sort":"s.id"})",
         "s.missing = 0 AND (1)",
         {},
         "al.name COLLATE NOCASE, s.disc_number, s.track_number"},
        {R"({"rules":[{"field":"favorite","op":"is","value":true},{"field":"year","op":"lt","value":"abc"}]})",
         "s.missing = 0 AND (s.favorite = ? AND s.year < ?)",
         {1.0, 0.0},
         "al.name COLLATE NOCASE, s.disc_number, s.track_number"},
        {R"({"rules":[{"field":"last_played","op":"within_days","value":"7"},{"field":"last_played","op":"not_within_days","value":30.9}],"sort":"date_added"})",
         "s.missing = 0 AND (s.last_played >= ? AND (s.last_played IS NULL OR s.last_played < ?))",
         {kNow - 604'800, kNow - 30 * 86'400},
         "s.date_added DESC, s.id DESC"},
        {R"({"rules":[{"field":"genre","op":"is","value":""},{"field":"album","op":"starts_with","value":null}]})",
         "s.missing = 0 AND (lower(COALESCE(g.name, '')) = lower(?) AND al.name LIKE ? || '%')",
         {std::string(""), std::string("null")},
         "al.name COLLATE NOCASE, s.disc_number, s.track_number"},
    };
    for (const auto& c : cases) {
        auto rules = deserialize_smart_rules(c.rules);
        ASSERT_TRUE(rules) << c.rules << ": " << rules.error().text();
        const CompiledRules out = compile_smart_rules(*rules, kNow);
        EXPECT_EQ(out.where, c.where) << c.rules;
        EXPECT_EQ(out.values, c.values) << c.rules;
        EXPECT_EQ(out.order_by, c.order) << c.rules;
    }
}

TEST(SmartRules, StrictReadingRefusesAndLenientReadingFallsBack) {
    // Rule sets and rules may also be arrays read by position, such as field, op, value for a
    // rule, so a wrong length is an error. Unknown keys are skipped, even with repeats inside
    // them, whereas a repeated known key is refused.
    struct Case {
        const char* text;
        const char* error_starts;  // nullptr: accepted; "": refused with any text
    } cases[] = {
        {R"({"match":"all","match":"any"})", "duplicate field `match`"},
        {R"({"rules":[{"field":"title","value":1}]})", "missing field `op`"},
        {R"({"rules":[{"field":"title","op":"is","op":"is","value":1}]})", "duplicate field `op`"},
        {R"({"limit":2.5})", "invalid type: floating point `2.5`"},
        {R"({} x)", ""},
        {R"([])", "invalid length 0, expected struct SmartRules with 4 elements"},
        {R"(5)", "invalid type: integer `5`, expected struct SmartRules"},
        {R"({"rules":[["title","is"]]})",
         "invalid length 2, expected struct SmartRule with 3 elements"},
        {R"({})", nullptr},
        {R"({"extra":{"a":1,"a":2},"limit":3})", nullptr},
        {R"(["any",[["title","is","x"]],null,null])", nullptr},
    };
    for (const auto& c : cases) {
        auto r = deserialize_smart_rules(c.text);
        if (c.error_starts == nullptr) {
            EXPECT_TRUE(r) << c.text << ": " << (r ? "" : r.error().text());
            continue;
        }
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().text().rfind(c.error_starts, 0), 0u) << r.error().text();
        EXPECT_NE(r.error().text().find(" at line "), std::string::npos) << r.error().text();
    }
    // The lenient reader reports no error: unreadable text and no text at all both give a set
    // without rules, sort or limit.
    for (std::optional<std::string> t :
         {std::optional<std::string>("not json"), std::optional<std::string>(""),
          std::optional<std::string>()}) {
        const SmartRules d = parse_smart_rules(t);
        EXPECT_EQ(d.match, "all");
        EXPECT_TRUE(d.rules.empty());
        EXPECT_FALSE(d.sort);
        EXPECT_FALSE(d.limit);
    }
}

// Each problem is reported where a reader going through the text stops at it: after a repeated
// key, at the bracket that closes a rule lacking a field, after a value of the wrong type (at
// the opening bracket of an array or object), after a number too large for a double.
TEST(SmartRules, StrictReadingPlacesEachProblemWhereReadingStopped) {
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {R"({"rules":[{"field":"title","value":1}]})", "missing field `op` at line 1 column 37"},
        {"{\n  \"rules\": [\n    {\"field\": \"title\", \"value\": 1}\n  ]\n}",
         "missing field `op` at line 3 column 34"},
        {R"({"match":"all","match":"any"})", "duplicate field `match` at line 1 column 22"},
        {R"({"rules":[{"field":"title","op":"is","op":"is","value":1}]})",
         "duplicate field `op` at line 1 column 41"},
        {R"({"limit":2.5})",
         "invalid type: floating point `2.5`, expected i64 at line 1 column 12"},
        {R"({"sort":5 })", "invalid type: integer `5`, expected a string at line 1 column 9"},
        {R"({"rules":{}})", "invalid type: map, expected a sequence at line 1 column 10"},
        {R"(["any",[["title","is"]],null,null])",
         "invalid length 2, expected struct SmartRule with 3 elements at line 1 column 22"},
        {R"({"limit":1e400})", "number overflow parsing '1e400' at line 1 column 14"},
        {R"({"rules":[{"field":"year","op":"eq","value":-1e400}]})",
         "number overflow parsing '-1e400' at line 1 column 50"},
        {R"({"limit":1,})",
         "syntax error while parsing object key - unexpected '}'; expected string literal at "
         "line 1 column 12"},
    };
    for (const auto& c : cases) {
        auto r = deserialize_smart_rules(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().text(), c.error) << c.text;
    }
}

// Nesting is bounded before anything walks the value: a rule's value 65,000 levels deep is
// refused at the bracket that goes past the bound, and values up to the bound are kept whole.
TEST(SmartRules, NestingIsBoundedWithoutRecursion) {
    const auto rules_with_value = [](size_t depth) {
        return R"({"rules":[{"field":"title","op":"is","value":)" + std::string(depth, '[') +
               std::string(depth, ']') + "}]}";
    };
    // The prefix is the 45 characters before the first bracket of the value, so the n-th bracket
    // stands at column 45 + n.
    const std::string prefix = R"({"rules":[{"field":"title","op":"is","value":)";
    // The record and the rules array hold the value at depth 3.
    auto deep = deserialize_smart_rules(rules_with_value(65'000));
    ASSERT_FALSE(deep);
    // Three levels are open before the value, so its n-th bracket opens level n + 3. The first one
    // past the bound has n = kMaxJsonDepth - 2.
    EXPECT_EQ(deep.error().text(), "recursion limit exceeded at line 1 column " +
                                       std::to_string(prefix.size() + kMaxJsonDepth - 2));
    // This call and the next sit on the two sides of the bound: here the total is kMaxJsonDepth +
    // 1 levels, there exactly kMaxJsonDepth.
    EXPECT_FALSE(deserialize_smart_rules(rules_with_value(kMaxJsonDepth - 2)));
    auto deepest = deserialize_smart_rules(rules_with_value(kMaxJsonDepth - 3));
    ASSERT_TRUE(deepest) << deepest.error().text();
    ASSERT_EQ(deepest->rules.size(), 1u);
    // Nested arrays dump as one opening and one closing bracket per level, so this length shows
    // that no level was cut off.
    EXPECT_EQ(deepest->rules[0].value.dump().size(), 2 * (kMaxJsonDepth - 3));
    // Read leniently, a text too deep gives the default rule set.
    EXPECT_TRUE(parse_smart_rules(rules_with_value(65'000)).rules.empty());
}

TEST(PlaylistSummary, CountsEntriesOrSmartMatches) {
    testing::TempDir dir;
    auto conn = open_library_db((dir / "l.db").string());
    ASSERT_TRUE(conn);
    testing::LibraryBuilder b(*conn);
    std::vector<int64_t> songs;
    // The last of these five is marked missing below, which leaves four songs for a smart playlist
    // to match.
    for (int i = 0; i < 5; ++i) songs.push_back(b.song({.title = "s" + std::to_string(i)}));
    b.song({.title = "gone", .missing = true});
    b.set_missing(songs[4], true);
    const int64_t normal = b.playlist("n");
    // Entries are counted, not distinct songs, so the same song twice gives 2.
    b.entry(normal, songs[0]);
    b.entry(normal, songs[0]);
    b.entry(normal, songs[4]);  // missing: not counted
    const int64_t tape = b.playlist("t", "mixtape", std::nullopt, "{\"label\": \"x\"}");
    b.entry(tape, songs[1], "A");
    b.entry(tape, songs[2], "B");
    // A limit applies when positive: 2 gives 2, 10 is more than the four present songs, and 0 and
    // -3 set no limit. The title S1 finds s1, since the comparison ignores case. The kind is
    // matched exactly, so the rules of a Smart playlist are not run.
    struct Case {
        std::optional<std::string> rules;
        const char* kind;
        int64_t count;
    } cases[] = {
        {std::nullopt, "smart", 4},
        {"not json", "smart", 4},
        {R"({"limit":2})", "smart", 2},
        {R"({"limit":10})", "smart", 4},
        {R"({"limit":0})", "smart", 4},
        {R"({"limit":-3})", "smart", 4},
        {R"({"rules":[{"field":"title","op":"is","value":"S1"}]})", "smart", 1},
        {R"({"limit":1})", "Smart", 0},  // counted by its (no) entries
    };
    for (const auto& c : cases) {
        const int64_t id = b.playlist("p", c.kind, c.rules);
        auto p = load_playlist_summary(*conn, id);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->song_count, c.count) << c.rules.value_or("NULL") << " " << c.kind;
        // The summary hands back the rules as stored, unreadable text included; the fallback
        // affects the count alone.
        EXPECT_EQ(p->rules, c.rules);
    }
    auto n = load_playlist_summary(*conn, normal);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->song_count, 2);
    auto t = load_playlist_summary(*conn, tape);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->song_count, 2);
    // A page counts the songs it lists, which are the ones the summary counts.
    for (const auto& c : cases) {
        const int64_t id = b.playlist("page", c.kind, c.rules);
        auto page = load_playlist_page(*conn, id);
        ASSERT_TRUE(page) << page.error().text();
        EXPECT_EQ(page->playlist.song_count, c.count) << c.rules.value_or("NULL") << " " << c.kind;
        EXPECT_EQ(page->songs.size(), static_cast<size_t>(c.count));
    }
    for (const auto& [id, count] : {std::pair{normal, 2}, std::pair{tape, 2}}) {
        auto page = load_playlist_page(*conn, id);
        ASSERT_TRUE(page) << page.error().text();
        EXPECT_EQ(page->playlist.song_count, count) << id;
        EXPECT_EQ(page->playlist.name, id == normal ? "n" : "t");
    }
    // Comparing the dumped text also fixes the order of the keys. The label is JSON itself but is
    // handed on as a string, so its quotes are escaped and its spacing stays.
    EXPECT_EQ(
        playlist_summary_to_json(*t).dump(),
        "{\"id\":" + std::to_string(tape) +
            R"(,"name":"t","kind":"mixtape","rules":null,"meta":"{\"label\": \"x\"}","songCount":2})");
    // An id without a row is an error, not a summary with a count of 0.
    auto none = load_playlist_summary(*conn, 9999);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "Query returned no rows");
}

}  // namespace
}  // namespace zunavo
