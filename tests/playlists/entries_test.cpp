/*
 * Exercises adding, moving, removing and arranging playlist entries, and storing a playlist's meta
 * text, on the connection of the PlaylistDb fixture. A test sets up playlists, songs and entries,
 * calls the function and reads the result back through rows(), which gives side letter and
 * position per entry, in the order of entry ids and not in page order. Where page order matters,
 * entry_ids_in_order supplies it. Failure tests also check that no transaction stays open and that
 * the stored rows are unchanged, so a change applies as a whole or not at all.
 */
#include <gtest/gtest.h>

#include "playlist_fixture.h"
#include "playlists/entries.h"
#include "playlists/mixtape.h"

namespace zunavo {
namespace {

using testing::PlaylistDb;
using testing::quoted_rows;
using Rows = std::vector<std::string>;

using EntriesTest = PlaylistDb;

// A tape of 60 has 1800 s a side. The first three songs take 1700 s of side A, and the fourth
// would make it 2000 s, so it goes to side B. Positions run on across the sides, which is why it
// is B3 and not B0.
TEST_F(EntriesTest, MixtapeFillsSideAThenSideBByTapeLength) {
    const int64_t tape = b.playlist("tape", "mixtape", std::nullopt, R"({"tape":60})");
    std::vector<int64_t> songs;
    for (double d : {600.0, 700.0, 400.0, 300.0, 60.0}) songs.push_back(b.song({.duration = d}));
    ASSERT_TRUE(add_playlist_entries(conn, tape, {songs[0], songs[1], songs[2], songs[3]}, {}));
    EXPECT_EQ(rows(tape), (Rows{"A0", "A1", "A2", "B3"}));
    // Side A has 100 s left, but side B already holds music.
    ASSERT_TRUE(add_playlist_entries(conn, tape, {songs[4]}, {}));
    EXPECT_EQ(rows(tape), (Rows{"A0", "A1", "A2", "B3", "B4"}));
}

// The rule holds within a single call too: 1000 s goes on side A, 900 s more would make 1900 s and
// goes to side B, and the last song follows it there although 1100 s would fit on A.
TEST_F(EntriesTest, OneAddMovesToSideBForGoodOnceSideAIsFull) {
    const int64_t tape = b.playlist("tape", "mixtape", std::nullopt, R"({"tape":60})");
    std::vector<int64_t> songs;
    for (double d : {1000.0, 900.0, 100.0}) songs.push_back(b.song({.duration = d}));
    // The third song would fit on side A, but side B already holds the second.
    ASSERT_TRUE(add_playlist_entries(conn, tape, songs, {}));
    EXPECT_EQ(rows(tape), (Rows{"A0", "B1", "B2"}));
}

// The limit is inclusive. Without meta a side holds 1800 s, so 1500 + 300 stays on A and 1500 +
// 301 goes to B.
TEST_F(EntriesTest, SongThatExactlyFillsSideAStaysOnA) {
    const int64_t first = b.song({.duration = 1500});
    struct Case {
        double length;
        const char* side;
    } cases[] = {{300, "A"}, {301, "B"}};
    for (const auto& c : cases) {
        const int64_t tape = b.playlist("tape", "mixtape");
        ASSERT_TRUE(add_playlist_entries(conn, tape, {first}, {}));
        ASSERT_TRUE(add_playlist_entries(conn, tape, {b.song({.duration = c.length})}, {}));
        EXPECT_EQ(rows(tape), (Rows{"A0", std::string(c.side) + "1"})) << c.length;
    }
}

TEST_F(EntriesTest, SideCapacityComesFromTheTapeLength) {
    struct Case {
        std::optional<std::string> meta;
        double seconds;
    } cases[] = {
        {std::nullopt, 1800},
        {R"({"label":"x"})", 1800},
        {R"({"tape":"90"})", 1800},
        {"not json", 1800},
        {"[90]", 1800},
        {R"({"tape":90})", 2700},
        {R"({"tape":120,"label":"y"})", 3600},
        {R"({"tape":45.5})", 1365},
        {R"({"tape":0})", 0},
        {R"({"tape":-10})", -300},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(side_capacity(c.meta), c.seconds) << c.meta.value_or("NULL");

    // A tape of length 0 sends every song of some length to side B, a silent one to side A.
    const int64_t tape = b.playlist("zero", "mixtape", std::nullopt, R"({"tape":0})");
    ASSERT_TRUE(add_playlist_entries(conn, tape, {b.song({.duration = 0}), b.song({})}, {}));
    EXPECT_EQ(rows(tape), (Rows{"A0", "B1"}));
}

// Only an exact "B" selects side B; any other given text, even "b" or "", means side A. The tape
// is consulted just for a mixtape with no side given, where 5000 s exceeds the 1800 s of side A,
// so even the first song lands on B.
TEST_F(EntriesTest, GivenSideOverridesTheTapeAndAppliesToEveryKind) {
    const int64_t long_song = b.song({.duration = 5000});
    struct Case {
        const char* kind;
        std::optional<std::string> side;
        const char* stored;
    } cases[] = {
        {"normal", "B", "B0"}, {"normal", "b", "A0"},           {"normal", std::nullopt, "A0"},
        {"smart", "B", "B0"},  {"mixtape", "B", "B0"},          {"mixtape", "x", "A0"},
        {"mixtape", "", "A0"}, {"mixtape", std::nullopt, "B0"},
    };
    for (const auto& c : cases) {
        const int64_t p = b.playlist("p", c.kind);
        ASSERT_TRUE(add_playlist_entries(conn, p, {long_song}, c.side));
        EXPECT_EQ(rows(p), Rows{c.stored}) << c.kind << " " << c.side.value_or("(none)");
    }
}

// The next position is one above the maximum over both sides: B7 outranks A2, so the two new
// entries get 8 and 9 on side A. An empty playlist starts at 0. The same song may appear in a
// playlist repeatedly.
TEST_F(EntriesTest, NewEntriesFollowTheLargestPositionOfEitherSide) {
    const int64_t s = b.song({});
    const int64_t p = b.playlist("p");
    entry_at(p, s, "B", 7);
    entry_at(p, s, "A", 2);
    ASSERT_TRUE(add_playlist_entries(conn, p, {s, s}, {}));
    EXPECT_EQ(rows(p), (Rows{"B7", "A2", "A8", "A9"}));
    const int64_t empty = b.playlist("e");
    ASSERT_TRUE(add_playlist_entries(conn, empty, {s}, {}));
    EXPECT_EQ(rows(empty), Rows{"A0"});
}

TEST_F(EntriesTest, FailedAddLeavesNoEntryAndNoOpenTransaction) {
    const int64_t s1 = b.song({}), s2 = b.song({});
    const int64_t p = b.playlist("p");
    entry_at(p, s1, "A", 0);
    const int64_t tape = b.playlist("tape", "mixtape");
    for (int64_t target : {p, tape}) {
        // The unknown song id stands between two valid ones, so the insert of s1 has to be undone
        // when the foreign key fails. A mixtape reports the same error, although it needs the
        // song's length to choose a side.
        auto r = add_playlist_entries(conn, target, {s1, 987654, s2}, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "FOREIGN KEY constraint failed");
        EXPECT_FALSE(conn.in_transaction());
    }
    EXPECT_EQ(rows(p), Rows{"A0"});
    EXPECT_EQ(rows(tape), Rows{});

    // An unknown playlist is an error even with no songs to add, whereas an empty list for an
    // existing playlist succeeds and changes nothing.
    for (const std::vector<int64_t>& songs : {std::vector<int64_t>{s1}, std::vector<int64_t>{}}) {
        auto r = add_playlist_entries(conn, 424242, songs, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "Query returned no rows");
        EXPECT_FALSE(conn.in_transaction());
    }
    EXPECT_TRUE(add_playlist_entries(conn, p, {}, {}));
    EXPECT_EQ(rows(p), Rows{"A0"});
}

// Both arguments are indexes into the page order, and the second is where the entry ends up after
// the move: 0 to 2 turns x, y, z, w into y, z, x, w. An index past the end still returns success
// but leaves even the gaps in the positions, while 1 to 1 renumbers them to 0 through 3.
// UINT64_MAX would turn into -1 if it were narrowed to a signed type.
TEST_F(EntriesTest, MoveReordersAndRenumbers) {
    struct Case {
        uint64_t from, to;
        std::vector<int> order;  // indexes into x, y, z, w
    } cases[] = {
        {0, 2, {1, 2, 0, 3}}, {3, 0, {3, 0, 1, 2}}, {1, 1, {0, 1, 2, 3}}, {0, 3, {1, 2, 3, 0}},
        {0, 4, {}},           {4, 0, {}},           {UINT64_MAX, 0, {}},
    };
    for (const auto& c : cases) {
        const int64_t p = b.playlist("p");
        std::vector<int64_t> entries;
        // Positions with gaps; only the order they give counts.
        for (int64_t pos : {10, 20, 30, 40}) entries.push_back(entry_at(p, b.song({}), "A", pos));
        ASSERT_TRUE(move_playlist_entry(conn, p, c.from, c.to));
        auto ids = entry_ids_in_order(conn, p);
        ASSERT_TRUE(ids);
        if (c.order.empty()) {
            EXPECT_EQ(*ids, entries);
            EXPECT_EQ(rows(p), (Rows{"A10", "A20", "A30", "A40"})) << "nothing changes";
            continue;
        }
        std::vector<int64_t> want;
        for (int i : c.order) want.push_back(entries[static_cast<size_t>(i)]);
        EXPECT_EQ(*ids, want) << c.from << "->" << c.to;
        std::vector<std::string> positions;
        // rows() goes by entry id, so the expected position of an entry is its index in the new
        // order: for 0 to 2 that is A2, A0, A1, A3.
        for (int i = 0; i < 4; ++i) {
            const auto at = std::find(want.begin(), want.end(), entries[static_cast<size_t>(i)]);
            positions.push_back("A" + std::to_string(at - want.begin()));
        }
        EXPECT_EQ(rows(p), positions) << c.from << "->" << c.to;
    }
}

// Page order puts present songs first, by side and then position, and missing ones last: x, z, y,
// gone. Moving index 2 to 0 numbers y, x, z, gone as 0 to 3, yet sides sort before positions when
// the page is read again.
TEST_F(EntriesTest, IndexesCountMissingSongsAfterPresentOnes) {
    const int64_t p = b.playlist("p");
    const int64_t gone = entry_at(p, b.song({.missing = true}), "A", 0);
    const int64_t x = entry_at(p, b.song({}), "A", 1);
    const int64_t y = entry_at(p, b.song({}), "B", 0);
    const int64_t z = entry_at(p, b.song({}), "A", 2);
    // The page shows x, z, y; index 2 is y.
    ASSERT_TRUE(move_playlist_entry(conn, p, 2, 0));
    EXPECT_EQ(*entry_ids_in_order(conn, p), (std::vector<int64_t>{x, z, y, gone}));
    // y keeps its side: among side A it was not moved, so x and z lead the page still.
    EXPECT_EQ(rows(p), (Rows{"A3", "A1", "B0", "A2"}));
}

TEST_F(EntriesTest, RemoveDeletesOnlyThisPlaylistsEntriesAndRenumbers) {
    const int64_t p = b.playlist("p"), other = b.playlist("o");
    const int64_t gone = entry_at(p, b.song({.missing = true}), "A", 1);
    const int64_t a = entry_at(p, b.song({}), "A", 0);
    const int64_t c = entry_at(p, b.song({}), "A", 5);
    const int64_t d = entry_at(p, b.song({}), "B", 0);
    const int64_t foreign = entry_at(other, b.song({}), "A", 9);
    // Ids of another playlist's entry or of no entry are passed over without an error. The
    // remaining entries are numbered in page order, so the missing song comes after side B
    // although it is on side A.
    ASSERT_TRUE(remove_playlist_entries(conn, p, {c, foreign, 777777}));
    EXPECT_EQ(*entry_ids_in_order(conn, p), (std::vector<int64_t>{a, d, gone}));
    EXPECT_EQ(rows(p), (Rows{"A2", "A0", "B1"}));  // gone, a, d in id order
    EXPECT_EQ(rows(other), Rows{"A9"});
    (void)foreign;

    // Nothing to delete still renumbers.
    const int64_t q = b.playlist("q");
    entry_at(q, b.song({}), "A", 4);
    entry_at(q, b.song({}), "A", 8);
    ASSERT_TRUE(remove_playlist_entries(conn, q, {}));
    EXPECT_EQ(rows(q), (Rows{"A0", "A1"}));
}

// Removing x renumbers y to 0 and z to 1, and the refused update of z must bring x back and
// restore y. The move of z to the front fails on the same entry.
TEST_F(EntriesTest, FailedRenumberRollsBackTheWholeChange) {
    const int64_t p = b.playlist("p");
    const int64_t x = entry_at(p, b.song({}), "A", 0);
    const int64_t y = entry_at(p, b.song({}), "A", 1);
    const int64_t z = entry_at(p, b.song({}), "A", 2);
    refuse_updates_of(z);
    auto removed = remove_playlist_entries(conn, p, {x});
    ASSERT_FALSE(removed);
    EXPECT_NE(removed.error().text().find("refused"), std::string::npos) << removed.error().text();
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(rows(p), (Rows{"A0", "A1", "A2"})) << "the deleted entry is back";

    auto moved = move_playlist_entry(conn, p, 2, 0);
    ASSERT_FALSE(moved);
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(*entry_ids_in_order(conn, p), (std::vector<int64_t>{x, y, z}));
}

// Positions are counted from 0 in each list separately, so both sides can have a position 0. Ids
// that belong to another playlist are ignored.
TEST_F(EntriesTest, ArrangeNumbersEachSideInListOrder) {
    const int64_t tape = b.playlist("tape", "mixtape"), other = b.playlist("o", "mixtape");
    std::vector<int64_t> e;
    for (int i = 0; i < 5; ++i) e.push_back(entry_at(tape, b.song({}), "A", 10 + i));
    const int64_t foreign = entry_at(other, b.song({}), "B", 3);
    ASSERT_TRUE(arrange_mixtape(conn, tape, {e[2], e[0], e[1], foreign}, {e[3]}));
    // e[4] was listed nowhere: it keeps side and position.
    EXPECT_EQ(rows(tape), (Rows{"A1", "A2", "A0", "B0", "A14"}));
    EXPECT_EQ(rows(other), Rows{"B3"});

    // An id listed twice ends where it was listed last.
    ASSERT_TRUE(arrange_mixtape(conn, tape, {e[0], e[1], e[0]}, {e[2], e[0]}));
    EXPECT_EQ(rows(tape), (Rows{"B1", "A1", "B0", "B0", "A14"}));

    // Unlike a removal, empty lists do not renumber anything.
    ASSERT_TRUE(arrange_mixtape(conn, tape, {}, {}));
    EXPECT_EQ(rows(tape), (Rows{"B1", "A1", "B0", "B0", "A14"}));
}

TEST_F(EntriesTest, FailedArrangeChangesNoEntry) {
    const int64_t tape = b.playlist("tape", "mixtape");
    const int64_t e1 = entry_at(tape, b.song({}), "A", 0);
    const int64_t e2 = entry_at(tape, b.song({}), "A", 1);
    const int64_t e3 = entry_at(tape, b.song({}), "A", 2);
    refuse_updates_of(e3);
    // e3 comes last, so the new places of e2 and e1 are already written when its update is
    // refused, and both must be rolled back.
    auto r = arrange_mixtape(conn, tape, {e2}, {e1, e3});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("refused"), std::string::npos) << r.error().text();
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(rows(tape), (Rows{"A0", "A1", "A2"}));
}

// Any complete JSON value is accepted, not just an object, and the text is kept byte for byte with
// its spacing and trailing newline. Empty, cut-off or trailing text is refused and the former meta
// stays.
TEST_F(EntriesTest, MetaIsStoredAsGivenOnlyWhenItReadsAsJson) {
    const int64_t tape = b.playlist("tape", "mixtape", std::nullopt, "{\"tape\":90}");
    auto meta = [&] {
        return quoted_rows(conn, "SELECT meta AS v FROM playlists WHERE id = ?1", {tape});
    };
    struct Case {
        const char* text;
        bool stored;
    } cases[] = {
        {"", false},        {"{\"tape\":", false},
        {"{} x", false},    {"{\"a\":1}}", false},
        {"null", true},     {"{}", true},
        {" [1, 2] ", true}, {"{ \"tape\" : 120 ,\"label\":\"L\" }\n", true},
        {"\"text\"", true},
    };
    for (const auto& c : cases) {
        const auto before = meta();
        auto r = set_playlist_meta(conn, tape, c.text);
        if (c.stored) {
            ASSERT_TRUE(r) << c.text << ": " << r.error().text();
            auto st = conn.prepare("SELECT meta FROM playlists WHERE id = ?1");
            // Parameters are numbered from 1 but columns from 0, as in SQLite. The dereferenced
            // step() tells whether a row was found.
            ASSERT_TRUE(st && st->bind(1, tape) && *st->step());
            EXPECT_EQ(st->get_text(0), c.text);
        } else {
            ASSERT_FALSE(r) << c.text;
            // rfind with start 0 can match only at the very beginning, so this is a prefix test.
            EXPECT_EQ(r.error().text().rfind("Invalid label: ", 0), 0u) << r.error().text();
            EXPECT_NE(r.error().text().find(" at line 1 column "), std::string::npos)
                << r.error().text();
            EXPECT_EQ(meta(), before) << c.text;
        }
    }
    // The update succeeds without matching a row. The count can be 0 because the last case above
    // replaced the earlier "{}" with "\"text\"".
    EXPECT_TRUE(set_playlist_meta(conn, 555555, "{}"));
    EXPECT_EQ(quoted_rows(conn, "SELECT COUNT(*) AS v FROM playlists WHERE meta = '{}'"),
              std::vector<std::string>{"0"})
        << "an unknown id writes nothing";
}

// Entries go with their song through the delete alone, with no call to the entry functions.
// Nothing renumbers the rest, so the kept entry stays at A1.
TEST_F(EntriesTest, DeletingASongOrPlaylistDropsItsEntries) {
    const int64_t s = b.song({}), keep = b.song({});
    const int64_t p = b.playlist("p"), q = b.playlist("q");
    entry_at(p, s, "A", 0);
    entry_at(q, s, "A", 0);
    entry_at(q, keep, "A", 1);
    b.exec("DELETE FROM songs WHERE id = " + std::to_string(s));
    EXPECT_EQ(rows(p), Rows{});
    EXPECT_EQ(rows(q), Rows{"A1"});
}

}  // namespace
}  // namespace zunavo
