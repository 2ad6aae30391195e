/*
 * Asks the album, artist and composer commands for lists and pages and compares the answers with
 * hand-written values or with plain SQL run on the same database. A test fills the library through
 * build, asks through ok or err, and in some cases builds again to see that the answers follow the
 * change. Direct SQL takes the connection through lock_db in a block of its own, so it is given
 * back before the next command runs. The last test commits from a second connection while a page
 * is being read, to show that the page's parts agree.
 */
#include "catalogue_fixture.h"

#include <algorithm>
#include <cctype>
#include <map>

#include <sqlite3.h>

#include "core/schema.h"
#include "library/albums.h"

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
        // Its one song is missing, so the album must not be listed. Its name and year would put it
        // first in the name and year orders, where a leak shows at once.
        const int64_t gone = b.album({.name = "Aaa gone", .year = 2030});
        b.song({.album_id = x, .date_added = 10});
        b.song({.album_id = y, .date_added = 30});
        b.song({.album_id = z, .date_added = 20});
        b.song({.album_id = w, .date_added = 5});
        b.song({.album_id = gone, .missing = true});
    });
    // An unknown sort falls back to the name order. By year the newest comes first and the album
    // without a year last. By artist, Delta leads because it has no display artist, and of Zed's
    // two albums the one without a year precedes 2001. "recent" goes by the newest song: 30, 20,
    // 10, 5.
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
    // Index 2 is Delta in name order. The placeholder appears in the answer, yet the artist order
    // above does not sort Delta under "U".
    EXPECT_EQ(list[2]["artist"], "Unknown Artist");
    // Compared as a list, so the order of the keys counts as well as their presence.
    EXPECT_EQ(keys_of(list[0]),
              (std::vector<std::string>{"id", "name", "artist", "artistId", "year", "artworkPath",
                                        "songCount", "duration"}));
}

