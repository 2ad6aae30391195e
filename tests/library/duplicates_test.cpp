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

}  // namespace
}  // namespace zunavo::testing
