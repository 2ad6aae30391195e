/*
 * Checks the song lists: sort orders, paging, the matching list of ids, genre names and the
 * library's totals. OrderFixture holds four present songs whose order under each sort can be
 * written out by hand. A larger varied library then compares pages with a direct SQL query built
 * on song_order_clause, and the last test pins the text of that clause. Missing songs are added
 * along the way and must stay out of the lists and out of the totals for present songs.
 */
#include "catalogue_fixture.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "library/song_lists.h"

namespace zunavo::testing {
namespace {

using SongLists = CatalogueTest;

TEST_F(SongLists, EmptyLibrary) {
    EXPECT_EQ(ok("list_songs", {{"sort", "title"}, {"desc", false}, {"offset", 0}, {"limit", 50}}),
              Json::array());
    EXPECT_EQ(ok("list_song_ids", {{"sort", "title"}, {"desc", false}}), Json::array());
    EXPECT_EQ(ok("songs_count"), 0);
    EXPECT_EQ(ok("genre_names"), Json::array());
    // The dumped text shows that the duration of an empty library is the real number 0.0 and not
    // null.
    const Json stats = ok("library_stats");
    EXPECT_EQ(stats.dump(),
              R"({"songs":0,"albums":0,"artists":0,"playlists":0,"missing":0,"duration":0.0})");
}

// Songs that differ on every sort key, so every order is fully determined.
struct OrderFixture : SongLists {
    // Maps each title to its id. The missing song is not entered, so its id has no title here.
    std::map<std::string, int64_t> id;
    // The base SetUp has to run first, because build works on the catalogue that it prepares.
    void SetUp() override {
        SongLists::SetUp();
        build([&](LibraryBuilder& b) {
            const int64_t beta = b.album({.name = "beta"});
            const int64_t alpha = b.album({.name = "Alpha"});
            auto add = [&](const char* t, const char* artist, std::optional<int64_t> album,
                           std::optional<int64_t> year, std::optional<int64_t> disc,
                           std::optional<int64_t> track, double dur, int64_t added, int64_t plays,
                           std::optional<int64_t> last) {
                id[t] = b.song({.title = t,
                                .artist = artist,
                                .album_id = album,
                                .year = year,
                                .track = track,
                                .disc = disc,
                                .duration = dur,
                                .date_added = added,
                                .play_count = plays,
                                .last_played = last});
            };
            // The values are chosen so that each tie is broken by a later key. Titles in mixed
            // case would sort A, D, b, c by bytes, but A, b, c, D without regard to case. "Amy"
            // and "amy" count as equal, so their albums decide. Songs c and A share the date and
            // the play count, which leaves the id and the last play.
            add("c", "zed", beta, 2001, 1, 2, 300, 50, 3, 100);
            add("A", "Amy", alpha, 1999, std::nullopt, 1, 200, 50, 3, 200);
            add("b", "amy", beta, 2001, 1, 1, 100, 40, 0, std::nullopt);
            // With no album, year, disc or track, this song shows where NULL goes: first when
            // ascending and last when descending.
            add("D", "bob", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 400, 60, 5, 50);
            b.song({.title = "gone", .missing = true});
        });
    }
    std::vector<std::string> titles(const Json& songs) { return names_of(songs, "title"); }
    // An id without a known title adds nothing, so an unexpected song makes the result shorter
    // than the wanted list, or leaves it equal only if the id is surplus.
    std::vector<std::string> titles_of_ids(const Json& ids) {
        std::vector<std::string> out;
        for (const auto& i : ids)
            for (const auto& [t, v] : id)
                if (v == i.get<int64_t>()) out.push_back(t);
        return out;
    }
};

TEST_F(OrderFixture, EverySortPageByPageMatchesTheIdList) {
    // Sort names are matched with their case: "Title", "Year" and the empty name all fall back to
    // the title order. For artist, album and year the direction turns only the first key. In
    // artist descending, A still comes before b, because the tie between Amy and amy is settled by
    // album name in ascending order.
    struct Case {
        const char* sort;
        bool desc;
        std::vector<std::string> want;
    } cases[] = {
        {"title", false, {"A", "b", "c", "D"}},
        {"title", true, {"D", "c", "b", "A"}},
        {"Title", false, {"A", "b", "c", "D"}},
        {"", true, {"D", "c", "b", "A"}},
        {"Year", false, {"A", "b", "c", "D"}},
        // Artist case-insensitively, then album name (NULL first), then disc and track.
        {"artist", false, {"A", "b", "D", "c"}},
        {"artist", true, {"c", "D", "A", "b"}},
        // No album first; within an album disc then track.
        {"album", false, {"D", "A", "b", "c"}},
        {"album", true, {"b", "c", "A", "D"}},
        {"year", false, {"D", "A", "b", "c"}},
        {"year", true, {"b", "c", "A", "D"}},
        {"duration", false, {"b", "A", "c", "D"}},
        // Same second: the id breaks the tie in the chosen direction.
        {"date_added", true, {"D", "A", "c", "b"}},
        {"date_added", false, {"b", "c", "A", "D"}},
        // Equal plays: most recently played first; never played last.
        {"play_count", true, {"D", "A", "c", "b"}},
        {"play_count", false, {"b", "c", "A", "D"}},
    };
    for (const auto& c : cases) {
        // Two songs a page at offsets 0, 2 and 4. The third page starts behind the four present
        // songs and must add nothing.
        Json pages = Json::array();
        for (int64_t offset = 0; offset < 6; offset += 2)
            for (const auto& s :
                 ok("list_songs",
                    {{"sort", c.sort}, {"desc", c.desc}, {"offset", offset}, {"limit", 2}}))
                pages.push_back(s);
        EXPECT_EQ(titles(pages), c.want) << c.sort << " " << c.desc;
        // The id list is not paged, so both commands must agree on the order for a position in one
        // to be valid in the other.
        EXPECT_EQ(titles_of_ids(ok("list_song_ids", {{"sort", c.sort}, {"desc", c.desc}})), c.want)
            << c.sort << " " << c.desc;
    }
}

TEST_F(OrderFixture, LimitsAndOffsets) {
    auto page = [&](int64_t offset, int64_t limit) {
        return titles(
            ok("list_songs",
               {{"sort", "title"}, {"desc", false}, {"offset", offset}, {"limit", limit}}));
    };
    // Offset 4 is just past the last of the four songs. A limit of -1 means no limit, and a
    // negative offset acts like 0.
    EXPECT_TRUE(page(4, 10).empty());
    EXPECT_TRUE(page(0, 0).empty());
    EXPECT_EQ(page(1, -1), (std::vector<std::string>{"b", "c", "D"}));
    EXPECT_EQ(page(-5, 2), (std::vector<std::string>{"A", "b"}));
    EXPECT_EQ(ok("songs_count"), 4);
}

TEST_F(SongLists, StatsAndGenres) {
    build([&](LibraryBuilder& b) {
        const int64_t only_album_artist = b.artist("Album Artist");
        const int64_t credited = b.artist("Credited");
        const int64_t ghost = b.artist("Ghost");
        const int64_t al = b.album({.name = "Al", .artist_id = only_album_artist});
        // This album and the artist Ghost have only a missing song, so neither may appear in the
        // totals.
        const int64_t gone_album = b.album({.name = "Gone", .artist_id = ghost});
        const int64_t rock = b.genre("Rock");
        const int64_t jazz = b.genre("Jazz");
        const int64_t lost = b.genre("Lost");
        b.song({.album_id = al, .genre_id = jazz, .duration = 10.5, .artist_ids = {credited}});
        b.song({.album_id = al, .genre_id = rock, .duration = 20});
        b.song({.genre_id = rock, .duration = 30});
        b.song({.album_id = gone_album,
                .genre_id = lost,
                .duration = 99,
                .missing = true,
                .artist_ids = {ghost}});
        b.playlist("n");
        b.playlist("m", "mixtape");
        b.playlist("s", "smart");
    });
    // The duration is 10.5 + 20 + 30; the 99 of the missing song is left out. The two artists are
    // the one credited and the one known only from the album. Playlists count whatever their kind.
    EXPECT_EQ(ok("library_stats").dump(),
              R"({"songs":3,"albums":1,"artists":2,"playlists":3,"missing":1,"duration":60.5})");
    // Names come with the most used genre first: Rock has two present songs and Jazz one. Lost has
    // only a missing song.
    EXPECT_EQ(ok("genre_names"), Json::array({"Rock", "Jazz"}));
    // The kept names follow the catalogue: the lost genre's song is back, and Jazz gains two.
    build([&](LibraryBuilder& b) {
        // Makes the missing song present, which gives Lost one song. The durations 20 and 30 pick
        // the two Rock songs, so Jazz grows to three and Rock is left with none and must vanish
        // from the names.
        b.exec("UPDATE songs SET missing = 0 WHERE missing = 1");
        b.exec(
            "UPDATE songs SET genre_id = (SELECT id FROM genres WHERE name = 'Jazz') WHERE "
            "duration IN (20, 30)");
    });
    EXPECT_EQ(ok("genre_names"), Json::array({"Jazz", "Lost"}));
}

// Pages of every order on a library full of ties and absent values against the list's defining
// query, compared by their sort keys (songs equal on every key may come in either order), and
// every present song exactly once over all pages.
TEST_F(SongLists, PagesMatchTheDefiningQueryOnTiesAndAbsentValues) {
    std::vector<int64_t> all;
    build([&](LibraryBuilder& b) { all = fill_varied_library(b, 160, 7, 2'000'000'000); });
    // The key holds the values that decide a song's place. quote() turns NULL into the text NULL,
    // since joining with a real NULL would wipe out the whole key. lower() makes names equal that
    // the order treats as equal. The date_added key includes the id, so its order leaves no ties.
    struct Case {
        const char* sort;
        const char* key;  // the ORDER BY keys with NOCASE folding spelt out
    } cases[] = {
        {"title", "lower(s.title)"},
        {"artist",
         "quote(lower(s.artist)) || quote(lower(al.name)) || quote(s.disc_number) || "
         "quote(s.track_number)"},
        {"album", "quote(lower(al.name)) || quote(s.disc_number) || quote(s.track_number)"},
        {"year",
         "quote(s.year) || quote(lower(al.name)) || quote(s.disc_number) || "
         "quote(s.track_number)"},
        {"duration", "s.duration"},
        {"date_added", "s.date_added || ' ' || s.id"},
        {"play_count", "s.play_count || quote(s.last_played)"},
    };
    int64_t present = 0;
    {
        // The block releases the lock before the list commands run.
        auto db = f.app.state().lock_db();
        present = *db->query_int("SELECT COUNT(*) FROM songs WHERE missing = 0");
    }
    // Guards the paging below: with more than 100 songs even the limit of 40 needs at least three
    // pages, and present - 3 is a true offset near the end.
    ASSERT_GT(present, 100);
    for (const auto& c : cases)
        for (bool desc : {false, true})
            for (int64_t limit : {int64_t{7}, int64_t{40}}) {
                const std::string from = fmt::format(
                    "SELECT {} AS v FROM songs s LEFT JOIN albums al ON al.id = "
                    "s.album_id ",
                    c.key);
                std::vector<int64_t> seen;
                // Compares the keys of one page with the same slice of the direct query and
                // returns the ids for the check over all pages. The page is fetched before the
                // lock is taken. The wanted slice uses song_order_clause itself, so this tests the
                // paging against the clause; the clause has its own test below.
                auto check_page = [&](int64_t offset, int64_t lim) {
                    const Json page =
                        ok("list_songs",
                           {{"sort", c.sort}, {"desc", desc}, {"offset", offset}, {"limit", lim}});
                    auto db = f.app.state().lock_db();
                    const auto want =
                        quoted_rows(*db,
                                    from + "WHERE s.missing = 0 ORDER BY " +
                                        song_order_clause(c.sort, desc) + " LIMIT ?1 OFFSET ?2",
                                    {lim, offset});
                    std::vector<std::string> got;
                    for (int64_t id : ids_of(page)) {
                        const auto key = quoted_rows(*db, from + "WHERE s.id = ?1", {id});
                        got.insert(got.end(), key.begin(), key.end());
                    }
                    EXPECT_EQ(got, want) << c.sort << (desc ? " desc" : " asc") << " offset "
                                         << offset << " limit " << lim;
                    return ids_of(page);
                };
                // Running up to present + limit adds one page that starts at or after the end.
                // With 101 songs and a limit of 40 the offsets are 0, 40, 80 and 120, and the last
                // page is empty.
                for (int64_t offset = 0; offset < present + limit; offset += limit) {
                    const auto ids = check_page(offset, limit);
                    seen.insert(seen.end(), ids.begin(), ids.end());
                }
                // Sorting brings equal ids together for adjacent_find. The right total without a
                // repeated id means that no song was skipped at a page border, which comparing
                // keys alone could miss among ties.
                std::sort(seen.begin(), seen.end());
                EXPECT_EQ(static_cast<int64_t>(seen.size()), present) << c.sort;
                EXPECT_TRUE(std::adjacent_find(seen.begin(), seen.end()) == seen.end())
                    << c.sort << ": a song on two pages";
                // These offsets need not be multiples of the page size: near the start, in the
                // middle, close to the end and below zero.
                for (int64_t offset : {int64_t{1}, int64_t{29}, present - 3, int64_t{-4}})
                    check_page(offset, limit);
                // Reads everything from the twelfth song on, with no limit.
                check_page(11, -1);
            }
}

TEST(SongOrderClause, DirectionWordsAndFallback) {
    // For dates and plays the second key follows the direction of the first, while the album order
    // keeps disc and track ascending in both directions. The unknown sort name is answered with
    // the title order and does not appear in the clause.
    EXPECT_EQ(song_order_clause("date_added", true), "s.date_added DESC, s.id DESC");
    EXPECT_EQ(song_order_clause("play_count", false), "s.play_count ASC, s.last_played ASC");
    EXPECT_EQ(song_order_clause("album", true),
              "al.name COLLATE NOCASE DESC, s.disc_number, s.track_number");
    EXPECT_EQ(song_order_clause("s.id; DROP TABLE songs", false), "s.title COLLATE NOCASE ASC");
}

}  // namespace
}  // namespace zunavo::testing