// Every order of the album list against the defining query, on a library with names and
// artists equal but for case, albums without year, display artist or present song; again after
// a change to an album and a song's presence, which the kept lists follow.
TEST_F(Albums, ListsMatchTheDefiningQueryAlsoAfterAChange) {
    // Kept outside build because the later change needs the id of a song.
    std::vector<int64_t> songs;
    build([&](LibraryBuilder& b) { songs = fill_varied_library(b, 150, 13, 2'000'000'000); });
    auto check = [&](const std::string& when) {
        // "Year" goes to album_order and to the command alike, so both must treat the capital
        // letter in the same way.
        for (const char* sort : {"name", "artist", "year", "recent", "Year"}) {
            std::vector<std::string> want;
            {
                auto db = f.app.state().lock_db();
                // The ORDER BY comes from album_order itself, so this proves that the command
                // agrees with that order, not that the order is right; the hand-written lists in
                // SortKeysAndPresence do the latter.
                want = quoted_rows(
                    *db,
                    "SELECT json_object('id', al.id, 'name', al.name, 'artist', "
                    "COALESCE(al.display_artist, 'Unknown Artist'), 'artistId', al.artist_id, "
                    "'year', al.year, 'artworkPath', al.artwork_path, 'songCount', "
                    "COUNT(s.id), 'duration', COALESCE(SUM(s.duration), 0)) AS v FROM albums "
                    "al JOIN songs s ON s.album_id = al.id AND s.missing = 0 GROUP BY al.id "
                    "ORDER BY " +
                        std::string(album_order(sort)));
            }
            // Guards against a match that proves nothing because both lists are nearly empty.
            ASSERT_GT(want.size(), 3u) << when;
            std::vector<std::string> got;
            // The dump is put in single quotes because the SQL rows arrive as quoted text.
            // Comparing text also checks the key order and how numbers are written.
            for (const auto& a : ok("albums", {{"sort", sort}}))
                got.push_back("'" + a.dump() + "'");
            // Made a std::string because comparing two char pointers would compare addresses, not
            // text.
            if (std::string(sort) != "recent") {
                EXPECT_EQ(got, want) << when << " " << sort;
                continue;
            }
            // Albums whose newest songs were added in the same second come in any order: the
            // same records, newest first.
            std::map<int64_t, int64_t> newest;
            {
                auto db = f.app.state().lock_db();
                for (const auto& row :
                     quoted_rows(*db,
                                 "SELECT album_id || ' ' || "
                                 "MAX(date_added) AS v FROM songs WHERE "
                                 "missing = 0 AND album_id IS NOT NULL GROUP BY album_id")) {
                    // A row looks like '12 345' with its quotes. Once they are removed, stoll
                    // stops at the space and gives album 12, and the text after the space gives
                    // the time 345.
                    const std::string text = row.substr(1, row.size() - 2);
                    newest[std::stoll(text)] = std::stoll(text.substr(text.find(' ') + 1));
                }
            }
            std::vector<int64_t> keys;
            for (const auto& g : got)
                keys.push_back(
                    newest[Json::parse(g.substr(1, g.size() - 2)).at("id").get<int64_t>()]);
            // Read from the back the keys must ascend, which means newest first from the front;
            // equal neighbours are allowed.
            EXPECT_TRUE(std::is_sorted(keys.rbegin(), keys.rend())) << when;
            // The order has been checked by now, so sorting both lists leaves just the question
            // whether they hold the same records.
            std::sort(got.begin(), got.end());
            std::sort(want.begin(), want.end());
            EXPECT_EQ(got, want) << when << " " << sort;
        }
    };
    check("at first");
    // Touches what a kept list could hold on to: an album's name and year, the presence of a song,
    // and a new album with its first song. Stale data would show in at least one of the orders
    // checked next.
    build([&](LibraryBuilder& b) {
        b.exec(
            "UPDATE albums SET year = 1980, name = 'aaa' WHERE id = (SELECT MIN(id) FROM "
            "albums)");
        b.set_missing(songs[0], true);
        const int64_t added = b.album({.name = "Added", .display_artist = "amy"});
        b.song({.title = "late", .album_id = added, .date_added = 999'999'999});
    });
    check("after a change");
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
        // Its 100 seconds would lift the album's duration from 50.5 to 150.5 if missing songs were
        // counted.
        b.song({.title = "missing", .album_id = al, .track = 3, .duration = 100, .missing = true});
        // A song without a disc is placed as if on disc 1, so "nodisc t2" follows "d1t1". Songs
        // without a track come after the numbered ones of their disc, by title: "A untracked"
        // precedes "b untracked" although it was added later.
        want = {d1t1, nodisc_t2, untracked_a, untracked_b, d2t1};
        empty = b.album({.name = "Empty"});
        b.song({.album_id = empty, .missing = true});
    });
    const Json page = ok("album", {{"id", al}});
    EXPECT_EQ(keys_of(page), (std::vector<std::string>{"album", "songs"}));
    EXPECT_EQ(page["album"]["songCount"], 5);
    // Four songs of 10 seconds and one of 10.5.
    EXPECT_DOUBLE_EQ(page["album"]["duration"].get<double>(), 50.5);
    EXPECT_EQ(ids_of(page["songs"]), want);
    // An album whose songs are all missing gets the same answer as an id that does not exist.
    EXPECT_EQ(err("album", {{"id", empty}}), "Album not found");
    EXPECT_EQ(err("album", {{"id", 12345}}), "Album not found");
    EXPECT_EQ(ok("albums", {{"sort", "name"}}).size(), 1u);
}

// An artist is linked to a song by a credit or by being the artist of its album. Owner has just
// the second kind of link, guest just the first, and Ghost is credited on nothing but a missing
// song.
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
    // "guest" comes before "Owner" because case is ignored; in byte order capitals would come
    // first. Ghost has no present song and is left out.
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"guest", "Owner", "Various"}));
    // g1 and "loose" make two songs, but "loose" has no album, so the album count stays at 1.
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
    // More plays come first: o2 has 5, o1 has 1.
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
        // Own albums come first, newest year leading. "Theirs" precedes "Nobody" although it is a
        // year older, because an album of another artist ranks before one with no artist at all;
        // an SQL comparison with NULL gives NULL, which sorts last in descending order.
        want = {mine_new, mine_old, theirs, nobody};
    });
    const Json page = ok("artist", {{"id", me}});
    std::vector<int64_t> got;
    for (const auto& a : page["albums"]) got.push_back(a["id"].get<int64_t>());
    EXPECT_EQ(got, want);
    // The songs on the two own albums and the credited one on "Nobody". "Theirs" is still listed
    // as an album, though its one credit for this artist is on a missing song, which does not
    // count here.
    EXPECT_EQ(page["songs"].size(), 3u);
}

