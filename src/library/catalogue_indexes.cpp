#include "library/catalogue_indexes.h"

namespace zunavo {

Status ensure_catalogue_indexes(db::Connection& conn) {
    return conn.exec(
        // One per song-list order, over present songs only. Partial indexes: they serve the
        // lists' "missing = 0" without luring the planner into them for other conditions.
        "CREATE INDEX IF NOT EXISTS songs_order_title ON songs(title COLLATE NOCASE) "
        "WHERE missing = 0;"
        "CREATE INDEX IF NOT EXISTS songs_order_artist ON songs(artist COLLATE NOCASE, album_id, "
        "disc_number, track_number) WHERE missing = 0;"
        "CREATE INDEX IF NOT EXISTS songs_order_year ON songs(year, album_id, disc_number, "
        "track_number) WHERE missing = 0;"
        "CREATE INDEX IF NOT EXISTS songs_order_duration ON songs(duration) WHERE missing = 0;"
        "CREATE INDEX IF NOT EXISTS songs_order_added ON songs(date_added) WHERE missing = 0;"
        "CREATE INDEX IF NOT EXISTS songs_order_plays ON songs(play_count, last_played) "
        "WHERE missing = 0;"
        // Album summaries count present songs and their length without reading song rows; the
        // album and artist counts walk it whole.
        "CREATE INDEX IF NOT EXISTS songs_album_present ON songs(album_id, missing, duration, "
        "date_added);"
        // Every song answer gives its album's mean loudness: along this index the mean is
        // read without the album's song rows.
        "CREATE INDEX IF NOT EXISTS songs_album_loudness ON songs(album_id, loudness) "
        "WHERE loudness IS NOT NULL;"
        // Albums of one album artist (artist pages and artist links).
        "CREATE INDEX IF NOT EXISTS albums_artist ON albums(artist_id);"
        // Forgotten favourites, in their order.
        "CREATE INDEX IF NOT EXISTS songs_forgotten ON songs(play_count, rating, last_played) "
        "WHERE missing = 0 AND (favorite = 1 OR rating >= 4);"
        // Favourite songs, in their list's order.
        "CREATE INDEX IF NOT EXISTS songs_favorites ON songs(title COLLATE NOCASE) "
        "WHERE favorite = 1 AND missing = 0;"
        // Album names in list order: the album order of the song list starts from a name.
        "CREATE INDEX IF NOT EXISTS albums_name ON albums(name COLLATE NOCASE);"
        // Artist names in list order.
        "CREATE INDEX IF NOT EXISTS artists_name ON artists(name COLLATE NOCASE);"
        // The folder view walks present songs in path order with all that its tiles need
        // (the flag too, so that no song row is read). Two indexes of an earlier version of
        // this list go.
        "DROP INDEX IF EXISTS songs_folder;"
        "DROP INDEX IF EXISTS songs_present_album;"
        "CREATE INDEX IF NOT EXISTS songs_folder_walk ON songs(path, duration, artwork_path, "
        "album_id, missing) WHERE missing = 0;"
        // Genre, credit and composer look-ups by the other side; the catalogue's own schema makes
        // them too, and a first import drops them for its duration.
        "CREATE INDEX IF NOT EXISTS songs_genre ON songs(genre_id);"
        "CREATE INDEX IF NOT EXISTS song_artists_artist ON song_artists(artist_id);"
        "CREATE INDEX IF NOT EXISTS song_composers_composer ON song_composers(composer_id);");
}

Status drop_indexes_for_first_import(db::Connection& conn) {
    ZN_TRY(auto tx, db::Transaction::begin(conn, true));
    ZN_TRY_STATUS(
        conn.exec("DROP INDEX IF EXISTS songs_order_title;"
                  "DROP INDEX IF EXISTS songs_order_artist;"
                  "DROP INDEX IF EXISTS songs_order_year;"
                  "DROP INDEX IF EXISTS songs_order_duration;"
                  "DROP INDEX IF EXISTS songs_order_added;"
                  "DROP INDEX IF EXISTS songs_order_plays;"
                  "DROP INDEX IF EXISTS songs_album_present;"
                  "DROP INDEX IF EXISTS songs_folder_walk;"
                  "DROP INDEX IF EXISTS songs_genre;"
                  "DROP INDEX IF EXISTS song_artists_artist;"
                  "DROP INDEX IF EXISTS song_composers_composer;"
                  "DROP INDEX IF EXISTS albums_name;"
                  "DROP INDEX IF EXISTS albums_artist;"
                  "DROP INDEX IF EXISTS artists_name;"));
    return tx.commit();
}

}  // namespace zunavo
