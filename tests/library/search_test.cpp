/*
 * Checks the search over songs, albums, artists and playlists, from turning typed text into a
 * full-text query up to the grouped answer. Small catalogues pin down single rules: word prefixes,
 * the substring fallback, and how albums found lead to artists and songs found lead to playlists.
 * The last test compares whole answers with plain SQL on a larger library, with the artist list
 * both current and out of date. Where rows tie, it compares their sort keys or sorted ids, not
 * their exact order.
 */
#include "catalogue_fixture.h"

#include "library/search.h"

#include <algorithm>

#include <fmt/format.h>

namespace zunavo::testing {
namespace {

// Each word becomes a quoted term with a star, meaning a prefix match. Quoting makes OR an
// ordinary word instead of an operator, and a quote inside a word is doubled, so a"b turns into
// "a""b"*. The ideographic space U+3000 separates words like a plain space.
TEST(FtsQuery, TermsQuoteEveryWord) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"beat", "\"beat\"*"},
        {"a\"b", "\"a\"\"b\"*"},
        {"say \"hi\"", "\"say\"* \"\"\"hi\"\"\"*"},
        {"night\u3000 dr", "\"night\"* \"dr\"*"},
        {"x OR y", "\"x\"* \"OR\"* \"y\"*"},
    };
    for (const auto& c : cases) EXPECT_EQ(fts_query(c.in), c.out) << c.in;
}

using Search = CatalogueTest;

TEST_F(Search, BlankQueryAnswersFourEmptyGroups) {
    // The catalogue has a song, so the empty groups come from the blank query and not from an
    // empty library.
    build([&](LibraryBuilder& b) { b.song({.title = "Anything"}); });
    // The comparison uses the dumped text, so the order of the four groups is checked too.
    // No-break and ideographic spaces count as blank.
    for (const char* q : {"", "  ", "\t\n\r", "\u00a0\u3000"})
        EXPECT_EQ(ok("search_library", {{"query", q}}).dump(),
                  R"({"albums":[],"songs":[],"artists":[],"playlists":[]})")
            << q;
}

TEST_F(Search, SongsByWordPrefixesInAnyColumn) {
    int64_t night_drive = 0, drums = 0, ete = 0, by_genre = 0, by_composer = 0, gone = 0;
    build([&](LibraryBuilder& b) {
        const int64_t ambient = b.genre("Ambient");
        night_drive = b.song({.title = "Night Drive", .artist = "Someone"});
        drums = b.song({.title = "Drums", .artist = "Nightfall Choir", .play_count = 5});
        ete = b.song({.title = "\u00c9t\u00e9 indien"});
        by_genre = b.song({.title = "Quiet", .genre_id = ambient});
        by_composer = b.song({.title = "Theme", .composer = "Ennio Zamboni"});
        gone = b.song({.title = "Night Drive", .missing = true});
    });
    auto songs = [&](const char* q) {
        return ids_of(ok("search_library", {{"query", q}})["songs"]);
    };
    // Both words must match, but not in the same column: Drums is found through its artist
    // "Nightfall" and its title. The missing copy of Night Drive would make the size 3.
    const auto nd = songs("night dr");
    EXPECT_EQ(nd.size(), 2u);
    EXPECT_TRUE(std::find(nd.begin(), nd.end(), night_drive) != nd.end());
    EXPECT_TRUE(std::find(nd.begin(), nd.end(), drums) != nd.end());
    // "ight" occurs only inside words, and prefixes start at a word's beginning. It also shows
    // that a full-text search without hits does not turn to the substring search.
    EXPECT_TRUE(songs("ight").empty());
    // The plain letters find the accented title, so the index folds accents as well as case.
    EXPECT_EQ(songs("ete"), std::vector<int64_t>{ete});
    EXPECT_EQ(songs("ambi"), std::vector<int64_t>{by_genre});
    EXPECT_EQ(songs("zamb"), std::vector<int64_t>{by_composer});
    (void)gone;
}

