/*
 * Sends playlist commands by name through the dispatcher of a set-up App and checks the JSON or
 * the error text that comes back. Tests fill the library with build, which holds the handle from
 * lock_db while its callback runs, and send their commands after it returns. Stored state is then
 * read back through the playlist and playlists commands, or with sql_rows for columns those
 * answers lack. SetUp clears the library unless a fixture asks to keep its smart playlists.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "core/log.h"
#include "playlist_fixture.h"

namespace zunavo {
namespace {

using testing::LibraryBuilder;
using Ids = std::vector<int64_t>;

struct PlaylistCommands : testing::PlaylistApp {
    // Gives the first playlist with exactly this name. With no match it records a failure and
    // returns 0, so the test runs on with an id of 0.
    int64_t id_named(const std::string& name) {
        for (const auto& p : ok("playlists"))
            if (p.at("name") == name) return p.at("id").get<int64_t>();
        ADD_FAILURE() << "no playlist " << name;
        return 0;
    }
};

// The flag has to be set in the constructor: GoogleTest calls SetUp before the test body, and
// SetUp reads it to decide whether to clear the library.
struct SeededPlaylists : PlaylistCommands {
    SeededPlaylists() { keep_seeds = true; }
};

TEST_F(SeededPlaylists, ListRecentlyAddedAndMostPlayedSongs) {
    const int64_t now = unix_now();
    Ids recent, played;
    build([&](LibraryBuilder& b) {
        // Dates fall by one second per song, so insertion order is also newest first. With 205
        // candidates, the last five fall past the cap of 200.
        for (int i = 0; i < 205; ++i) recent.push_back(b.song({.date_added = now - 86'400 - i}));
        b.song({.date_added = now - 31 * 86'400, .play_count = 0});
        // Being both the newest and the most played, this song would lead both lists if missing
        // songs were not filtered out.
        b.song({.date_added = now - 60, .play_count = 9, .missing = true});
        // Stored in the expected order: 7 plays, then the two songs with 3 plays, where the later
        // last_played wins, then 1 play. The early date_added keeps them out of Recently Added.
        played = {b.song({.date_added = 100, .play_count = 7}),
                  b.song({.date_added = 100, .play_count = 3, .last_played = now}),
                  b.song({.date_added = 100, .play_count = 3, .last_played = now - 10}),
                  b.song({.date_added = 100, .play_count = 1})};
    });

    const Json recently = ok("playlist", {{"id", id_named("Recently Added")}});
    EXPECT_EQ(recently.at("playlist").at("songCount"), 200);
    EXPECT_EQ(song_ids(recently), Ids(recent.begin(), recent.begin() + 200))
        << "newest first, capped at 200, missing and older songs left out";
    // A smart playlist is worked out from its rules, so its page has no stored entries and no
    // sides to give.
    EXPECT_EQ(recently.at("entryIds"), Json::array());
    EXPECT_EQ(recently.at("sides"), Json::array());

    const Json most = ok("playlist", {{"id", id_named("Most Played")}});
    EXPECT_EQ(song_ids(most), played);
    EXPECT_EQ(most.at("playlist").at("songCount"), 4);
}

TEST_F(PlaylistCommands, ListOrdersNormalThenMixtapesThenSmartByName) {
    EXPECT_EQ(ok("playlists"), Json::array());
    // Added in the reverse of the expected order, so listing by id would fail. Sorting by name
    // alone would put 0 first, so the kind has to be compared before the name.
    build([](LibraryBuilder& b) {
        b.playlist("0", "smart");
        b.playlist("a", "mixtape");
        b.playlist("b");
        b.playlist("A");
    });
    std::vector<std::string> names;
    for (const auto& p : ok("playlists")) names.push_back(p.at("name").get<std::string>());
    EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "a", "0"}));
}

TEST_F(PlaylistCommands, CreateTrimsNormalisesAndKeepsRulesText) {
    // The uneven spacing would be lost if the rules were parsed and written out again, so an equal
    // text shows that the string is stored as given.
    const std::string rules = R"({ "sort" : "title",  "extra": [1] })";
    struct Case {
        Json args;
        const char* name;
        const char* kind;
        Json rules;
    } cases[] = {
        {{{"name", "  Road trip \t"}, {"kind", "mixtape"}}, "Road trip", "mixtape", nullptr},
        {{{"name", "   "}, {"kind", "normal"}}, "", "normal", nullptr},
        {{{"name", "s"}, {"kind", "smart"}, {"rules", nullptr}}, "s", "smart", nullptr},
        {{{"name", "n"}, {"kind", "normal"}, {"rules", rules}}, "n", "normal", rules},
    };
    for (const auto& c : cases) {
        // created_at is set inside the command, so readings of the clock before and after it give
        // the bounds.
        const int64_t before = unix_now();
        const Json p = ok("new_playlist", c.args);
        EXPECT_EQ(p.at("name"), c.name);
        EXPECT_EQ(p.at("kind"), c.kind);
        EXPECT_EQ(p.at("rules"), c.rules);
        EXPECT_EQ(p.at("meta"), nullptr);
        EXPECT_EQ(p.at("songCount"), 0);
        const auto created = sql_rows("SELECT created_at AS v FROM playlists WHERE id = ?1",
                                      {p.at("id").get<int64_t>()});
        ASSERT_EQ(created.size(), 1u);
        EXPECT_GE(std::stoll(created[0]), before);
        EXPECT_LE(std::stoll(created[0]), unix_now());
    }
    EXPECT_EQ(ok("playlists").size(), std::size(cases));
}

TEST_F(PlaylistCommands, MalformedRulesAreRefusedWithoutWriting) {
    const int64_t smart =
        ok("new_playlist", {{"name", "s"}, {"kind", "smart"}, {"rules", R"({"limit":3})"}})
            .at("id")
            .get<int64_t>();
    // The third text repeats a key and the fourth has a fractional limit: both parse as JSON yet
    // are refused as rules. Rules are checked for a normal playlist too.
    for (const char* bad : {"", "{", R"({"match":"all","match":"any"})", R"({"limit":2.5})"}) {
        EXPECT_EQ(err("new_playlist", {{"name", "x"}, {"kind", "normal"}, {"rules", bad}})
                      .rfind("Invalid rules: ", 0),
                  0u)
            << bad;
        // The new name is acceptable, so finding the old name afterwards shows that refused rules
        // stop the whole edit.
        EXPECT_EQ(err("edit_playlist", {{"id", smart}, {"name", "renamed"}, {"rules", bad}})
                      .rfind("Invalid rules: ", 0),
                  0u)
            << bad;
    }
    // The braces take columns 1 and 2 and the space column 3, so the stray x is reported at column
    // 4.
    const std::string trailing =
        err("new_playlist", {{"name", "x"}, {"kind", "normal"}, {"rules", "{} x"}});
    EXPECT_EQ(trailing.rfind("Invalid rules: ", 0), 0u) << trailing;
    EXPECT_TRUE(trailing.ends_with(" at line 1 column 4")) << trailing;
    const Json list = ok("playlists");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].at("name"), "s");
    EXPECT_EQ(list[0].at("rules"), R"({"limit":3})");
}

// Texts from the page are checked whole: a number beyond a double and nesting past the bound
// are refused with the reader's description like any malformed text, never as a failure of the
// command, and nothing is written.
TEST_F(PlaylistCommands, OutOfRangeAndDeepTextsAreRefusedAsInvalid) {
    const int64_t tape =
        ok("new_playlist", {{"name", "t"}, {"kind", "mixtape"}}).at("id").get<int64_t>();
    const std::string deep = std::string(65'000, '[') + std::string(65'000, ']');
    const std::string deep_rule = R"({"rules":[{"field":"title","op":"is","value":)" + deep + "}]}";
    // Columns count from 1 and point at the character where reading stopped. In the first text the
    // number fills columns 10 to 14, hence 14. In the label made of brackets the 513th is refused.
    // In the deep rules text 45 characters and three open levels come first, so the same bound is
    // met at 45 + 510 = 555.
    struct Case {
        const char* command;
        std::string text;
        std::string error;
    } cases[] = {
        {"new_playlist", R"({"limit":1e400})",
         "Invalid rules: number overflow parsing '1e400' at line 1 column 14"},
        {"edit_playlist", R"({"rules":[{"field":"year","op":"gt","value":1e400}]})",
         "Invalid rules: number overflow parsing '1e400' at line 1 column 49"},
        {"new_playlist", deep_rule, "Invalid rules: recursion limit exceeded at line 1 column 555"},
        {"playlist_meta", R"({"tape":1e400})",
         "Invalid label: number overflow parsing '1e400' at line 1 column 13"},
        {"playlist_meta", deep, "Invalid label: recursion limit exceeded at line 1 column 513"},
    };
    for (const auto& c : cases) {
        const std::string command = c.command;
        // new_playlist and edit_playlist share one argument object, so the first also gets an id
        // and the second a kind; the extra key does not get in the way.
        Json args = command == "playlist_meta"
                        ? Json{{"playlistId", tape}, {"meta", c.text}}
                        : Json{{"id", tape}, {"name", "x"}, {"kind", "smart"}, {"rules", c.text}};
        EXPECT_EQ(err(command, args), c.error) << c.text.substr(0, 60);
    }
    // The playlist is still named t and still a mixtape, although the refused edits asked for x
    // and smart.
    EXPECT_EQ(ok("playlists"), Json::array({{{"id", tape},
                                             {"name", "t"},
                                             {"kind", "mixtape"},
                                             {"rules", nullptr},
                                             {"meta", nullptr},
                                             {"songCount", 0}}}));
}

// A smart playlist whose rules the database cannot run (a pattern past its length limit) is
// refused before it is stored, an edit to such rules leaves the row as it was, and a row that
// holds such rules anyway is left out of the list instead of failing it.
TEST_F(PlaylistCommands, RulesThatFailToRunAreNeverKept) {
    // SQLite checks the pattern length when LIKE runs on a row, so without a song the rules would
    // not fail.
    build([](LibraryBuilder& b) { b.song({.title = "one"}); });
    // SQLite's default pattern limit is 50,000 bytes. The value alone has 50,001, before the rule
    // adds a percent sign at both ends.
    const std::string too_long = R"({"rules":[{"field":"title","op":"contains","value":")" +
                                 std::string(50'001, 'a') + R"("}]})";
    const std::string refused = "LIKE or GLOB pattern too complex";
    EXPECT_EQ(err("new_playlist", {{"name", "long"}, {"kind", "smart"}, {"rules", too_long}}),
              refused);
    const Json good =
        ok("new_playlist", {{"name", "good"}, {"kind", "smart"}, {"rules", R"({"limit":5})"}});
    EXPECT_EQ(
        err("edit_playlist", {{"id", good.at("id")}, {"name", "renamed"}, {"rules", too_long}}),
        refused);
    EXPECT_EQ(ok("playlists"), Json::array({good})) << "nothing of either call was kept";

    testing::TempDir logs;
    ASSERT_TRUE(log::open_file(logs / "zunavo.log"));
    int64_t stored = 0;
    // Stored through the builder, since both commands refuse these rules.
    build([&](LibraryBuilder& b) { stored = b.playlist("stored", "smart", too_long); });
    EXPECT_EQ(ok("playlists"), Json::array({good}));
    log::close_file();
    std::ifstream in(logs / "zunavo.log");
    const std::string logged((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(logged.find(fmt::format("warning playlists: playlist {} \"stored\" left out: {}",
                                      stored, refused)),
              std::string::npos)
        << logged;
    // Its own page still says why.
    EXPECT_EQ(err("playlist", {{"id", stored}}), refused);
}

TEST_F(PlaylistCommands, EditRenamesAndReplacesOnlyGivenRules) {
    const Json tape = ok("new_playlist", {{"name", "t"}, {"kind", "mixtape"}});
    const int64_t id = tape.at("id").get<int64_t>();
    ok("playlist_meta", {{"playlistId", id}, {"meta", R"({"tape":90})"}});
    ok("edit_playlist", {{"id", id}, {"name", " tape "}, {"rules", R"({"sort":"year"})"}});
    // Null rules mean no change, not removal: the text set by the edit before survives, as does
    // the label.
    const Json kept = ok("edit_playlist", {{"id", id}, {"name", "tape 2"}, {"rules", nullptr}});
    EXPECT_EQ(kept, Json({{"id", id},
                          {"name", "tape 2"},
                          {"kind", "mixtape"},
                          {"rules", R"({"sort":"year"})"},
                          {"meta", R"({"tape":90})"},
                          {"songCount", 0}}));
    // Editing an unknown id fails, whereas remove_playlist accepts one.
    EXPECT_EQ(err("edit_playlist", {{"id", 9999}, {"name", "x"}}), "Query returned no rows");
}

TEST_F(PlaylistCommands, RemoveDeletesThePlaylistAndItsEntries) {
    int64_t song = 0;
    build([&](LibraryBuilder& b) { song = b.song({}); });
    const int64_t id =
        ok("new_playlist", {{"name", "n"}, {"kind", "normal"}}).at("id").get<int64_t>();
    ok("playlist_add", {{"playlistId", id}, {"songIds", {song, song}}});
    EXPECT_EQ(ok("remove_playlist", {{"id", id}}), nullptr);
    // The second removal finds no row and still succeeds, so the command can be repeated.
    EXPECT_EQ(ok("remove_playlist", {{"id", id}}), nullptr);
    EXPECT_EQ(sql_rows("SELECT COUNT(*) AS v FROM playlist_songs"), std::vector<std::string>{"0"});
    EXPECT_EQ(err("playlist", {{"id", id}}), "Query returned no rows");
}

TEST_F(PlaylistCommands, EntriesThroughTheDispatcher) {
    Ids songs;
    build([&](LibraryBuilder& b) {
        // The running totals are 600, 1300, 1700 and 2000, and the expected sides break before the
        // fourth song. The fifth song is missing: adding it is accepted, but the page hides it.
        for (double d : {600.0, 700.0, 400.0, 300.0}) songs.push_back(b.song({.duration = d}));
        songs.push_back(b.song({.missing = true}));
    });
    const int64_t tape =
        ok("new_playlist", {{"name", "t"}, {"kind", "mixtape"}}).at("id").get<int64_t>();
    EXPECT_EQ(ok("playlist_add", {{"playlistId", tape}, {"songIds", songs}}), nullptr);
    Json page = ok("playlist", {{"id", tape}});
    EXPECT_EQ(song_ids(page), Ids(songs.begin(), songs.begin() + 4)) << "the missing one is hidden";
    EXPECT_EQ(page.at("sides"), Json({"A", "A", "A", "B"}));
    EXPECT_EQ(page.at("playlist").at("songCount"), 4);
    // Taken in the first order, so entries[i] stays the entry of songs[i] through the changes
    // below.
    const auto entries = page.at("entryIds").get<Ids>();

    // The entry leaves index 0 and ends up at index 2, so 0, 1, 2, 3 becomes 1, 2, 0, 3.
    ok("playlist_move", {{"playlistId", tape}, {"from", 0}, {"to", 2}});
    page = ok("playlist", {{"id", tape}});
    EXPECT_EQ(song_ids(page), (Ids{songs[1], songs[2], songs[0], songs[3]}));

    // The two lists set both the side and the order, with side A first: 3 on A and 0, 1, 2 on B
    // read as 3, 0, 1, 2.
    ok("mixtape_arrange", {{"playlistId", tape},
                           {"sideA", {entries[3]}},
                           {"sideB", {entries[0], entries[1], entries[2]}}});
    page = ok("playlist", {{"id", tape}});
    EXPECT_EQ(song_ids(page), (Ids{songs[3], songs[0], songs[1], songs[2]}));
    EXPECT_EQ(page.at("sides"), Json({"A", "B", "B", "B"}));

    ok("playlist_remove", {{"playlistId", tape}, {"entryIds", {entries[0]}}});
    page = ok("playlist", {{"id", tape}});
    EXPECT_EQ(page.at("entryIds"), Json({entries[3], entries[1], entries[2]}));

    // The first song is valid and the second breaks the foreign key. The 3 entries counted next
    // show that the add is undone as a whole.
    EXPECT_EQ(err("playlist_add", {{"playlistId", tape}, {"songIds", {songs[0], 123456}}}),
              "FOREIGN KEY constraint failed");
    EXPECT_EQ(ok("playlist", {{"id", tape}}).at("entryIds").size(), 3u);
    // With no songs to insert, the foreign key cannot cause this error: the playlist itself is
    // looked up.
    EXPECT_EQ(err("playlist_add", {{"playlistId", 98765}, {"songIds", Json::array()}}),
              "Query returned no rows");
    // Changes by id to playlists or entries that do not exist are no failure.
    EXPECT_EQ(ok("playlist_remove", {{"playlistId", 98765}, {"entryIds", {1, 2}}}), nullptr);
    EXPECT_EQ(ok("playlist_move", {{"playlistId", 98765}, {"from", 0}, {"to", 1}}), nullptr);
    EXPECT_EQ(ok("playlist_meta", {{"playlistId", 98765}, {"meta", "{}"}}), nullptr);
    EXPECT_EQ(ok("mixtape_arrange", {{"playlistId", 98765}, {"sideA", {1}}, {"sideB", {2}}}),
              nullptr);
    EXPECT_EQ(
        err("playlist_meta", {{"playlistId", tape}, {"meta", ""}}).rfind("Invalid label: ", 0), 0u);
}

TEST_F(PlaylistCommands, ArgumentsAreCheckedBeforeAnyWork) {
    // The kind is matched exactly, so a capital or a trailing space is refused, while names are
    // trimmed. The case whose rules are a lone open brace reports the kind, so arguments are
    // decoded before rules are read. In a list, one wrong element is enough.
    struct Case {
        const char* command;
        Json args;
        const char* error;
    } cases[] = {
        {"playlist", Json::object(),
         "invalid args `id` for command `playlist`: command playlist missing required key id"},
        {"new_playlist",
         {{"name", "x"}},
         "invalid args `kind` for command `new_playlist`: command new_playlist missing required "
         "key kind"},
        {"new_playlist",
         {{"name", "x"}, {"kind", "x"}},
         "invalid args `kind` for command `new_playlist`: unknown variant `x`, expected one of "
         "`normal`, `mixtape`, `smart`"},
        {"new_playlist",
         {{"name", "x"}, {"kind", "Smart"}},
         "invalid args `kind` for command `new_playlist`: unknown variant `Smart`, expected one "
         "of `normal`, `mixtape`, `smart`"},
        {"new_playlist",
         {{"name", "x"}, {"kind", "smart "}},
         "invalid args `kind` for command `new_playlist`: unknown variant `smart `, expected one "
         "of `normal`, `mixtape`, `smart`"},
        {"new_playlist",
         {{"name", "x"}, {"kind", ""}, {"rules", "{"}},
         "invalid args `kind` for command `new_playlist`: unknown variant ``, expected one of "
         "`normal`, `mixtape`, `smart`"},
        {"new_playlist",
         {{"name", "x"}, {"kind", 1}},
         "invalid args `kind` for command `new_playlist`: invalid type: integer `1`, expected a "
         "string"},
        {"edit_playlist",
         {{"id", "1"}, {"name", "x"}},
         "invalid args `id` for command `edit_playlist`: invalid type: string \"1\", expected i64"},
        {"playlist_add",
         {{"playlistId", 1}, {"songIds", {1, "2"}}},
         "invalid args `songIds` for command `playlist_add`: invalid type: string \"2\", expected "
         "i64"},
        {"playlist_move",
         {{"playlistId", 1}, {"from", -1}, {"to", 0}},
         "invalid args `from` for command `playlist_move`: invalid value: integer `-1`, expected "
         "usize"},
        {"playlist_move",
         {{"playlistId", 1}, {"from", 0}, {"to", 1.5}},
         "invalid args `to` for command `playlist_move`: invalid type: floating point `1.5`, "
         "expected usize"},
        {"playlist_move",
         {{"playlistId", 1}, {"from", 0}, {"to", nullptr}},
         "invalid args `to` for command `playlist_move`: invalid type: null, expected usize"},
        {"playlist_move",
         {{"playlistId", 1}, {"from", 0}},
         "invalid args `to` for command `playlist_move`: command playlist_move missing required "
         "key to"},
        {"playlist_meta",
         {{"playlistId", 1}, {"meta", nullptr}},
         "invalid args `meta` for command `playlist_meta`: invalid type: null, expected a string"},
        {"mixtape_arrange",
         {{"playlistId", 1}, {"sideA", Json::array()}},
         "invalid args `sideB` for command `mixtape_arrange`: command mixtape_arrange missing "
         "required key sideB"},
    };
    for (const auto& c : cases) EXPECT_EQ(err(c.command, c.args), c.error) << c.command;
    // This is 2^64 - 1, the largest 64-bit unsigned value, and it passes as an index. The call
    // succeeds because moving within an unknown playlist is no failure.
    EXPECT_EQ(
        ok("playlist_move", {{"playlistId", 1}, {"from", 18446744073709551615ull}, {"to", 0}}),
        nullptr);
}

}  // namespace
}  // namespace zunavo
