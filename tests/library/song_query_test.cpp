/*
 * Checks how songs are read from the library database and turned into records for callers. The
 * fixture tests fill a library inside build(), then send a command by name through ok() or err(),
 * so they see the JSON a caller would get. The direct tests call the query and JSON functions
 * themselves, with a database of their own in a temporary directory or with none at all. Song ids
 * are captured while the library is built and are used only after build() returns.
 */
#include "catalogue_fixture.h"

#include "core/schema.h"
#include "library/song_query.h"
#include "support/temp_dir.h"

namespace zunavo::testing {
namespace {

using SongQuery = CatalogueTest;

// The keys are compared as an ordered list, so an added, dropped, renamed or moved key fails here
// even when its value is right.
TEST_F(SongQuery, RecordHasEveryKeyInOrderAndNullsForAbsentValues) {
    int64_t bare = 0;
    build([&](LibraryBuilder& b) { bare = b.song({.path = "/m/bare.mp3", .title = "Bare"}); });
    const Json songs = ok("get_songs", {{"ids", {bare}}});
    ASSERT_EQ(songs.size(), 1u);
    const Json& s = songs[0];
    EXPECT_EQ(keys_of(s),
              (std::vector<std::string>{
                  "id",          "path",     "title",     "artist",       "albumArtist", "albumId",
                  "album",       "genre",    "year",      "trackNumber",  "discNumber",  "duration",
                  "artworkPath", "favorite", "playCount", "dateAdded",    "missing",     "rating",
                  "composer",    "loudness", "peak",      "albumLoudness"}));
    // An absent value keeps its key and holds null, so a caller can rely on the key being there.
    // Id, path, title, artist, duration, playCount, dateAdded and rating are not in this list, and
    // only their place in the record is pinned.
    for (const char* k :
         {"albumArtist", "albumId", "album", "genre", "year", "trackNumber", "discNumber",
          "artworkPath", "composer", "loudness", "peak", "albumLoudness"})
        EXPECT_TRUE(s[k].is_null()) << k;
    EXPECT_EQ(s["favorite"], false);
    EXPECT_EQ(s["missing"], false);
}

TEST_F(SongQuery, ByIdsKeepsRequestOrderRepeatsAndSkipsUnknown) {
    int64_t a = 0, b2 = 0, gone = 0;
    build([&](LibraryBuilder& b) {
        a = b.song({.title = "A"});
        b2 = b.song({.title = "B"});
        gone = b.song({.title = "Gone", .missing = true});
    });
    // b2 was added after a, so asking for it first and again last shows that the answer follows
    // the request and gives one record per requested id, not one per matching row.
    EXPECT_EQ(ids_of(ok("get_songs", {{"ids", {b2, a, b2}}})), (std::vector<int64_t>{b2, a, b2}));
    // 999 belongs to no song. It leaves no null or gap behind, so positions in the answer can
    // differ from positions in the request.
    EXPECT_EQ(ids_of(ok("get_songs", {{"ids", {a, 999, b2}}})), (std::vector<int64_t>{a, b2}));
    EXPECT_EQ(ok("get_songs", {{"ids", Json::array()}}), Json::array());
    // A song marked missing is still a known id: it is returned with its flag set, unlike an
    // unknown one.
    const Json missing = ok("get_songs", {{"ids", {gone}}});
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0]["missing"], true);
}

// The short records for export and copying: path, title, artist and length of each song, in
// the order asked, unknown ids left out as in the song list.
TEST_F(SongQuery, FilesByIdsAreTheSongsShortForm) {
    int64_t a = 0, b2 = 0;
    build([&](LibraryBuilder& b) {
        a = b.song({.path = "/m/a.flac", .title = "A", .artist = "Ann", .duration = 61.5});
        b2 = b.song({.path = "/m/b.mp3", .title = "B", .artist = "Bo", .duration = 7});
    });
    // This calls the function directly on the application state instead of going through a
    // command. The unknown 999 sits between the two known ids, so a moves up from request position
    // 2 to result position 1.
    auto files = song_files_by_ids(f.app.state(), {b2, 999, a});
    ASSERT_TRUE(files) << files.error().text();
    ASSERT_EQ(files->size(), 2u);
    EXPECT_EQ((*files)[0].path, "/m/b.mp3");
    EXPECT_EQ((*files)[0].title, "B");
    EXPECT_EQ((*files)[0].artist, "Bo");
    EXPECT_DOUBLE_EQ((*files)[0].duration, 7);
    EXPECT_EQ((*files)[1].path, "/m/a.flac");
    EXPECT_EQ((*files)[1].artist, "Ann");
    EXPECT_DOUBLE_EQ((*files)[1].duration, 61.5);
    // The db lock is released again.
    EXPECT_TRUE(f.app.state().lock_db()->query_int("SELECT 1"));
}

