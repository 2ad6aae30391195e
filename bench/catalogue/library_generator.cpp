/*
 * Fills a freshly migrated library database with a made-up but repeatable music library for the
 * benchmark to query. generate_library writes the data in one transaction, in an order where later
 * rows use the ids of earlier ones: names, albums, songs with their credits and full-text rows,
 * plays, playlists, and the folder setting. The rows are tied together by position: an artist,
 * composer, genre or album with id n is element n - 1 of the matching vector. The random choices
 * come from one generator with a fixed seed, so adding, dropping or moving a draw changes all the
 * data drawn after it. Indexes and planner statistics are made after the commit.
 */
#include "catalogue/library_generator.h"

#include <fmt/format.h>

#include <random>
#include <vector>

#include "library/catalogue_indexes.h"
#include "text/unicode.h"

namespace zunavo::bench {

namespace {

// Words for titles and names: many share first letters, so short prefixes match many songs.
const std::vector<std::string> kWords = {
    "night",     "drive",        "blue",       "moon",       "river",         "dance",  "love",
    "fire",      "rain",         "summer",     "winter",     "heart",         "dream",  "light",
    "shadow",    "city",         "road",       "home",       "star",          "ocean",  "golden",
    "silver",    "electric",     "velvet",     "midnight",   "morning",       "wild",   "lonely",
    "sweet",     "broken",       "secret",     "falling",    "rising",        "echo",   "storm",
    "garden",    "paper",        "glass",      "stone",      "neon",          "mirror", "desert",
    "forest",    "ghost",        "angel",      "thunder",    "crystal",       "sugar",  "honey",
    "wolf",      "tiger",        "butterfly",  "rocket",     "satellite",     "radio",  "highway",
    "caf\u00e9", "m\u00fcnchen", "na\u00efve", "se\u00f1or", "\u00e9t\u00e9", "bossa",  "samba",
    "tango",     "waltz",        "blues",      "soul",       "funk",          "groove", "rhythm",
    "melody",    "harmony",
};

// The order matters: generate_library takes the first size.genres entries, and an entry's place in
// the list becomes its genre id. The names must stay distinct, because insert_names skips repeats
// and later ids would then shift.
const std::vector<std::string> kGenres = {
    "Rock",       "Pop",        "Jazz",        "Blues",       "Classical", "Electronic", "Hip-Hop",
    "Folk",       "Country",    "Soul",        "Funk",        "Reggae",    "Metal",      "Punk",
    "Ambient",    "Soundtrack", "Latin",       "World",       "Disco",     "House",      "Techno",
    "Trance",     "Indie",      "Alternative", "R&B",         "Gospel",    "Opera",      "Swing",
    "Bossa Nova", "Samba",      "Tango",       "Flamenco",    "Celtic",    "K-Pop",      "J-Pop",
    "Grunge",     "Ska",        "Dub",         "Drum & Bass", "Lo-Fi",
};

// Joins n random words with spaces, using one draw per word, and capitalises the first: "night"
// and "drive" give "Night drive". Only a first byte from a to z is changed, by subtracting 32, so
// a word such as "été", which starts with a multi-byte character, stays in lower case and its
// UTF-8 stays intact.
std::string words(std::mt19937_64& rng, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        if (i) out += ' ';
        std::string w = kWords[rng() % kWords.size()];
        if (i == 0 && !w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 32);
        out += w;
    }
    return out;
}

// Inserts the names in list order with one prepared statement, storing the lower-case form as
// name_key. The table name is formatted into the SQL because a table cannot be a bound parameter,
// so pass only fixed names.
Status insert_names(db::Connection& conn, const char* table,
                    const std::vector<std::string>& names) {
    ZN_TRY(auto st, conn.prepare(fmt::format(
                        "INSERT OR IGNORE INTO {} (name, name_key) VALUES (?1, ?2)", table)));
    for (const auto& n : names) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so each
        // pass resets first.
        ZN_TRY_STATUS(st.reset());
        ZN_TRY_STATUS(st.bind_all({n, text::to_lower_full(n)}));
        ZN_TRY(bool row, st.step());
        (void)row;
    }
    return {};
}

}  // namespace