// A composer credit records its source, "tag" or "album_artist". With no setting stored both kinds
// count, so both composers are listed at first.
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
    // Unlike an artist's page, which counts the whole album, this one counts s1 and s2 but not s3,
    // so the duration is 100 + 50 = 150.
    EXPECT_EQ(page["albums"][0]["songCount"], 2);  // this composer's songs only
    EXPECT_DOUBLE_EQ(page["albums"][0]["duration"].get<double>(), 150.0);
    EXPECT_EQ(names_of(page["songs"], "title"), (std::vector<std::string>{"s2", "s1"}));
    EXPECT_TRUE(ok("composer", {{"id", by_album_artist}}).is_object());

    // Just the exact lower-case text "false" turns the fallback off. "FALSE", "0" and an empty
    // value leave it on, like "true".
    struct Case {
        const char* stored;
        bool fallback_on;
    } cases[] = {{"false", false}, {"FALSE", true}, {"0", true}, {"", true}, {"true", true}};
    for (const auto& c : cases) {
        // The setting's row is replaced on each pass, so a case does not depend on the one before
        // it. The tagged composer is counted either way, hence 1 or 2 below.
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
    // An empty library must give an empty array, not null or an error.
    EXPECT_EQ(ok("composers"), Json::array());
    int64_t c = 0;
    build([&](LibraryBuilder& b) {
        c = b.composer("Gone");
        // The inner call adds the missing song and its id goes straight into the credit, so the
        // composer exists with a credit but no present song.
        b.credit_composer(b.song({.missing = true}), c, "tag");
    });
    EXPECT_EQ(ok("composers"), Json::array());
    EXPECT_EQ(err("composer", {{"id", c}}), "Music director not found");
}

