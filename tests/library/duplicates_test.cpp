#include "catalogue_fixture.h"

namespace zunavo::testing {
namespace {

using Duplicates = CatalogueTest;

TEST_F(Duplicates, GroupsByTitleArtistAndRoundedLength) {
    EXPECT_EQ(ok("find_duplicates"), Json::array());
    build([&](LibraryBuilder& b) {
        b.song({.path = "/m/1", .title = "Intro", .artist = "Nova", .duration = 200.4});
        b.song({.path = "/m/2", .title = "intro", .artist = "NOVA", .duration = 199.6});
        // 200.6 rounds to 201, like 200.5: a group of its own.
        b.song({.path = "/m/3", .title = "Intro", .artist = "Nova", .duration = 200.6});
        b.song({.path = "/m/4", .title = " Intro ", .artist = "Nova", .duration = 200.5});
        // A copy whose only twin is missing is no duplicate.
        b.song({.path = "/m/5", .title = "Solo", .artist = "X", .duration = 100});
        b.song({.path = "/m/6", .title = "Solo", .artist = "X", .duration = 100, .missing = true});
        // Three copies on different albums and paths.
        const int64_t a1 = b.album({.name = "One"});
        const int64_t a2 = b.album({.name = "Two"});
        b.song({.path = "/m/b", .title = "Zulu", .artist = "Y", .album_id = a1, .duration = 60});
        b.song({.path = "/m/a", .title = "Zulu", .artist = "Y", .album_id = a2, .duration = 60});
        b.song({.path = "/m/c", .title = "Zulu", .artist = "Y", .duration = 59.9});
    });
    std::vector<std::vector<std::string>> got;
    for (const auto& g : ok("find_duplicates")) got.push_back(names_of(g, "path"));
    EXPECT_EQ(got, (std::vector<std::vector<std::string>>{
                       {"/m/2", "/m/1"}, {"/m/4", "/m/3"}, {"/m/c", "/m/a", "/m/b"}}));
}

TEST_F(Duplicates, TabTrimmedInMemoryJoinsAdjacentPairs) {
    build([&](LibraryBuilder& b) {
        b.song({.path = "/m/1", .title = "Intro", .artist = "A"});
        b.song({.path = "/m/2", .title = "Intro", .artist = "A"});
        b.song({.path = "/m/3", .title = "Intro\t", .artist = "A"});
        b.song({.path = "/m/4", .title = "Intro\t", .artist = "A"});
        // Non-ASCII titles group like any other.
        b.song({.path = "/m/5", .title = "\u039f\u0394\u039f\u03a3", .artist = "A"});
        b.song({.path = "/m/6", .title = "\u039f\u0394\u039f\u03a3", .artist = "A"});
    });
    const Json groups = ok("find_duplicates");
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].size(), 4u);
    EXPECT_EQ(groups[1].size(), 2u);
}

// The songs of the answer, group after group, against the defining query's candidates in its
// order, on a library with titles and artists equal but for case and spaces, lengths either
// side of a half second and missing songs; again after a rating (the answer's songs carry it)
// and after changes to titles, lengths and presence.
TEST_F(Duplicates, CandidatesMatchTheDefiningQueryAlsoAfterAChange) {
    std::vector<int64_t> songs;
    build([&](LibraryBuilder& b) {
        songs = fill_varied_library(b, 160, 9, 2'000'000'000);
        b.song({.path = "/m/x1", .title = " alpha", .artist = "amy ", .duration = 90.5});
        b.song({.path = "/m/x2", .title = "ALPHA\t", .artist = "Amy", .duration = 90.5});
        b.song({.path = "/m/x0", .title = "ALPHA\t", .artist = "Amy", .duration = 90.5});
        // Only ASCII letters are lowered and only spaces trimmed for the selection.
        b.song({.path = "/m/y1", .title = "\u00c4lpha", .artist = "Amy", .duration = 30});
        b.song({.path = "/m/y2", .title = "\u00e4lpha", .artist = "Amy", .duration = 30});
        b.song({.path = "/m/y3", .title = "   ", .artist = " ", .duration = 30});
        b.song({.path = "/m/y4", .title = "", .artist = "", .duration = 30.4});
        b.song({.path = "/m/y5", .title = "beta  gamma", .artist = "Amy", .duration = 30});
        b.song({.path = "/m/y6", .title = "Beta gamma", .artist = "Amy", .duration = 30});
    });
    auto check = [&](const std::string& when) -> Json {
        std::vector<std::string> want;
        {
            auto db = f.app.state().lock_db();
            want = quoted_rows(
                *db,
                "SELECT s.id AS v FROM songs s WHERE s.missing = 0 AND (lower(trim(s.title)), "
                "lower(trim(s.artist)), CAST(round(s.duration) AS INTEGER)) IN (SELECT "
                "lower(trim(title)), lower(trim(artist)), CAST(round(duration) AS INTEGER) "
                "FROM songs WHERE missing = 0 GROUP BY 1, 2, 3 HAVING COUNT(*) > 1) ORDER BY "
                "lower(trim(s.title)), lower(trim(s.artist)), s.duration, s.path");
        }
        EXPECT_GT(want.size(), 20u) << when;
        const Json groups = ok("find_duplicates");
        std::vector<std::string> got;
        for (const auto& g : groups) {
            EXPECT_GE(g.size(), 2u) << when;
            for (const auto& song : g) got.push_back(std::to_string(song.at("id").get<int64_t>()));
        }
        EXPECT_EQ(got, want) << when;
        return groups;
    };
    const Json first = check("at first");
    ASSERT_FALSE(first.empty());
    const int64_t rated = first[0][0].at("id").get<int64_t>();
    const int64_t stars = (first[0][0].at("rating").get<int64_t>() + 1) % 6;
    (void)ok("rate_song", {{"songId", rated}, {"stars", stars}});
    EXPECT_EQ(check("after a rating")[0][0].at("rating"), stars);
    build([&](LibraryBuilder& b) {
        b.set_missing(songs[0], true);
        b.set_missing(songs[1], false);
        b.exec("UPDATE songs SET title = 'Gamma ' WHERE id = " + std::to_string(songs[2]));
        b.exec("UPDATE songs SET duration = duration + 0.5 WHERE id = " + std::to_string(songs[3]));
        b.exec("UPDATE songs SET title = 'unique' WHERE id = " + std::to_string(rated));
    });
    check("after a change");
}

}  // namespace
}  // namespace zunavo::testing
