#include "catalogue_fixture.h"

#include <algorithm>

namespace zunavo::testing {
namespace {

using Albums = CatalogueTest;
using Artists = CatalogueTest;
using Composers = CatalogueTest;

TEST_F(Albums, SortKeysAndPresence) {
    build([&](LibraryBuilder& b) {
        const int64_t zed = b.artist("Zed");
        const int64_t amy = b.artist("amy");
        const int64_t x =
            b.album({.name = "beta", .artist_id = zed, .display_artist = "Zed", .year = 2001});
        const int64_t y =
            b.album({.name = "Alpha", .artist_id = amy, .display_artist = "amy", .year = 1990});
        const int64_t z = b.album({.name = "gamma", .display_artist = "Zed"});
        const int64_t w = b.album({.name = "Delta", .year = 2020});  // no display artist yet
        const int64_t gone = b.album({.name = "Aaa gone", .year = 2030});
        b.song({.album_id = x, .date_added = 10});
        b.song({.album_id = y, .date_added = 30});
        b.song({.album_id = z, .date_added = 20});
        b.song({.album_id = w, .date_added = 5});
        b.song({.album_id = gone, .missing = true});
    });
    struct Case {
        const char* sort;
        std::vector<std::string> names;
    } cases[] = {
        {"name", {"Alpha", "beta", "Delta", "gamma"}},
        {"Name", {"Alpha", "beta", "Delta", "gamma"}},
        {"whatever", {"Alpha", "beta", "Delta", "gamma"}},
        {"year", {"Delta", "beta", "Alpha", "gamma"}},
        {"artist", {"Delta", "Alpha", "gamma", "beta"}},
        {"recent", {"Alpha", "gamma", "beta", "Delta"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names_of(ok("albums", {{"sort", c.sort}})), c.names) << c.sort;
    const Json list = ok("albums", {{"sort", "name"}});
    EXPECT_EQ(list[2]["artist"], "Unknown Artist");
    EXPECT_EQ(keys_of(list[0]),
              (std::vector<std::string>{"id", "name", "artist", "artistId", "year", "artworkPath",
                                        "songCount", "duration"}));
}

TEST_F(Albums, PageCountsPresentSongsInDiscAndTrackOrder) {
    int64_t al = 0, empty = 0;
    std::vector<int64_t> want;
    build([&](LibraryBuilder& b) {
        al = b.album({.name = "Al"});
        const int64_t d2t1 =
            b.song({.title = "d2t1", .album_id = al, .track = 1, .disc = 2, .duration = 10});
        const int64_t untracked_b =
            b.song({.title = "b untracked", .album_id = al, .disc = 1, .duration = 10});
        const int64_t nodisc_t2 =
            b.song({.title = "nodisc t2", .album_id = al, .track = 2, .duration = 10});
        const int64_t d1t1 =
            b.song({.title = "d1t1", .album_id = al, .track = 1, .disc = 1, .duration = 10.5});
        const int64_t untracked_a =
            b.song({.title = "A untracked", .album_id = al, .duration = 10});
        b.song({.title = "missing", .album_id = al, .track = 3, .duration = 100, .missing = true});
        want = {d1t1, nodisc_t2, untracked_a, untracked_b, d2t1};
        empty = b.album({.name = "Empty"});
        b.song({.album_id = empty, .missing = true});
    });
    const Json page = ok("album", {{"id", al}});
    EXPECT_EQ(keys_of(page), (std::vector<std::string>{"album", "songs"}));
    EXPECT_EQ(page["album"]["songCount"], 5);
    EXPECT_DOUBLE_EQ(page["album"]["duration"].get<double>(), 50.5);
    EXPECT_EQ(ids_of(page["songs"]), want);
    EXPECT_EQ(err("album", {{"id", empty}}), "Album not found");
    EXPECT_EQ(err("album", {{"id", 12345}}), "Album not found");
    EXPECT_EQ(ok("albums", {{"sort", "name"}}).size(), 1u);
}

TEST_F(Artists, LinksThroughCreditsAndAlbumArtists) {
    int64_t owner = 0, guest = 0, ghost = 0, own_album = 0, compilation = 0, guest_song = 0;
    build([&](LibraryBuilder& b) {
        owner = b.artist("Owner");
        guest = b.artist("guest");
        ghost = b.artist("Ghost");
        const int64_t other = b.artist("Various");
        own_album = b.album({.name = "Own", .artist_id = owner, .year = 2000, .artwork = "/a.jpg"});
        compilation =
            b.album({.name = "Comp", .artist_id = other, .year = 2010, .artwork = "/c.jpg"});
        // Owner is only the album artist: no credits at all.
        b.song({.title = "o1", .album_id = own_album, .play_count = 1});
        b.song({.title = "o2", .album_id = own_album, .play_count = 5});
        guest_song = b.song({.title = "g1", .album_id = compilation, .artist_ids = {guest}});
        b.song({.title = "c2", .album_id = compilation, .artist_ids = {other}});
        b.song({.title = "c3", .album_id = compilation, .artist_ids = {other}});
        b.song({.title = "loose", .artist_ids = {guest}});  // no album: counts as a song only
        b.song({.title = "ghost", .missing = true, .artist_ids = {ghost}});
    });
    const Json list = ok("artists");
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"guest", "Owner", "Various"}));
    EXPECT_EQ(list[0]["songCount"], 2);
    EXPECT_EQ(list[0]["albumCount"], 1);
    EXPECT_EQ(list[1]["songCount"], 2);
    EXPECT_EQ(list[1]["artworkPath"], "/a.jpg");