// Artwork falls back from the song to its album, while album loudness is worked out from the songs
// of the album. The four songs cover own artwork, borrowed artwork, no measurement, and no album.
TEST_F(SongQuery, ArtworkAndAlbumLoudnessComeFromTheAlbum) {
    int64_t own = 0, borrowed = 0, unmeasured = 0, loose = 0;
    build([&](LibraryBuilder& b) {
        const int64_t al = b.album({.name = "Al", .artwork = "/art/al.jpg"});
        own = b.song({.album_id = al, .artwork = "/art/own.jpg", .loudness = -10});
        borrowed = b.song({.album_id = al, .loudness = -14});
        unmeasured = b.song({.album_id = al});
        // A missing song's measurement still counts for its album.
        b.song({.album_id = al, .missing = true, .loudness = -6});
        loose = b.song({.artwork = "/art/loose.jpg", .loudness = -9});
    });
    const Json s = ok("get_songs", {{"ids", {own, borrowed, unmeasured, loose}}});
    EXPECT_EQ(s[0]["artworkPath"], "/art/own.jpg");
    EXPECT_EQ(s[1]["artworkPath"], "/art/al.jpg");
    // The plain mean of the measured songs is (-10 - 14 - 6) / 3 = -10. Leaving out the missing
    // song would give -12, and counting the unmeasured one as 0 would give -7.5. All three listed
    // songs share the value, the unmeasured one included.
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(s[i]["albumLoudness"].get<double>(), -10.0);
    EXPECT_TRUE(s[2]["loudness"].is_null());
    EXPECT_EQ(s[3]["artworkPath"], "/art/loose.jpg");
    // The song has a loudness of its own, but without an album there is nothing to average, so its
    // own value is not used in place of the album's.
    EXPECT_TRUE(s[3]["albumLoudness"].is_null());
    EXPECT_TRUE(s[3]["album"].is_null());
}

TEST_F(SongQuery, StoredValuesReadLeniently) {
    int64_t id = 0;
    build([&](LibraryBuilder& b) {
        id = b.song({.title = "T"});
        // Raw SQL writes values the tests do not otherwise store: 2 in the two flags, and a whole
        // number as the duration.
        b.exec("UPDATE songs SET favorite = 2, missing = 2, duration = 245 WHERE id = " +
               std::to_string(id));
    });
    const Json s = ok("get_songs", {{"ids", {id}}})[0];
    EXPECT_EQ(s["favorite"], true);
    EXPECT_EQ(s["missing"], true);
    // A whole duration must stay a float in the record and in its text, so 245 is written as
    // 245.0. The dump is searched as well because the text is what a reader of the JSON gets.
    EXPECT_TRUE(s["duration"].is_number_float());
    EXPECT_EQ(s.dump().find("\"duration\":245.0") != std::string::npos, true) << s.dump();
}

// Where a flag of 2 is accepted, these values are refused: text as a play count, a title that is
// not valid UTF-8, and a year with a fraction.
TEST_F(SongQuery, RefusedStoredValuesFailTheWholeAnswer) {
    struct Case {
        const char* update;
    } cases[] = {
        {"UPDATE songs SET play_count = 'many' WHERE title = 'Bad'"},
        {"UPDATE songs SET title = CAST(x'ff' AS TEXT) WHERE title = 'Bad'"},
        {"UPDATE songs SET year = 1999.5 WHERE title = 'Bad'"},
    };
    // The same fixture library is filled again for each case, so the songs of the round before are
    // deleted first. Otherwise an earlier broken row would remain beside the new one.
    for (const auto& c : cases) {
        int64_t good = 0, bad = 0;
        build([&](LibraryBuilder& b) {
            b.exec("DELETE FROM songs_fts; DELETE FROM songs");
            good = b.song({.title = "Good"});
            bad = b.song({.title = "Bad"});
            b.exec(c.update);
        });
        // The good song is asked for first, so a record that could already be read must not come
        // back as a partial answer.
        const std::string e = err("get_songs", {{"ids", {good, bad}}});
        EXPECT_FALSE(e.empty()) << c.update;
    }
}