// Expects empty catalogue tables, since songs and albums get explicit ids from 1 and the name
// tables are assumed to number from 1 too. The artist, album, composer, genre and song counts are
// used as divisors and must be above zero. Dates are counted back from now, in seconds, so they
// move with the call while the other values repeat.
Status generate_library(db::Connection& conn, const LibrarySize& size, int64_t now) {
    // The output of this engine is fixed by the C++ standard. Taking remainders instead of using
    // the standard distributions keeps the data the same across standard libraries.
    std::mt19937_64 rng(20240601);
    // One transaction for all rows spares SQLite a commit per insert.
    ZN_TRY(auto tx, db::Transaction::begin(conn));
    // Leaves only the playlists inserted below.
    ZN_TRY_STATUS(conn.exec("DELETE FROM playlists"));

    // Name tables. Artists and composers get unique names by a number suffix.
    std::vector<std::string> artists, composers;
    for (int64_t i = 0; i < size.artists; ++i)
        artists.push_back(fmt::format("{} {}", words(rng, 1 + static_cast<int>(rng() % 2)), i));
    for (int64_t i = 0; i < size.composers; ++i)
        composers.push_back(fmt::format("{} Composer {}", words(rng, 1), i));
    // The songs refer to these rows by list position + 1. The number suffix also keeps INSERT OR
    // IGNORE from dropping a repeated name, which would put the later ids out of step.
    ZN_TRY_STATUS(insert_names(conn, "artists", artists));
    ZN_TRY_STATUS(insert_names(conn, "composers", composers));
    std::vector<std::string> genres(
        kGenres.begin(), kGenres.begin() + std::min<size_t>(kGenres.size(), size.genres));
    ZN_TRY_STATUS(insert_names(conn, "genres", genres));

    // Albums: 85% have an album artist; every album has a cover and most a year.
    struct Album {
        // Drawn for compilations too, but then no row uses it.
        int64_t artist;  // 1-based artist id
        bool has_artist;
        std::string name;
    };
    std::vector<Album> albums;
    {
        ZN_TRY(auto st, conn.prepare("INSERT INTO albums (id, name, album_key, artist_id, "
                                     "display_artist, year, artwork_path) VALUES (?1, ?2, ?3, ?4, "
                                     "?5, ?6, ?7)"));
        for (int64_t i = 1; i <= size.albums; ++i) {
            Album a{static_cast<int64_t>(rng() % size.artists) + 1, rng() % 100 < 85,
                    words(rng, 1 + static_cast<int>(rng() % 3))};
            const std::string& artist_name = artists[static_cast<size_t>(a.artist - 1)];
            ZN_TRY_STATUS(st.reset());
            // Short album names repeat, so the id after the separator keeps each album_key
            // distinct. A compilation has a null artist_id and shows "Various Artists". Years run
            // from 1960 to 2024, and about one album in ten has none.
            ZN_TRY_STATUS(
                st.bind_all({i, a.name, fmt::format("{}\x1f{}", a.name, i),
                             a.has_artist ? db::Value(a.artist) : db::Value(nullptr),
                             a.has_artist ? db::Value(artist_name) : db::Value("Various Artists"),
                             rng() % 10 == 0 ? db::Value(nullptr)
                                             : db::Value(static_cast<int64_t>(1960 + rng() % 65)),
                             db::Value(fmt::format("/bench/artwork/{:05}.jpg", i))}));
            ZN_TRY(bool row, st.step());
            (void)row;
            albums.push_back(std::move(a));
        }
    }

    // Songs, spread evenly over the albums, with credits and full-text rows.
    {
        // The fixed values sit between the placeholders, so the bound list below skips
        // artwork_path, file_size, file_mtime, play_count and last_played. The last two are filled
        // in from the play history later.
        ZN_TRY(auto song,
               conn.prepare("INSERT INTO songs (id, path, title, artist, album_artist, "
                            "album_id, genre_id, year, track_number, disc_number, duration, "
                            "artwork_path, file_size, file_mtime, date_added, favorite, "
                            "play_count, last_played, missing, rating, composer, loudness, "
                            "peak, loudness_state) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
                            "?10, ?11, NULL, 1000000, 1, ?12, ?13, 0, NULL, ?14, ?15, ?16, ?17, "
                            "?18, ?19)"));
        ZN_TRY(auto credit,
               conn.prepare(
                   "INSERT OR IGNORE INTO song_artists (song_id, artist_id) VALUES (?1, ?2)"));
        ZN_TRY(auto comp, conn.prepare("INSERT OR IGNORE INTO song_composers (song_id, "
                                       "composer_id, source) VALUES (?1, ?2, ?3)"));
        // The rowid is the song's id, which links a full-text match back to its song.
        ZN_TRY(auto fts, conn.prepare("INSERT INTO songs_fts (rowid, title, artist, album, genre) "
                                      "VALUES (?1, ?2, ?3, ?4, ?5)"));
        for (int64_t id = 1; id <= size.songs; ++id) {
            // Songs are dealt out round by round. With 10,000 albums, song 1 is track 1 of album
            // 1, song 10,000 is track 1 of album 10,000, and song 10,001 is track 2 of album 1.
            const int64_t album_id = (id - 1) % size.albums + 1;
            const Album& al = albums[static_cast<size_t>(album_id - 1)];
            const int64_t track = (id - 1) / size.albums + 1;
            // Compilations credit a random artist per song; others the album artist.
            const int64_t artist_id =
                al.has_artist ? al.artist : static_cast<int64_t>(rng() % size.artists) + 1;
            const std::string& artist = artists[static_cast<size_t>(artist_id - 1)];
            const std::string title = words(rng, 1 + static_cast<int>(rng() % 4));
            const int64_t genre_id = static_cast<int64_t>(rng() % genres.size()) + 1;
            const bool missing = rng() % 500 == 0;
            const bool has_composer = rng() % 3 != 0;
            const int64_t composer_id = static_cast<int64_t>(rng() % size.composers) + 1;
            // The album id in the folder name and the track number make each path unique even when
            // names and titles repeat. The benchmark takes the parent folder as the album's and
            // the one above it as the artist's, so keep these levels.
            const std::string path = fmt::format("{}/{}/{} {}/{:02} {}.mp3", kMusicFolder, artist,
                                                 al.name, album_id, track, title);
            ZN_TRY_STATUS(song.reset());
            // The braced list is evaluated from left to right, which keeps the draws in a fixed
            // order. Durations run from 60 to just under 540 seconds, date_added falls within the
            // last three years, and ratings go from 0 to 5. Half the songs have no loudness, and
            // the year is drawn independently of the album's.
            ZN_TRY_STATUS(song.bind_all({
                id,
                path,
                title,
                artist,
                al.has_artist ? db::Value(artists[static_cast<size_t>(al.artist - 1)])
                              : db::Value(nullptr),
                album_id,
                genre_id,
                static_cast<int64_t>(1960 + rng() % 65),
                track,
                rng() % 5 == 0 ? db::Value(int64_t{1 + static_cast<int64_t>(rng() % 2)})
                               : db::Value(nullptr),
                60.0 + static_cast<double>(rng() % 480'000) / 1000.0,
                now - static_cast<int64_t>(rng() % (3 * 31'536'000)),
                int64_t{rng() % 20 == 0},
                int64_t{missing},
                static_cast<int64_t>(rng() % 6),
                has_composer ? db::Value(composers[static_cast<size_t>(composer_id - 1)])
                             : db::Value(nullptr),
                rng() % 2 ? db::Value(-20.0 + static_cast<double>(rng() % 14'000) / 1000.0)
                          : db::Value(nullptr),
                db::Value(0.5 + static_cast<double>(rng() % 500) / 1000.0),
                int64_t{1},
            }));
            ZN_TRY(bool r1, song.step());
            (void)r1;
            ZN_TRY_STATUS(credit.reset());
            ZN_TRY_STATUS(credit.bind_all({id, artist_id}));
            ZN_TRY(bool r2, credit.step());
            (void)r2;
            if (rng() % 10 == 0) {  // a featured artist
                ZN_TRY_STATUS(credit.reset());
                // The draw can hit the main artist again; OR IGNORE in the statement lets such a
                // repeated pair pass.
                ZN_TRY_STATUS(
                    credit.bind_all({id, static_cast<int64_t>(rng() % size.artists) + 1}));
                ZN_TRY(bool r3, credit.step());
                (void)r3;
            }
            // A song without a composer tag still gets a composer link when its album has an
            // artist, marked "album_artist", while its composer column stays null. Songs with
            // neither get no link.
            if (has_composer || al.has_artist) {
                ZN_TRY_STATUS(comp.reset());
                ZN_TRY_STATUS(comp.bind_all(
                    {id, composer_id, std::string(has_composer ? "tag" : "album_artist")}));
                ZN_TRY(bool r4, comp.step());
                (void)r4;
            }
            // On an album with an artist, the song's artist and the album artist are the same, so
            // the name is indexed twice: "Night 3 Night 3 Blue Composer 5".
            std::string credits = artist;
            if (al.has_artist) credits += " " + artists[static_cast<size_t>(al.artist - 1)];
            if (has_composer) credits += " " + composers[static_cast<size_t>(composer_id - 1)];
            ZN_TRY_STATUS(fts.reset());
            ZN_TRY_STATUS(fts.bind_all(
                {id, title, credits, al.name, genres[static_cast<size_t>(genre_id - 1)]}));
            ZN_TRY(bool r5, fts.step());
            (void)r5;
        }
    }

    // Play history over the last two years, skewed towards a few favourite songs.
    {
        ZN_TRY(auto st,
               conn.prepare("INSERT INTO play_history (song_id, played_at) VALUES (?1, ?2)"));
        for (int64_t i = 0; i < size.plays; ++i) {
            const auto r = rng();
            // A quarter of the plays go to ids 1 to 2000 and the rest to any song. With 100,000
            // songs, those 2% get about 26.5% of the plays: 25% directly and 2% of the other 75%.
            const int64_t song = r % 4 == 0 ? static_cast<int64_t>(rng() % 2000) + 1
                                            : static_cast<int64_t>(rng() % size.songs) + 1;
            ZN_TRY_STATUS(st.reset());
            ZN_TRY_STATUS(
                st.bind_all({song, now - static_cast<int64_t>(rng() % (2 * 31'536'000))}));
            ZN_TRY(bool row, st.step());
            (void)row;
        }
        // Derives both columns from the history so that they agree with it. Songs without plays
        // have no row in c and keep 0 and null.
        ZN_TRY_STATUS(conn.exec(
            "UPDATE songs SET play_count = c.n, last_played = c.t FROM (SELECT song_id, COUNT(*) "
            "AS n, MAX(played_at) AS t FROM play_history GROUP BY song_id) c WHERE c.song_id = "
            "songs.id"));
    }

    // Playlists of every kind, with entries.
    {
        // Doubled braces come out of fmt as single ones, giving the JSON rules, and {0} puts now
        // into both rows.
        ZN_TRY_STATUS(conn.exec(fmt::format(
            "INSERT INTO playlists (name, kind, rules, created_at) VALUES "
            "('Recently added', 'smart', "
            "'{{\"match\":\"all\",\"rules\":[{{\"field\":\"date_added\",\"op\":\"within_days\","
            "\"value\":30}}],\"sort\":\"date_added\",\"limit\":100}}', {0}), "
            "('Top rated', 'smart', "
            "'{{\"match\":\"any\",\"rules\":[{{\"field\":\"rating\",\"op\":\"gte\",\"value\":4}},"
            "{{\"field\":\"favorite\",\"op\":\"is\",\"value\":true}}],\"sort\":\"rating\"}}', {0})",
            now)));
        ZN_TRY(auto pl,
               conn.prepare("INSERT INTO playlists (name, kind, created_at) VALUES (?1, ?2, ?3)"));
        ZN_TRY(auto entry, conn.prepare("INSERT INTO playlist_songs (playlist_id, song_id, "
                                        "position) VALUES (?1, ?2, ?3)"));
        // Every fifth playlist is a mixtape, starting with the first: 10 mixtapes and 40 normal
        // ones.
        for (int i = 0; i < 50; ++i) {
            ZN_TRY_STATUS(pl.reset());
            ZN_TRY_STATUS(
                pl.bind_all({words(rng, 2), std::string(i % 5 ? "normal" : "mixtape"), now}));
            ZN_TRY(bool row, pl.step());
            (void)row;
            // Must be read before the entries go in, as their inserts can change the last rowid.
            const int64_t pid = conn.last_insert_rowid();
            for (int64_t pos = 0; pos < 100; ++pos) {
                ZN_TRY_STATUS(entry.reset());
                // A song may be drawn twice for one playlist; the position tells the entries
                // apart.
                ZN_TRY_STATUS(
                    entry.bind_all({pid, static_cast<int64_t>(rng() % size.songs) + 1, pos}));
                ZN_TRY(bool r, entry.step());
                (void)r;
            }
        }
    }
    // The value is a JSON array built as plain text, so the folder must contain no quote or
    // backslash.
    ZN_TRY_STATUS(
        conn.execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('library_folders', ?1)",
                     {fmt::format("[\"{}\"]", kMusicFolder)}));
    ZN_TRY_STATUS(tx.commit());
    // As in the program: the catalogue indexes exist from start-up, and the first scan of an
    // empty library analyses the tables with them.
    ZN_TRY_STATUS(ensure_catalogue_indexes(conn));
    // The limit makes ANALYZE sample each index instead of reading it whole, so the statistics are
    // approximate. It runs after the indexes are built so that they are covered as well.
    return conn.exec("PRAGMA analysis_limit=400; ANALYZE;");
}

}  // namespace zunavo::bench