    const Json page = ok("artist", {{"id", guest}});
    EXPECT_EQ(keys_of(page), (std::vector<std::string>{"artist", "albums", "songs"}));
    ASSERT_EQ(page["albums"].size(), 1u);
    EXPECT_EQ(page["albums"][0]["id"], compilation);
    EXPECT_EQ(page["albums"][0]["songCount"], 3);  // the whole compilation
    EXPECT_EQ(names_of(page["songs"], "title"), (std::vector<std::string>{"g1", "loose"}));

    const Json own = ok("artist", {{"id", owner}});
    EXPECT_EQ(names_of(own["songs"], "title"), (std::vector<std::string>{"o2", "o1"}));
    EXPECT_EQ(err("artist", {{"id", ghost}}), "Artist not found");
    EXPECT_EQ(err("artist", {{"id", 999}}), "Artist not found");
    (void)guest_song;
}

TEST_F(Artists, PageListsOwnAlbumsFirstThenNewestYear) {
    int64_t me = 0;
    std::vector<int64_t> want;
    build([&](LibraryBuilder& b) {
        me = b.artist("Me");
        const int64_t them = b.artist("Them");
        const int64_t mine_old = b.album({.name = "Mine old", .artist_id = me, .year = 1990});
        const int64_t mine_new = b.album({.name = "Mine new", .artist_id = me, .year = 2000});
        const int64_t theirs = b.album({.name = "Theirs", .artist_id = them, .year = 2020});
        const int64_t nobody = b.album({.name = "Nobody", .year = 2021});
        b.song({.album_id = mine_old});
        b.song({.album_id = mine_new});
        b.song(
            {.album_id = theirs, .missing = true, .artist_ids = {me}});  // credit on a missing song
        b.song({.album_id = theirs});
        b.song({.album_id = nobody, .artist_ids = {me}});
        want = {mine_new, mine_old, theirs, nobody};
    });
    const Json page = ok("artist", {{"id", me}});
    std::vector<int64_t> got;
    for (const auto& a : page["albums"]) got.push_back(a["id"].get<int64_t>());
    EXPECT_EQ(got, want);
    EXPECT_EQ(page["songs"].size(), 3u);
}

TEST_F(Composers, FallbackSettingDecidesWhichCreditsCount) {
    int64_t tagged = 0, by_album_artist = 0, shared_album = 0;
    build([&](LibraryBuilder& b) {
        tagged = b.composer("Tagged");
        by_album_artist = b.composer("Album Artist");
        shared_album = b.album({.name = "Shared", .year = 1999});
        const int64_t s1 =
            b.song({.title = "s1", .album_id = shared_album, .duration = 100, .play_count = 1});
        const int64_t s2 =
            b.song({.title = "s2", .album_id = shared_album, .duration = 50, .play_count = 9});
        const int64_t s3 = b.song({.title = "s3", .album_id = shared_album, .duration = 70});
        b.credit_composer(s1, tagged, "tag");
        b.credit_composer(s2, tagged, "tag");
        b.credit_composer(s3, by_album_artist, "album_artist");
    });
    EXPECT_EQ(names_of(ok("composers")), (std::vector<std::string>{"Album Artist", "Tagged"}));
    const Json page = ok("composer", {{"id", tagged}});
    EXPECT_EQ(page["artist"]["songCount"], 2);
    ASSERT_EQ(page["albums"].size(), 1u);
    EXPECT_EQ(page["albums"][0]["songCount"], 2);  // this composer's songs only
    EXPECT_DOUBLE_EQ(page["albums"][0]["duration"].get<double>(), 150.0);
    EXPECT_EQ(names_of(page["songs"], "title"), (std::vector<std::string>{"s2", "s1"}));
    EXPECT_TRUE(ok("composer", {{"id", by_album_artist}}).is_object());

    struct Case {
        const char* stored;
        bool fallback_on;
    } cases[] = {{"false", false}, {"FALSE", true}, {"0", true}, {"", true}, {"true", true}};
    for (const auto& c : cases) {
        build([&](LibraryBuilder& b) {
            b.exec(std::string("INSERT OR REPLACE INTO settings (key, value) VALUES "
                               "('composer_fallback', '") +
                   c.stored + "')");
        });
        EXPECT_EQ(ok("composers").size(), c.fallback_on ? 2u : 1u) << c.stored;
        if (c.fallback_on)
            EXPECT_TRUE(ok("composer", {{"id", by_album_artist}}).is_object());
        else
            EXPECT_EQ(err("composer", {{"id", by_album_artist}}), "Music director not found");
    }
}

TEST_F(Composers, EmptyAndMissing) {
    EXPECT_EQ(ok("composers"), Json::array());
    int64_t c = 0;
    build([&](LibraryBuilder& b) {
        c = b.composer("Gone");
        b.credit_composer(b.song({.missing = true}), c, "tag");
    });
    EXPECT_EQ(ok("composers"), Json::array());
    EXPECT_EQ(err("composer", {{"id", c}}), "Music director not found");
}

// The artist list, every artist's page and the library counts against their defining queries
// on a library with credits, album artists, compilations, songs without album and missing songs.
TEST_F(Artists, SummariesAndCountsMatchTheDefiningQueries) {
    build([&](LibraryBuilder& b) { fill_varied_library(b, 150, 3, 2'000'000'000); });
    const std::string links =
        "WITH links AS (SELECT artist_id, song_id FROM song_artists UNION SELECT al.artist_id, "
        "s.id FROM songs s JOIN albums al ON al.id = s.album_id WHERE al.artist_id IS NOT NULL) ";
    const std::string summary =
        links +
        "SELECT json_object('id', ar.id, 'name', ar.name, 'songCount', COUNT(DISTINCT s.id), "
        "'albumCount', COUNT(DISTINCT s.album_id), 'artworkPath', MAX(al.artwork_path)) AS v "
        "FROM artists ar JOIN links l ON l.artist_id = ar.id JOIN songs s ON s.id = l.song_id "
        "AND s.missing = 0 LEFT JOIN albums al ON al.id = s.album_id ";
    std::vector<std::string> want_list, all_ids;
    Json want_stats;
    {
        auto db = f.app.state().lock_db();
        want_list = quoted_rows(*db, summary + "GROUP BY ar.id ORDER BY ar.name COLLATE NOCASE");
        all_ids = quoted_rows(*db, "SELECT id AS v FROM artists UNION SELECT 999");
        const auto one = [&](const std::string& sql) { return *db->query_int(sql); };
        const db::Value total = *db->query_value(
            "SELECT COALESCE(SUM(CASE WHEN missing = 0 THEN duration END), 0) FROM songs");
        const double first = std::holds_alternative<double>(total)
                                 ? std::get<double>(total)
                                 : static_cast<double>(std::get<int64_t>(total));
        want_stats = {
            {"songs", one("SELECT COALESCE(SUM(missing = 0), 0) FROM songs")},
            {"albums", one("SELECT COUNT(DISTINCT album_id) FROM songs WHERE missing = 0")},
            {"artists", one(links + "SELECT COUNT(DISTINCT l.artist_id) FROM links l JOIN songs "
                                    "s ON s.id = l.song_id WHERE s.missing = 0")},
            {"playlists", one("SELECT COUNT(*) FROM playlists")},
            {"missing", one("SELECT COALESCE(SUM(missing), 0) FROM songs")},
            {"duration", first}};
    }
    ASSERT_GT(want_list.size(), 3u);
    std::vector<std::string> got_list;
    for (const auto& a : ok("artists")) got_list.push_back("'" + a.dump() + "'");
    EXPECT_EQ(got_list, want_list);
    EXPECT_EQ(ok("library_stats"), want_stats);

    for (const auto& id_text : all_ids) {
        const int64_t id = std::stoll(id_text);
        std::vector<std::string> want, want_songs;
        {
            auto db = f.app.state().lock_db();
            want = quoted_rows(*db, summary + "WHERE ar.id = ?1 GROUP BY ar.id", {id});
            want_songs = quoted_rows(
                *db,
                "SELECT s.id AS v FROM songs s LEFT JOIN albums al ON al.id = s.album_id WHERE "
                "s.missing = 0 AND (s.id IN (SELECT song_id FROM song_artists WHERE artist_id = "
                "?1) OR al.artist_id = ?1) ORDER BY s.id",
                {id});
        }
        if (want.empty()) {
            EXPECT_EQ(err("artist", {{"id", id}}), "Artist not found") << id;
            continue;
        }
        const Json page = ok("artist", {{"id", id}});
        EXPECT_EQ("'" + page["artist"].dump() + "'", want[0]) << id;
        auto ids = ids_of(page["songs"]);
        std::sort(ids.begin(), ids.end());
        std::vector<std::string> got_songs;
        for (int64_t s : ids) got_songs.push_back(std::to_string(s));
        EXPECT_EQ(got_songs, want_songs) << id;
    }
}

}  // namespace
}  // namespace zunavo::testing
