/*
 * Checks folder browsing: the path and name helpers directly, and the "folder" and "folder_songs"
 * commands through their JSON answers. Each command test first stores the list of music folders
 * and writes song rows, then asks for pages with ok or err, so the expected values follow from
 * those rows. Song files are never created. Only the test about folders gone from disk makes real
 * directories, because there the answer depends on the disk as well as on the library.
 */
#include "catalogue_fixture.h"

#include "library/folders.h"

#include <filesystem>
#include <map>

namespace zunavo::testing {
namespace {

struct Folders : CatalogueTest {
    // Writes the list as JSON text straight into the settings row. The replace lets a test call
    // this again to change the folders midway.
    void music_folders(const std::vector<std::string>& list) {
        build([&](LibraryBuilder& b) {
            b.exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('library_folders', '" +
                   Json(list).dump() + "')");
        });
    }
    // The path stays Json rather than a string because the "Folders" crumb of the top page has a
    // null path.
    static std::vector<std::pair<std::string, Json>> crumbs(const Json& page) {
        std::vector<std::pair<std::string, Json>> out;
        for (const auto& c : page["crumbs"])
            out.emplace_back(c["name"].get<std::string>(), c["path"]);
        return out;
    }
};

// Trailing slashes are dropped from the name, and the prefix ends in exactly one slash, so
// "/music//" gives "music" and "/music/". The root stays "/" for both. A path ending in ".." is
// not resolved: its name is the whole path.
TEST(FolderNames, DisplayNameAndPrefix) {
    struct Case {
        const char* path;
        const char* name;
        const char* prefix;
    } cases[] = {
        {"/music", "music", "/music/"},   {"/music/", "music", "/music/"},
        {"/music//", "music", "/music/"}, {"/", "/", "/"},
        {"/a/..", "/a/..", "/a/../"},     {"rel/x y", "x y", "rel/x y/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(folder_display_name(c.path), c.name) << c.path;
        EXPECT_EQ(folder_prefix(c.path), c.prefix) << c.path;
    }
}

// With a single music folder there is no list to choose from, so a request without a path opens
// that folder itself and the crumbs start at it.
TEST_F(Folders, OneMusicFolderIsTheStartPage) {
    music_folders({"/music"});
    int64_t a = 0, b1 = 0, c = 0, d = 0;
    build([&](LibraryBuilder& b) {
        const int64_t cover_album = b.album({.name = "X", .artwork = "/art/x.jpg"});
        a = b.song({.path = "/music/a.mp3", .duration = 1});
        b1 = b.song({.path = "/music/Rock/b.mp3", .duration = 2});
        c = b.song({.path = "/music/Rock/Live/c.mp3", .album_id = cover_album, .duration = 4});
        d = b.song({.path = "/music/jazz/d.mp3", .duration = 8});
        // A missing song must not count: its length of 100 would show up at once in the totals.
        b.song({.path = "/music/jazz/gone.mp3", .duration = 100, .missing = true});
        // This path and the next share the letters "/music" but not the prefix "/music/", so
        // neither belongs to the folder.
        b.song({.path = "/music2/e.mp3"});
        b.song({.path = "/musicbox.mp3"});
    });
    // A null path must give the same page as no path at all.
    for (const Json& page : {ok("folder"), ok("folder", {{"path", nullptr}})}) {
        EXPECT_EQ(keys_of(page), (std::vector<std::string>{"path", "name", "crumbs", "folders",
                                                           "songs", "totalSongs"}));
        EXPECT_EQ(page["path"], "/music");
        EXPECT_EQ(page["name"], "music");
        EXPECT_EQ(crumbs(page), (std::vector<std::pair<std::string, Json>>{{"music", "/music"}}));
        // Case is ignored in this order; by bytes "Rock" would come before "jazz".
        EXPECT_EQ(names_of(page["folders"]), (std::vector<std::string>{"jazz", "Rock"}));
        const Json& rock = page["folders"][1];
        EXPECT_EQ(keys_of(rock), (std::vector<std::string>{"path", "name", "songCount", "duration",
                                                           "artworkPath", "isLibraryFolder"}));
        EXPECT_EQ(rock["path"], "/music/Rock");
        // A tile covers its whole subtree: b.mp3 and Live/c.mp3 make 2 songs and 2 + 4 = 6
        // seconds.
        EXPECT_EQ(rock["songCount"], 2);
        EXPECT_DOUBLE_EQ(rock["duration"].get<double>(), 6);
        EXPECT_EQ(rock["artworkPath"], "/art/x.jpg");  // the first song with a cover
        EXPECT_EQ(rock["isLibraryFolder"], false);
        // Only songs directly in the folder are listed, while totalSongs also counts those in
        // subfolders.
        EXPECT_EQ(ids_of(page["songs"]), std::vector<int64_t>{a});
        EXPECT_EQ(page["totalSongs"], 4);
    }
    // Path order, byte for byte: "Rock/Live/c" < "Rock/b" < "a.mp3" < "jazz/d".
    EXPECT_EQ(ok("folder_songs", {{"path", "/music"}}), Json({c, b1, a, d}));
    EXPECT_EQ(ok("folder_songs", {{"path", "/music/"}}), Json({c, b1, a, d}));
    const Json trailing = ok("folder", {{"path", "/music/"}});
    // The path comes back as it was asked for, slash included.
    EXPECT_EQ(trailing["path"], "/music/");
    EXPECT_EQ(trailing["totalSongs"], 4);
}

TEST_F(Folders, TopPageAndCrumbsWithTwoMusicFolders) {
    music_folders({"/music", "/audio"});
    build([&](LibraryBuilder& b) {
        const int64_t al = b.album({.name = "A", .artwork = "/art/a.jpg"});
        b.song({.path = "/music/direct.mp3", .artwork = "/art/direct.jpg"});
        b.song({.path = "/music/b/x.mp3"});
        b.song({.path = "/music/A/y.mp3", .album_id = al});
        b.song({.path = "/audio/z.mp3"});
        b.song({.path = "/music/Rock/1980/deep.mp3"});
    });
    const Json top = ok("folder");
    EXPECT_TRUE(top["path"].is_null());
    EXPECT_EQ(top["name"], "Folders");
    EXPECT_EQ(crumbs(top), (std::vector<std::pair<std::string, Json>>{{"Folders", nullptr}}));
    // Music folders keep the order of the setting; sorted, "/audio" would be first.
    EXPECT_EQ(names_of(top["folders"], "path"), (std::vector<std::string>{"/music", "/audio"}));
    EXPECT_EQ(top["folders"][0]["isLibraryFolder"], true);
    // The four are direct, b/x, A/y and Rock/1980/deep; z.mp3 in the other folder makes the total
    // 5.
    EXPECT_EQ(top["folders"][0]["songCount"], 4);
    // Direct songs give no cover; the first sorted subfolder with one does.
    EXPECT_EQ(top["folders"][0]["artworkPath"], "/art/a.jpg");
    EXPECT_TRUE(top["folders"][1]["artworkPath"].is_null());
    EXPECT_EQ(top["songs"], Json::array());
    EXPECT_EQ(top["totalSongs"], 5);

    const Json deep = ok("folder", {{"path", "/music/Rock/1980"}});
    EXPECT_EQ(crumbs(deep),
              (std::vector<std::pair<std::string, Json>>{{"Folders", nullptr},
                                                         {"music", "/music"},
                                                         {"Rock", "/music/Rock"},
                                                         {"1980", "/music/Rock/1980"}}));
    EXPECT_EQ(deep["totalSongs"], 1);
    EXPECT_EQ(deep["folders"], Json::array());
}

// A folder page with no song of the library is "Folder not found" only when the folder is not on
// disk either; one that is there (not scanned yet, or holding no music) is an empty page, and one
// whose songs the library still has is shown whatever the disk says.
TEST_F(Folders, AFolderGoneFromDiskIsNotFound) {
    namespace fs = std::filesystem;
    const fs::path music = f.dir.path() / "music";
    fs::create_directories(music / "Empty");
    fs::create_directories(music / "Kept");
    // The second folder makes a request without a path show the top page instead of opening the
    // first folder.
    music_folders({music.string(), "/elsewhere"});
    build([&](LibraryBuilder& b) {
        b.song({.path = (music / "Kept" / "k.mp3").string()});
        b.song({.path = (music / "Unscanned" / "u.mp3").string()});  // deleted, not rescanned yet
        b.song({.path = (music / "Deleted" / "d.mp3").string(), .missing = true});
    });
    struct Case {
        fs::path path;
        int songs;  // -1: not found
    } cases[] = {
        {music / "Empty", 0},    {music / "Kept", 1},   {music / "Unscanned", 1},
        {music / "Deleted", -1}, {music / "Never", -1}, {music / "Kept" / "Sub", -1},
    };
    for (const auto& c : cases) {
        const Json args = {{"path", c.path.string()}};
        if (c.songs < 0)
            EXPECT_EQ(err("folder", args), "Folder not found") << c.path;
        else
            EXPECT_EQ(ok("folder", args)["totalSongs"], c.songs) << c.path;
    }

    // A library folder itself deleted and its songs found missing by the scan: its own page says
    // so; the top page still lists it.
    fs::remove_all(music);
    // Both steps are needed for "not found": with rows still present, the page would be shown even
    // without the directory.
    build([&](LibraryBuilder& b) { b.exec("UPDATE songs SET missing = 1"); });
    EXPECT_EQ(err("folder", {{"path", music.string()}}), "Folder not found");
    EXPECT_EQ(names_of(ok("folder")["folders"], "path"),
              (std::vector<std::string>{music.string(), "/elsewhere"}));
}

// Membership is by whole path parts and exact case, so "/music2" and "/Music" are outside, as is
// the parent "/". An empty string is refused too, unlike null, which asks for the start page.
TEST_F(Folders, PathsOutsideTheLibraryAreRefused) {
    music_folders({"/music"});
    for (const char* p : {"/music2", "/Music", "", "/", "/other/music"}) {
        EXPECT_EQ(err("folder", {{"path", p}}), "That folder isn't in your library") << p;
        EXPECT_EQ(err("folder_songs", {{"path", p}}), "That folder isn't in your library") << p;
    }
    music_folders({});
    EXPECT_EQ(ok("folder")["folders"], Json::array());
    EXPECT_EQ(err("folder", {{"path", "/music"}}), "That folder isn't in your library");
}

// The comparison is a strict "less than": names differing only in case are less in neither
// direction, so a stable sort leaves them in their given order. A name that is the start of
// another comes first.
TEST(FolderNames, CaseInsensitiveStableOrder) {
    EXPECT_TRUE(compare_names_ci("abc", "ABD"));
    EXPECT_TRUE(compare_names_ci("Ab", "abc"));
    EXPECT_FALSE(compare_names_ci("ABC", "abc"));
    EXPECT_FALSE(compare_names_ci("abc", "ABC"));
}

// Tiles of a folder with many subfolders against the defining query's rows grouped by hand:
// counts, lengths and the first cover in path order (own cover, else the album's), with
// missing songs left out.
TEST_F(Folders, ManyTilesMatchTheDefiningQuery) {
    music_folders({"/music"});
    build([&](LibraryBuilder& b) {
        for (int i = 0; i < 45; ++i) {
            const std::string dir = "/music/" + std::string(i % 3 ? "d" : "D") + std::to_string(i);
            // Even folders get an album cover. Odd ones have none, and only those with i % 4 == 1
            // get a cover on their second song. So folder 2 shows "/art/a2", folder 1 "/own/1" and
            // folder 3 null.
            const int64_t album = b.album(
                {.name = "A" + std::to_string(i),
                 .artwork = i % 2 ? std::nullopt
                                  : std::optional<std::string>("/art/a" + std::to_string(i))});
            // The lengths used here are exact in binary, so the sums can be compared for equality:
            // folder 1 gives 10.5 + 20.25 + 1 = 31.75.
            b.song({.path = dir + "/1.mp3", .album_id = album, .duration = 10.5});
            b.song({.path = dir + "/2.mp3",
                    .duration = 20.25,
                    .artwork = i % 4 == 1 ? std::optional<std::string>("/own/" + std::to_string(i))
                                          : std::nullopt});
            b.song({.path = dir + "/sub/3.mp3", .duration = 1, .missing = i % 5 == 0});
        }
        b.song({.path = "/music/top.mp3"});
    });
    std::map<std::string, Json> want;
    {
        auto db = f.app.state().lock_db();
        auto st = db->prepare(
            "SELECT s.id, s.path, s.duration, COALESCE(s.artwork_path, al.artwork_path)\n"
            "         FROM songs s LEFT JOIN albums al ON al.id = s.album_id\n"
            "         WHERE s.missing = 0 AND substr(s.path, 1, ?2) = ?1 ORDER BY s.path");
        ASSERT_TRUE(st);
        ASSERT_TRUE(st->bind_all({std::string("/music/"), int64_t{7}}));
        while (*st->step()) {
            const std::string rest = st->get_text(1).substr(7);
            // No further slash means a song directly in "/music", which belongs to no tile.
            if (rest.find('/') == std::string::npos) continue;
            const std::string name = rest.substr(0, rest.find('/'));
            Json& e = want[name];
            if (e.is_null())
                e = {{"path", "/music/" + name}, {"name", name},
                     {"songCount", 0},           {"duration", 0.0},
                     {"artworkPath", nullptr},   {"isLibraryFolder", false}};
            e["songCount"] = e["songCount"].get<int64_t>() + 1;
            e["duration"] = e["duration"].get<double>() + st->get_double(2);
            // Rows come in path order, so the first cover found is kept and later ones are
            // ignored.
            if (e["artworkPath"].is_null() && !st->is_null(3)) e["artworkPath"] = st->get_text(3);
        }
    }
    const Json page = ok("folder");
    // The loop below only visits tiles the page has, so equal sizes are needed to notice an absent
    // one.
    ASSERT_EQ(page["folders"].size(), want.size());
    for (const auto& tile : page["folders"])
        EXPECT_EQ(tile, want[tile["name"].get<std::string>()]) << tile.dump();
    // Two songs of each folder are present, the third in 36 of 45 (i % 5 == 0 drops 9), plus
    // top.mp3: 127.
    EXPECT_EQ(page["totalSongs"], 45 * 2 + 36 + 1);
}

}  // namespace
}  // namespace zunavo::testing