// The artist list, every artist's page and the library counts against their defining queries
// on a library with credits, album artists, compilations, songs without album and missing songs.
TEST_F(Artists, SummariesAndCountsMatchTheDefiningQueries) {
    build([&](LibraryBuilder& b) { fill_varied_library(b, 150, 3, 2'000'000'000); });
    // UNION drops duplicate pairs, so an album artist who is also credited on the song is linked
    // to it once.
    const std::string links =
        "WITH links AS (SELECT artist_id, song_id FROM song_artists UNION SELECT al.artist_id, "
        "s.id FROM songs s JOIN albums al ON al.id = s.album_id WHERE al.artist_id IS NOT NULL) ";
    // Left open after the joins so that the list and the single page can each add their own
    // ending. The inner join on present songs drops artists without any; the LEFT JOIN keeps songs
    // that have no album.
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
        // The extra 999 makes the loop below ask for that id even if no artist has it.
        all_ids = quoted_rows(*db, "SELECT id AS v FROM artists UNION SELECT 999");
        const auto one = [&](const std::string& sql) { return *db->query_int(sql); };
        const db::Value total = *db->query_value(
            "SELECT COALESCE(SUM(CASE WHEN missing = 0 THEN duration END), 0) FROM songs");
        // SQLite's SUM gives an integer when all its inputs are integers and a floating-point
        // number otherwise, and the COALESCE default is an integer, so both types have to be read.
        const double first = std::holds_alternative<double>(total)
                                 ? std::get<double>(total)
                                 : static_cast<double>(std::get<int64_t>(total));
        // A comparison in SQL yields 0 or 1, so SUM(missing = 0) counts the present songs. SUM
        // over no rows is NULL, hence the COALESCE. COUNT(DISTINCT album_id) skips NULL, so songs
        // without an album add nothing.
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
        // No row means that the artist has no present song or does not exist; the command answers
        // both in the same way.
        if (want.empty()) {
            EXPECT_EQ(err("artist", {{"id", id}}), "Artist not found") << id;
            continue;
        }
        const Json page = ok("artist", {{"id", id}});
        EXPECT_EQ("'" + page["artist"].dump() + "'", want[0]) << id;
        // The page has an order of its own, while the query sorts by id. Sorting the ids here
        // compares just which songs are present.
        auto ids = ids_of(page["songs"]);
        std::sort(ids.begin(), ids.end());
        std::vector<std::string> got_songs;
        for (int64_t s : ids) got_songs.push_back(std::to_string(s));
        EXPECT_EQ(got_songs, want_songs) << id;
    }
}

// Records of a list ordered by name without regard to ASCII case, as SQL text (quote() of a
// json_object) next to the answer's records: the same records, each run of names equal without
// regard to case in any order (the order SQL leaves open), and the answer's names in order.
void expect_same_by_name(const Json& got, const std::vector<std::string>& want,
                         const std::string& what) {
    // The cast is needed because tolower is undefined for negative values, which a plain char
    // holding a UTF-8 byte may have.
    auto fold = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    std::vector<std::pair<std::string, std::string>> got_keyed, want_keyed;
    for (const auto& r : got)
        got_keyed.emplace_back(fold(r.at("name").get<std::string>()), "'" + r.dump() + "'");
    // The quotes around the SQL text are cut off so that the name can be parsed, but the stored
    // record keeps them to match the other side.
    for (const auto& w : want)
        want_keyed.emplace_back(
            fold(Json::parse(w.substr(1, w.size() - 2)).at("name").get<std::string>()), w);
    // Compares the folded names alone, so records whose names differ just in case may stand in
    // either order.
    EXPECT_TRUE(std::is_sorted(got_keyed.begin(), got_keyed.end(),
                               [](const auto& a, const auto& b) { return a.first < b.first; }))
        << what;
    // Sorting by name and then by record text puts equal names in the same order on both sides, so
    // a missing, extra or changed record still makes the lists differ.
    std::sort(got_keyed.begin(), got_keyed.end());
    std::sort(want_keyed.begin(), want_keyed.end());
    EXPECT_EQ(got_keyed, want_keyed) << what;
}

// The composer list against its defining query, under both settings, on a library with
// credits of both sources, songs without album, missing songs and names equal but for case;
// again after changes that move credits in and out of the counts.
TEST_F(Composers, ListMatchesTheDefiningQueryAlsoAfterAChange) {
    std::vector<int64_t> songs;
    build([&](LibraryBuilder& b) {
        songs = fill_varied_library(b, 150, 5, 2'000'000'000);
        // Inserted directly so that two composers whose names differ just in case exist side by
        // side, each with a name_key by which id_of can find it.
        b.exec(
            "INSERT INTO composers (name, name_key) VALUES ('MOZART', 'mozart-upper'), "
            "('mozart', 'mozart-lower')");
    });
    auto id_of = [&](const char* key) {
        return *f.app.state().lock_db()->query_int("SELECT id FROM composers WHERE name_key = ?1",
                                                   {std::string(key)});
    };
    const int64_t upper = id_of("mozart-upper");
    const int64_t lower = id_of("mozart-lower");
    build([&](LibraryBuilder& b) {
        // The trailing space makes this a different name even without regard to case. Sharing
        // songs[2] with the lower-case twin checks that one song counts for each of its composers.
        const int64_t twin = b.composer("Mozart ");
        b.credit_composer(songs[0], upper, "tag");
        b.credit_composer(songs[1], lower, "album_artist");
        b.credit_composer(songs[2], lower, "tag");
        b.credit_composer(songs[2], twin, "tag");
        // Has no credit at all, so the joins must keep it out of the list.
        b.composer("Uncredited");
    });
    auto check = [&](const std::string& when) {
        // Both settings are checked one after the other on the same data, so an answer kept from
        // one setting would fail under the other.
        for (const bool fallback : {true, false}) {
            build([&](LibraryBuilder& b) {
                b.exec(std::string("INSERT OR REPLACE INTO settings (key, value) VALUES "
                                   "('composer_fallback', '") +
                       (fallback ? "true" : "false") + "')");
            });
            std::vector<std::string> want;
            {
                auto db = f.app.state().lock_db();
                // With the fallback off, the extra join condition admits "tag" credits alone, so a
                // composer with no other kind of credit on present songs disappears from the list.
                want = quoted_rows(
                    *db, std::string("SELECT json_object('id', c.id, 'name', c.name, "
                                     "'songCount', COUNT(DISTINCT s.id), 'albumCount', "
                                     "COUNT(DISTINCT s.album_id), 'artworkPath', "
                                     "MAX(al.artwork_path)) AS v FROM composers c JOIN "
                                     "song_composers sc ON sc.composer_id = c.id") +
                             (fallback ? "" : " AND sc.source = 'tag'") +
                             " JOIN songs s ON s.id = sc.song_id AND s.missing = 0 LEFT JOIN "
                             "albums al ON al.id = s.album_id GROUP BY c.id ORDER BY c.name "
                             "COLLATE NOCASE");
            }
            ASSERT_GE(want.size(), 3u) << when;
            expect_same_by_name(ok("composers"), want,
                                when + (fallback ? ", every credit" : ", tag credits"));
        }
    };
    check("at first");
    build([&](LibraryBuilder& b) {
        b.set_missing(songs[0], true);  // the upper-case twin's only song
        // Turns the credits on this song into fallback credits, so the lower-case twin and "Mozart
        // " can no longer count it when the fallback is off.
        b.exec("UPDATE song_composers SET source = 'album_artist' WHERE song_id = " +
               std::to_string(songs[2]));
        // artworkPath is the highest path among a composer's albums, so a composer's record can
        // change although no credit or song did.
        b.exec(
            "UPDATE albums SET artwork_path = '/art/zz' WHERE id IN (SELECT album_id FROM "
            "songs WHERE id = " +
            std::to_string(songs[1]) + ")");
    });
    check("after a change");
}

// Another connection (a scan's) commits a new song of the album, artist and composer at the
// start of every statement the program's connection runs while armed: a page whose reads were
// not one moment would count songs in its head that its list lacks, or the other way round.
class CommitsBetweenReads {
  public:
    // The builder is told that the library is not empty, since it adds to the rows the test has
    // made. The trace hook is given this object's address, so the object must stay in place until
    // the destructor removes the hook.
    CommitsBetweenReads(AppState& state, int64_t album, int64_t artist, int64_t composer)
        : other_(open(state)),
          builder_(other_, /*empty=*/false),
          album_(album),
          artist_(artist),
          composer_(composer) {
        // Just the raw handle is kept; the lock ends with this statement, so later commands can
        // take the connection.
        shared_ = state.lock_db()->raw();
        sqlite3_trace_v2(shared_, SQLITE_TRACE_STMT, &CommitsBetweenReads::on_statement, this);
    }
    // An empty mask with a null callback turns tracing off, so that no later statement calls into
    // a destroyed object. The AppState must therefore outlive this one.
    ~CommitsBetweenReads() { sqlite3_trace_v2(shared_, 0, nullptr, nullptr); }

    // While `read` runs, a commit before each statement of the program's connection.
    template <typename F>
    void around(F&& read) {
        // Armed just for the duration of the read, so the test's own queries, such as the count of
        // present songs, cause no commits.
        armed_ = true;
        read();
        armed_ = false;
    }
    int commits() const { return commits_; }

  private:
    // Static because it runs in the initializer list, before any member exists. EXPECT is used
    // since ASSERT returns without a value and would not compile in a function that returns a
    // connection.
    static db::Connection open(AppState& state) {
        auto c = open_library_db(state.db_path.string());
        EXPECT_TRUE(c);
        return std::move(c).value();
    }
    // SQLite takes a plain C callback, so the object arrives as the context pointer that was given
    // at registration.
    static int on_statement(unsigned, void* self, void*, void*) {
        static_cast<CommitsBetweenReads*>(self)->commit_one();
        return 0;
    }
    void commit_one() {
        if (!armed_) return;
        // The song, its artist and its composer credit become visible together, so a reader sees
        // all of them or none. These statements run on the other connection, which is not traced,
        // so they do not trigger the hook again.
        EXPECT_TRUE(other_.exec("BEGIN"));
        const int64_t song =
            builder_.song({.album_id = album_, .duration = 10, .artist_ids = {artist_}});
        builder_.credit_composer(song, composer_, "tag");
        EXPECT_TRUE(other_.exec("COMMIT"));
        ++commits_;
    }

    // Declared before the builder, which is constructed from it: members are initialized in the
    // order of declaration and destroyed in reverse.
    db::Connection other_;
    LibraryBuilder builder_;
    sqlite3* shared_ = nullptr;
    int64_t album_, artist_, composer_;
    // Read and written on the thread that holds the program's connection, or the test's
    // thread while no command runs.
    std::atomic<bool> armed_{false};
    std::atomic<int> commits_{0};
};

TEST_F(Albums, PagesAreReadAsOfOneMomentWhileAScanCommits) {
    int64_t album = 0, artist = 0, composer = 0;
    build([&](LibraryBuilder& b) {
        artist = b.artist("Ada");
        composer = b.composer("Cole");
        album = b.album({.name = "A", .artist_id = artist, .display_artist = "Ada"});
        for (int i = 0; i < 2; ++i) {
            const int64_t song =
                b.song({.album_id = album, .duration = 10, .artist_ids = {artist}});
            b.credit_composer(song, composer, "tag");
        }
    });
    // Created after the build, so the hook does not see those statements, and destroyed at the end
    // of the test body, before the fixture that owns the state.
    CommitsBetweenReads commits(f.app.state(), album, artist, composer);
    const auto present = [&] {
        auto db = f.app.state().lock_db();
        return *db->query_int("SELECT COUNT(*) FROM songs WHERE missing = 0");
    };
    // Every song is on the album and credits the artist and the composer: each part of a page
    // counts all of them.
    const auto album_page = [&] {
        const Json page = ok("album", {{"id", album}});
        const int64_t n = page["album"]["songCount"].get<int64_t>();
        EXPECT_EQ(page["songs"].size(), static_cast<size_t>(n));
        // Every song here lasts 10 seconds, so the total must be ten times the count from the same
        // answer; a sum read at another moment would differ.
        EXPECT_DOUBLE_EQ(page["album"]["duration"].get<double>(), 10.0 * n);
        return n;
    };
    // Serves both artist and composer, because a composer's page also keeps its head under
    // "artist". The count in the head, the song list and the single album must all give the same
    // number.
    const auto credited_page = [&](const char* command, int64_t id) {
        const Json page = ok(command, {{"id", id}});
        const int64_t n = page["artist"]["songCount"].get<int64_t>();
        EXPECT_EQ(page["songs"].size(), static_cast<size_t>(n)) << command;
        EXPECT_EQ(page["albums"].size(), 1u) << command;
        EXPECT_EQ(page["albums"][0]["songCount"].get<int64_t>(), n) << command;
        return n;
    };
    struct Case {
        const char* name;
        std::function<int64_t()> read;
    } cases[] = {
        {"album", album_page},
        {"artist", [&] { return credited_page("artist", artist); }},
        {"composer", [&] { return credited_page("composer", composer); }},
    };
    for (const auto& c : cases) {
        // The counter runs on across the cases, so just the difference belongs to this one.
        const int before = commits.commits();
        int64_t seen = 0;
        commits.around([&] { seen = c.read(); });
        // Songs were committed after the page's moment, so the page missed some of them.
        EXPECT_GE(commits.commits() - before, 2) << c.name;
        // Two commits or more show that the page took several statements, so its parts could have
        // disagreed. Fewer songs than are present now shows that some commits came after the
        // moment it was read.
        EXPECT_LT(seen, present()) << c.name;
    }
}

}  // namespace
}  // namespace zunavo::testing