// The values passed must match the placeholders in the SQL tail exactly. Too few, too many, and a
// value for a tail with no placeholder are all errors.
TEST(SongQueryDirect, ParameterCountMustMatch) {
    TempDir dir;
    auto conn = open_library_db((dir / "l.db").string());
    ASSERT_TRUE(conn);
    LibraryBuilder b(*conn);
    b.song({.title = "x"});
    // Only success is checked, so the result does not depend on which id the inserted song
    // received.
    EXPECT_TRUE(query_songs(*conn, "WHERE s.id = ?1", {int64_t{1}}));
    EXPECT_FALSE(query_songs(*conn, "WHERE s.id = ?1", {}));
    EXPECT_FALSE(query_songs(*conn, "WHERE s.id = ?1", {int64_t{1}, int64_t{2}}));
    EXPECT_FALSE(query_songs(*conn, "", {int64_t{1}}));
}

// The result has two layers: the outer one says whether the read worked, the inner optional
// whether the song exists. A caller has to check both before using the text.
TEST(SongQueryDirect, SongPathIsTheStoredTextNothingOrTheError) {
    TempDir dir;
    auto conn = open_library_db((dir / "l.db").string());
    ASSERT_TRUE(conn);
    LibraryBuilder b(*conn);
    // Spaces, quotes and a dash that looks like an option must come back exactly as stored, with
    // no escaping added.
    const int64_t plain = b.song({.path = "/music/a b/\"quoted\" -x.mp3"});
    const int64_t blob = b.song({.path = "/music/blob.mp3"});
    // SQLite keeps a blob as a blob whatever the column's declared type, so this row exists but
    // its path is not text. That must be an SQL error and not be confused with an unknown id.
    b.exec("UPDATE songs SET path = x'2f61' WHERE id = " + std::to_string(blob));

    auto found = song_path(*conn, plain);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, std::optional<std::string>("/music/a b/\"quoted\" -x.mp3"));
    auto none = song_path(*conn, 999);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    auto refused = song_path(*conn, blob);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), AppError::Kind::Sql);
}

// JSON has no way to write infinity or NaN as a number, so both become null, in duration as well
// as in the optional loudness.
TEST(SongQueryDirect, NonFiniteFloatsAreNull) {
    Song s;
    s.duration = std::numeric_limits<double>::infinity();
    s.loudness = std::numeric_limits<double>::quiet_NaN();
    const Json j = song_to_json(s);
    EXPECT_TRUE(j["duration"].is_null());
    EXPECT_TRUE(j["loudness"].is_null());
}

// A record written straight to text reads exactly as the record built and dumped: every field
// in order, nulls, booleans, non-finite floats, escapes and invalid UTF-8.
TEST(SongQueryDirect, RecordTextIsTheDumpedRecord) {
    Song full;
    full.id = 42;
    full.path = "/m/Caf\xc3\xa9 \"Live\"\\01.flac";
    // A tab, a newline and the DEL character follow different escaping paths, as do the quotes and
    // backslash in the path above and the lone invalid byte in the artist below.
    full.title = "Tab\there\nnewline \x7f";
    full.artist = "Bad \xff byte";
    full.album_artist = "Various";
    full.album_id = 7;
    full.album = "\xe6\x97\xa5\xe6\x9c\xac";
    full.genre = "";
    full.year = -1;
    full.track_number = 0;
    full.disc_number = 2;
    full.duration = 412.165162678163;
    full.artwork_path = "/a/cover.jpg";
    full.favorite = true;
    // The largest 64-bit integer cannot be held exactly by a double, so a detour through floating
    // point would change its digits.
    full.play_count = std::numeric_limits<int64_t>::max();
    full.date_added = 1723000000;
    full.missing = true;
    full.rating = 5;
    full.composer = "A, B";
    // Negative zero compares equal to zero but prints with its sign, so only a comparison of the
    // text can tell them apart.
    full.loudness = -0.0;
    full.peak = 1e-7;
    full.album_loudness = 3077.157017486011;
    Song bare;
    bare.duration = std::numeric_limits<double>::quiet_NaN();
    // A copy of the full record with only the cases that differ: both infinities, an absent album
    // loudness and a false flag.
    Song odd = full;
    odd.duration = -std::numeric_limits<double>::infinity();
    odd.loudness = std::numeric_limits<double>::infinity();
    odd.album_loudness.reset();
    odd.favorite = false;
    for (const Song& song : {full, bare, odd}) {
        std::string text;
        // The function appends to the string it is given, so each round starts with a fresh empty
        // one.
        append_song_json(text, song);
        EXPECT_EQ(text, dump_json(song_to_json(song)));
    }
}

}  // namespace
}  // namespace zunavo::testing