TEST_F(Search, FallsBackToSubstringsWhenFullTextFails) {
    build([&](LibraryBuilder& b) {
        const int64_t al = b.album({.name = "Greatest"});
        b.song({.title = "Midnight", .play_count = 1});
        b.song({.title = "x", .artist = "The Nightly", .play_count = 9});
        b.song({.title = "y", .album_id = al, .play_count = 5});
        b.song({.title = "night", .missing = true});
        b.song({.title = "Night drive"});
        // The full-text table is gone, so its statement fails.
        b.exec("DROP TABLE songs_fts");
    });
    // Results come with the most played first: x has 9 plays, Midnight 1. Song y has 5 but no
    // "night" in its fields, and the missing song is left out although its title is an exact
    // match.
    EXPECT_EQ(names_of(ok("search_library", {{"query", "night"}})["songs"], "title"),
              (std::vector<std::string>{"x", "Midnight", "Night drive"}));
    // The whole query as one substring, not word by word.
    EXPECT_TRUE(ok("search_library", {{"query", "night drive x"}})["songs"].empty());
    // The text starts in the middle of "Greatest", which a prefix search could not find, and
    // reaches song y through its album name.
    EXPECT_EQ(names_of(ok("search_library", {{"query", "eatest"}})["songs"], "title"),
              (std::vector<std::string>{"y"}));
}

TEST_F(Search, AlbumsArtistsAndPlaylistsWidenEachOther) {
    int64_t sixth_artist = 0, fifth_artist = 0, named = 0, holder = 0, smart = 0;
    build([&](LibraryBuilder& b) {
        // Six albums named "Moon N"; their artists do not match the query by name.
        for (int i = 1; i <= 6; ++i) {
            // The artist names lack the query text, so these artists can only be found through
            // their albums.
            const int64_t ar = b.artist("Artist " + std::to_string(i));
            if (i == 5) fifth_artist = ar;
            if (i == 6) sixth_artist = ar;
            const int64_t al = b.album({.name = "Moon " + std::to_string(i),
                                        .artist_id = ar,
                                        .display_artist = "Artist " + std::to_string(i)});
            b.song({.title = "t" + std::to_string(i), .album_id = al});
        }
        // Found by display artist only: after every album found by name.
        const int64_t by_artist = b.album({.name = "Aaa", .display_artist = "Moonlight Trio"});
        b.song({.title = "aaa", .album_id = by_artist});
        // Its name matches, but an album whose only song is missing must not be listed.
        const int64_t hidden = b.album({.name = "Moon hidden"});
        b.song({.album_id = hidden, .missing = true});
        named = b.artist("moonchild");
        b.song({.title = "kid", .artist = "moonchild", .artist_ids = {named}});
        // Road trip does not contain "moon" in its name and can be found only through this song.
        const int64_t full = b.song({.title = "Full Moon Song"});
        holder = b.playlist("Road trip");
        b.entry(holder, full);
        b.playlist("Unrelated");
        b.playlist("Honeymoon", "mixtape");
        // The word stands in the rules text only. Neither that text nor the songs the rules would
        // pick may bring the playlist into the answer.
        smart = b.playlist(
            "Smart", "smart",
            "{\"rules\":[{\"field\":\"title\",\"op\":\"contains\",\"value\":\"Moon\"}]}");
    });
    const Json r = ok("search_library", {{"query", "moon"}});
    EXPECT_EQ(keys_of(r), (std::vector<std::string>{"albums", "songs", "artists", "playlists"}));
    // Aaa would be first by name, but a match on the display artist ranks below each match on the
    // album name.
    EXPECT_EQ(names_of(r["albums"]),
              (std::vector<std::string>{"Moon 1", "Moon 2", "Moon 3", "Moon 4", "Moon 5", "Moon 6",
                                        "Aaa"}));
    // Only the first five albums found add their artists. Moon 5 is the fifth, so its artist is
    // present, while the artist of Moon 6 is not.
    std::vector<int64_t> artist_ids;
    for (const auto& a : r["artists"]) artist_ids.push_back(a["id"].get<int64_t>());
    ASSERT_FALSE(artist_ids.empty());
    EXPECT_EQ(artist_ids.front(), named);  // name matches first
    EXPECT_TRUE(std::find(artist_ids.begin(), artist_ids.end(), fifth_artist) != artist_ids.end());
    EXPECT_TRUE(std::find(artist_ids.begin(), artist_ids.end(), sixth_artist) == artist_ids.end());
    // Name matches first, then playlists holding a found song; smart rules do not count.
    EXPECT_EQ(names_of(r["playlists"]), (std::vector<std::string>{"Honeymoon", "Road trip"}));
    // This compares the order of the keys as well as their names.
    EXPECT_EQ(keys_of(r["playlists"][0]),
              (std::vector<std::string>{"id", "name", "kind", "rules", "meta", "songCount"}));
    (void)holder;
    (void)smart;
}

