#include "library/catalogue_indexes.h"

#include <string>
#include <string_view>

namespace zunavo {

namespace {

struct CatalogueIndex {
    std::string_view name;
    std::string_view definition;  // what follows "ON"
    // Whether a first import drops it and builds it at its end (drop_indexes_for_first_import).
    bool rebuilt;
};

constexpr CatalogueIndex kIndexes[] = {
    // One per song-list order, over present songs only. Partial indexes: they serve the lists'
    // "missing = 0" without luring the planner into them for other conditions.
    {"songs_order_title", "songs(title COLLATE NOCASE) WHERE missing = 0", true},
    {"songs_order_artist",
     "songs(artist COLLATE NOCASE, album_id, disc_number, track_number) WHERE missing = 0", true},
    {"songs_order_year", "songs(year, album_id, disc_number, track_number) WHERE missing = 0",
     true},
    {"songs_order_duration", "songs(duration) WHERE missing = 0", true},
    {"songs_order_added", "songs(date_added) WHERE missing = 0", true},
    {"songs_order_plays", "songs(play_count, last_played) WHERE missing = 0", true},
    // Album summaries count present songs and their length without reading song rows; the
    // album and artist counts walk it whole.
    {"songs_album_present", "songs(album_id, missing, duration, date_added)", true},
    // Every song answer gives its album's mean loudness: along this index the mean is read
    // without the album's song rows.
    {"songs_album_loudness", "songs(album_id, loudness) WHERE loudness IS NOT NULL", false},
    // Albums of one album artist (artist pages and artist links).
    {"albums_artist", "albums(artist_id)", true},
    // Forgotten favourites, in their order.
    {"songs_forgotten",
     "songs(play_count, rating, last_played) WHERE missing = 0 AND (favorite = 1 OR rating >= 4)",
     false},
    // Favourite songs, in their list's order.
    {"songs_favorites", "songs(title COLLATE NOCASE) WHERE favorite = 1 AND missing = 0", false},
    // Album names in list order: the album order of the song list starts from a name.
    {"albums_name", "albums(name COLLATE NOCASE)", true},
    // Artist names in list order.
    {"artists_name", "artists(name COLLATE NOCASE)", true},
    // The folder view walks present songs in path order with all that its tiles need (the flag
    // too, so that no song row is read).
    {"songs_folder_walk",
     "songs(path, duration, artwork_path, album_id, missing) WHERE missing = 0", true},
    // Genre, credit and composer look-ups by the other side; the catalogue's own schema makes
    // them too, with these definitions.
    {"songs_genre", "songs(genre_id)", true},
    {"song_artists_artist", "song_artists(artist_id)", true},
    {"song_composers_composer", "song_composers(composer_id)", true},
    // The catalogue's own flag and play indexes, with its definitions. Every new song lands at
    // their end, yet each commit rewrites their last pages for a few bytes a song: the rows of
    // a first import are written more cheaply without them, and built into them once.
    {"songs_missing", "songs(missing)", true},
    {"songs_last_played", "songs(last_played)", true},
    {"songs_loudness_state", "songs(loudness_state)", true},
};

}  // namespace

Status ensure_catalogue_indexes(db::Connection& conn) {
    // Two indexes of an earlier version of this list go.
    std::string sql =
        "DROP INDEX IF EXISTS songs_folder; DROP INDEX IF EXISTS songs_present_album;";
    for (const auto& index : kIndexes) {
        sql += "CREATE INDEX IF NOT EXISTS ";
        sql += index.name;
        sql += " ON ";
        sql += index.definition;
        sql += ";";
    }
    return conn.exec(sql);
}

Status drop_indexes_for_first_import(db::Connection& conn) {
    std::string sql;
    for (const auto& index : kIndexes)
        if (index.rebuilt) {
            sql += "DROP INDEX IF EXISTS ";
            sql += index.name;
            sql += ";";
        }
    ZN_TRY(auto tx, db::Transaction::begin(conn));
    ZN_TRY_STATUS(conn.exec(sql));
    return tx.commit();
}

}  // namespace zunavo
