/*
 * Tests the tag clean-up from its rules to its commands. Rules built from a list of words clean
 * single values, and changes read from JSON are grouped into patches by song. The preview tests go
 * through the app's commands over songs inserted straight into its database. Within such a test
 * the stored words and rows carry over from step to step, so the order of the steps matters.
 */
#include <gtest/gtest.h>

#include "core/app_state.h"
#include "support/app_fixture.h"
#include "tags/cleanup.h"

namespace zunavo {
namespace {

using testing::AppFixture;

TEST(CleanupRules, CleanOneValue) {
    const CleanupRules none = build_cleanup_rules({});
    EXPECT_EQ(none.junk.size(), 5u);
    EXPECT_EQ(none.tidy.size(), 7u);
    const CleanupRules words =
        build_cleanup_rules({"", "  demo ", "a.b", "(live)", " \t ", "Ünïcode", "demo"});
    // Five built-in patterns and five from the words: two of the seven are blank, and "demo"
    // counts twice, once trimmed from "  demo ".
    EXPECT_EQ(words.junk.size(), 10u) << "blank words add nothing; a repeated word adds a pattern";

    // Given words match inside longer ones and in either case, so "Demos" leaves "s", while the
    // built-in rules leave "Pagalworldx" alone. Their characters are literal: "a.b" does not take
    // "axb", and "(live)" takes "(LIVE)" but not a bare "live". Separators left side by side by a
    // removal become one, as in "Song - Pagalworld - Remix".
    struct Case {
        const char* value;
        const char* cleaned;
        bool with_words;
    } cases[] = {
        {"Song (www.example.com)", "Song", false},
        {"Song (https://example.org/a/b?c=1)", "Song", false},
        {"Song (http://songs.example.org)", "Song (http://songs. )", false},  // one name label only
        {"Song - 320 kbps", "Song", false},
        {"Song 128kb/s", "Song", false},
        {"Song [HQ] | VBR", "Song", false},
        {"Song - High Quality", "Song", false},
        {"http://example.com", "", false},
        {"Song [ ]", "Song", false},
        {"Song - Pagalworld - Remix", "Song - Remix", false},
        {"Songspk.info :: Title", "Title", false},
        {"Title (", "Title", false},
        {") Title", "Title", false},
        {"—Title•", "Title", false},
        {"Title  -  |  Artist", "Title - Artist", false},
        {"www.site.xx/path Title", "Title", false},
        {"Kanmani Anbodu", "Kanmani Anbodu", false},
        {"  padded  ", "padded", false},
        {"Demos", "s", true},
        {"DEMO song", "song", true},
        {"axb and a.b", "axb and", true},
        {"Song live (LIVE)", "Song live", true},
        {"Ünïcode Ü", "Ü", true},
        {"Tamil பாடல் demo", "Tamil பாடல்", true},
        {"Pagalworldx", "Pagalworldx", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(clean_tag_value(c.with_words ? words : none, c.value), c.cleaned);
    }
}

TEST(CleanupRules, EscapesTheEighteenSpecialCharacters) {
    // In these raw strings a backslash stands for itself, so the result is each of the 18
    // characters behind one backslash, 36 in all.
    EXPECT_EQ(escape_cleanup_word(R"(\.+*?()|[]{}^$#&-~)"),
              R"(\\\.\+\*\?\(\)\|\[\]\{\}\^\$\#\&\-\~)");
    EXPECT_EQ(escape_cleanup_word("a/b'c\"d"), "a/b'c\"d");
}

TEST(CleanupWork, GroupsConsecutiveChangesOfOneSong) {
    const std::vector<Change> changes = {
        {1, "/a.mp3", "title", "x", "T1"}, {1, "/a.mp3", "artist", "x", "A1"},
        {1, "/a.mp3", "title", "x", "T2"}, {2, "/b.mp3", "year", "x", "1999"},
        {1, "/a2.mp3", "genre", "x", ""},
    };
    // Five changes make three items: the first three are one run of song 1, and its last change,
    // for another path, comes after song 2 and starts a new item.
    const auto work = cleanup_work(changes);
    ASSERT_EQ(work.size(), 3u);
    EXPECT_EQ(work[0].song_id, 1);
    EXPECT_EQ(work[0].patch.title, "T2") << "the later change of a field wins";
    EXPECT_EQ(work[0].patch.artist, "A1");
    EXPECT_EQ(work[1].song_id, 2);
    // The year change still opens an item for song 2, but sets no year in its patch.
    EXPECT_FALSE(work[1].patch.year) << "the clean-up never changes numbers";
    EXPECT_FALSE(work[1].patch.touches_cover());
    EXPECT_EQ(work[2].path, "/a2.mp3");
    // An empty new value is a change to empty text; an unset field would not compare equal to "".
    EXPECT_EQ(work[2].patch.genre, "");
}

TEST(CleanupChanges, ReadObjectsAndArrays) {
    // One change in each accepted form: an object, with its keys out of order and an unknown "x"
    // that is passed over, and an array read by position as song, path, field, old and new value.
    const auto ok = changes_from_json(Json::parse(
        R"([{"new":"n","old":"o","field":"title","path":"/p","songId":3,"x":1},[4,"/q","artist","o2","n2"]])"));
    ASSERT_TRUE(ok) << ok.error().text();
    ASSERT_EQ(ok->size(), 2u);
    EXPECT_EQ((*ok)[0].song_id, 3);
    EXPECT_EQ((*ok)[1].new_value, "n2");
    struct Case {
        const char* json;
        const char* error;
    } cases[] = {
        {R"([{"songId":1,"path":"p","field":"title","new":"n"}])", "missing field `old`"},
        {R"([[1,"p","title"]])", "invalid length 3, expected struct Change with 5 elements"},
        {R"([5])", "invalid type: integer `5`, expected struct Change"},
        {R"([{"songId":"1","path":"p","field":"title","old":"o","new":"n"}])",
         "invalid type: string \"1\", expected i64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto r = changes_from_json(Json::parse(c.json));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), c.error);
    }
}

struct PreviewFixture : ::testing::Test {
    AppFixture f;
    void SetUp() override { ASSERT_TRUE(f.setup()); }

    // Inserts a song, with an album row of its own when one is named, and answers its id. The path
    // is part of the album key, so songs sharing an album name get different keys.
    int64_t song(const std::string& path, const std::string& title, const std::string& artist,
                 std::optional<std::string> album = std::nullopt, int missing = 0) {
        auto db = f.app.state().lock_db();
        std::optional<int64_t> album_id;
        if (album) {
            EXPECT_TRUE(db->execute("INSERT INTO albums (name, album_key) VALUES (?1, ?2)",
                                    {*album, *album + path}));
            // Read before the song is inserted, after which the last row id is the song's.
            album_id = db->last_insert_rowid();
        }
        EXPECT_TRUE(
            db->execute("INSERT INTO songs (path, title, artist, album_id, date_added, missing) "
                        "VALUES (?1, ?2, ?3, ?4, 0, ?5)",
                        {path, title, artist, album_id ? db::Value(*album_id) : db::Value(nullptr),
                         int64_t{missing}}));
        return db->last_insert_rowid();
    }
};

TEST_F(PreviewFixture, ProposesChangesByPathThenField) {
    const int64_t b = song("/m/b.mp3", "Song (www.example.com)", "Singer - 320 kbps", "Album [HQ]");
    const int64_t a = song("/m/a.mp3", "Clean", "  Padded  ");
    const int64_t gone = song("/m/c.mp3", "Lost (www.example.com)", "x", std::nullopt, 1);
    const int64_t d = song("/m/d.mp3", "http://example.com", "Demos");

    // The three proposals are all from b. Song a differs only by surrounding blanks, c.mp3 is
    // marked missing, and d's title would clean to nothing, while its "Demos" stays until a word
    // is stored.
    Json all = f.ok("cleanup_preview");
    ASSERT_TRUE(all.is_array());
    ASSERT_EQ(all.size(), 3u) << all.dump();
    EXPECT_EQ(all[0].dump(), Json({{"songId", b},
                                   {"path", "/m/b.mp3"},
                                   {"field", "title"},
                                   {"old", "Song (www.example.com)"},
                                   {"new", "Song"}})
                                 .dump());
    EXPECT_EQ(all[1]["field"], "artist");
    EXPECT_EQ(all[1]["new"], "Singer");
    EXPECT_EQ(all[2]["field"], "album");
    EXPECT_EQ(all[2]["new"], "Album");

    ASSERT_TRUE(f.ok("set_cleanup_patterns", {{"patterns", {"", "  demo "}}})["cleanupPatterns"] ==
                Json({"", "  demo "}));
    // Song d is named twice but answers once, and the missing song stays out even when asked for.
    const Json with_word = f.ok("cleanup_preview", {{"songIds", {d, a, d, gone}}});
    ASSERT_EQ(with_word.size(), 1u) << with_word.dump();
    EXPECT_EQ(with_word[0]["songId"], d);
    EXPECT_EQ(with_word[0]["new"], "s");

    EXPECT_EQ(f.ok("cleanup_preview", {{"songIds", Json::array()}}), Json::array());
    // Null means the whole library, an empty list no song: b's three changes and d's artist make
    // four.
    EXPECT_EQ(f.ok("cleanup_preview", {{"songIds", nullptr}}).size(), 4u);
    EXPECT_EQ(f.err("cleanup_preview", {{"songIds", {1.5}}}),
              "invalid args `songIds` for command `cleanup_preview`: invalid type: floating point "
              "`1.5`, expected i64");
    EXPECT_EQ(f.err("set_cleanup_patterns", {{"patterns", {1}}}),
              "invalid args `patterns` for command `set_cleanup_patterns`: invalid type: integer "
              "`1`, expected a "
              "string");
}

TEST_F(PreviewFixture, UnreadableStoredWordsReadAsNone) {
    for (const char* stored : {"not json", "[\"a\", 1]"}) {
        {
            // The inner scope gives the database back before song() locks it again.
            auto db = f.app.state().lock_db();
            ASSERT_TRUE(
                db->execute("INSERT INTO settings (key, value) VALUES ('cleanup_patterns', ?1) "
                            "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                            {std::string(stored)}));
        }
        song(std::string("/m/") + stored + ".mp3", "Demos", "x");
        EXPECT_EQ(f.ok("cleanup_preview"), Json::array());
    }
}

}  // namespace
}  // namespace zunavo