TEST_F(Search, PercentMatchesEveryName) {
    build([&](LibraryBuilder& b) {
        const int64_t ar = b.artist("Zed");
        const int64_t al = b.album({.name = "Plain", .artist_id = ar});
        b.song({.album_id = al, .artist_ids = {ar}});
        b.playlist("Any");
    });
    // In a LIKE pattern the percent sign stands for any text, so the query matches each name here.
    // The album and the artist share a present song, without which they would not be listed.
    const Json r = ok("search_library", {{"query", "%"}});
    EXPECT_EQ(r["albums"].size(), 1u);
    EXPECT_EQ(r["artists"].size(), 1u);
    EXPECT_EQ(r["playlists"].size(), 1u);
}

// Songs, albums and artists of short and long queries against the defining queries, on a
// library with many equal ranks and play counts: songs compared by their order keys (rank,
// then plays), artists by name match and song count with each one's own figures.
TEST_F(Search, GroupsMatchTheDefiningQueries) {
    std::vector<int64_t> albums;
    build([&](LibraryBuilder& b) {
        fill_varied_library(b, 140, 5, 2'000'000'000);
        // These match short queries such as "a" and "e" by name and so make the candidate set
        // large, yet they must stay out of the answer because no song links to them.
        for (int i = 0; i < 450; ++i) b.artist("Extra " + std::to_string(i));  // no songs
    });
    // The artists are ranked in the kept artist list when it is current, else (few
    // candidates) counted one by one: each query runs both ways.
    const auto queries = {"a", "al", "alp", "h", "hi", "e", "n", "o", "u", "amy", "blue z", "zz"};
    for (const bool kept_current : {false, true})
        for (const std::string q : queries) {
            // Asking for the artist list first makes the kept copy current. The other branch sets
            // a title to itself, which changes no data but still counts as a write. It does so
            // before each query, and its lock is released at the end of the block, before the
            // search runs.
            if (kept_current) {
                ok("artists");
            } else {
                // A write of this connection's own moves the catalogue past the kept list.
                auto db = f.app.state().lock_db();
                ASSERT_TRUE(
                    db->exec("UPDATE songs SET title = title WHERE id = (SELECT MIN(id) "
                             "FROM songs)"));
            }
            const Json got = ok("search_library", {{"query", q}});
            const std::string like = "%" + q + "%";
            const std::string fts = fts_query(q);
            auto db = f.app.state().lock_db();
            // Rank and play count together form the key of a song. Ids are not compared, since
            // songs equal in both may come in either order and the limit of 50 may cut through
            // such a tie.
            const auto want_songs = quoted_rows(
                *db,
                "SELECT f.rank || ' ' || s.play_count AS v FROM songs s JOIN (SELECT rowid AS rid, "
                "rank FROM songs_fts WHERE songs_fts MATCH ?1) f ON f.rid = s.id WHERE s.missing = "
                "0 "
                "ORDER BY f.rank, s.play_count DESC LIMIT 50",
                {fts});
            std::vector<std::string> got_songs;
            for (const auto& song : got["songs"]) {
                // Reads the key of each returned song through the same MATCH. A song that does not
                // match the query gives no row, so the lists would differ in length.
                const auto key =
                    quoted_rows(*db,
                                "SELECT f.rank || ' ' || s.play_count AS v FROM songs s "
                                "JOIN (SELECT rowid AS rid, rank FROM songs_fts WHERE "
                                "songs_fts MATCH ?1) f ON f.rid = s.id WHERE s.id = ?2",
                                {fts, song["id"].get<int64_t>()});
                got_songs.insert(got_songs.end(), key.begin(), key.end());
            }
            EXPECT_EQ(got_songs, want_songs) << q;

            const auto want_albums = quoted_rows(
                *db,
                "SELECT al.id AS v FROM albums al JOIN songs s ON s.album_id = al.id AND s.missing "
                "= "
                "0 WHERE al.name LIKE ?1 OR al.display_artist LIKE ?1 GROUP BY al.id ORDER BY "
                "(al.name LIKE ?1) DESC, al.name COLLATE NOCASE, al.id LIMIT 24",
                {like});
            std::vector<std::string> got_albums;
            // Filled in the order the search returned and before the ids are sorted below, because
            // the first five albums decide which artists are added.
            std::vector<int64_t> first;
            for (const auto& a : got["albums"]) {
                got_albums.push_back(std::to_string(a["id"].get<int64_t>()));
                if (first.size() < 5) first.push_back(a["id"].get<int64_t>());
            }
            // Albums of equal names may come in either order.
            std::sort(got_albums.begin(), got_albums.end());
            auto sorted_want = want_albums;
            std::sort(sorted_want.begin(), sorted_want.end());
            EXPECT_EQ(got_albums, sorted_want) << q;

            // An artist is linked to a song by a credit or by being the album's artist; UNION
            // removes the pair when both hold. The placeholder takes the selected columns, so one
            // query serves for the sort keys and for the full rows. ?2 is a JSON array of the
            // album ids, which json_each turns into rows.
            const std::string summary =
                "WITH links AS (SELECT artist_id, song_id FROM song_artists UNION SELECT "
                "al.artist_id, s.id FROM songs s JOIN albums al ON al.id = s.album_id WHERE "
                "al.artist_id IS NOT NULL) SELECT {} AS v FROM artists ar JOIN links l ON "
                "l.artist_id = ar.id JOIN songs s ON s.id = l.song_id AND s.missing = 0 LEFT JOIN "
                "albums al ON al.id = s.album_id WHERE ar.name LIKE ?1 OR ar.id IN (SELECT "
                "artist_id "
                "FROM albums WHERE id IN (SELECT value FROM json_each(?2))) GROUP BY ar.id ORDER "
                "BY "
                "(ar.name LIKE ?1) DESC, COUNT(DISTINCT s.id) DESC";
            const std::vector<db::Value> args = {like, ids_json_text(first)};
            // The key is the name match flag and the song count, so an artist matched by name with
            // 12 songs gives '1 12'.
            const auto want_keys =
                quoted_rows(*db,
                            fmt::format(fmt::runtime(summary),
                                        "(ar.name LIKE ?1) || ' ' || COUNT(DISTINCT s.id)") +
                                " LIMIT 12",
                            args);
            // No limit here: when several artists tie at the twelfth place the search may return
            // any of them, so each one is looked up among all candidates.
            const auto every =
                quoted_rows(*db,
                            fmt::format(fmt::runtime(summary),
                                        "json_object('id', ar.id, 'name', ar.name, 'songCount', "
                                        "COUNT(DISTINCT s.id), 'albumCount', COUNT(DISTINCT "
                                        "s.album_id), 'artworkPath', MAX(al.artwork_path))"),
                            args);
            std::vector<std::string> got_keys;
            for (const auto& a : got["artists"]) {
                const std::string name = a["name"];
                // The name is matched by SQLite itself, so the flag folds case just as the query
                // does. The single quotes are added because quoted_rows returns text values in
                // quotes.
                got_keys.push_back(
                    "'" +
                    std::to_string(quoted_rows(*db, "SELECT ?1 LIKE ?2 AS v", {name, like}) ==
                                   std::vector<std::string>{"1"}) +
                    " " + std::to_string(a["songCount"].get<int64_t>()) + "'");
                // Compares the whole row as JSON text, which needs the same keys in the same order
                // and the same figures as the candidate.
                EXPECT_NE(std::find(every.begin(), every.end(), "'" + a.dump() + "'"), every.end())
                    << q << ": " << a.dump();
            }
            EXPECT_EQ(got_keys, want_keys) << q << (kept_current ? " (kept list)" : "");
        }
}

}  // namespace
}  // namespace zunavo::testing
