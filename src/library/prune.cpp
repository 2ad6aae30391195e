#include "library/prune.h"

namespace zunavo {

namespace {

// The album figures are computed once per album and written only where they differ: a pass
// that rewrote every row would fire every album trigger, and the kept catalogue data that
// follows the record of edits would then be computed whole after each small change.
constexpr const char* kPruneBatch =
    "BEGIN;\n"
    "DELETE FROM albums WHERE id NOT IN (SELECT album_id FROM songs WHERE album_id IS NOT NULL);\n"
    "WITH fresh AS (SELECT id,\n"
    "(SELECT MAX(year) FROM songs WHERE album_id = albums.id) AS year,\n"
    "(SELECT artwork_path FROM songs WHERE album_id = albums.id\n"
    "AND artwork_path IS NOT NULL\n"
    "ORDER BY missing, disc_number, track_number LIMIT 1) AS artwork_path,\n"
    "COALESCE(\n"
    "(SELECT name FROM artists WHERE id = albums.artist_id),\n"
    "(SELECT CASE WHEN COUNT(DISTINCT artist) > 1 THEN 'Various Artists' ELSE MAX(artist) END\n"
    "FROM songs WHERE album_id = albums.id AND missing = 0),\n"
    "(SELECT MAX(artist) FROM songs WHERE album_id = albums.id)) AS display_artist\n"
    "FROM albums)\n"
    "UPDATE albums SET year = fresh.year, artwork_path = fresh.artwork_path,\n"
    "display_artist = fresh.display_artist\n"
    "FROM fresh WHERE fresh.id = albums.id AND (albums.year IS NOT fresh.year\n"
    "OR albums.artwork_path IS NOT fresh.artwork_path\n"
    "OR albums.display_artist IS NOT fresh.display_artist);\n"
    "DELETE FROM artists\n"
    "WHERE id NOT IN (SELECT artist_id FROM song_artists)\n"
    "AND id NOT IN (SELECT artist_id FROM albums WHERE artist_id IS NOT NULL);\n"
    "DELETE FROM genres WHERE id NOT IN (SELECT genre_id FROM songs WHERE genre_id IS NOT NULL);\n"
    "DELETE FROM composers WHERE id NOT IN (SELECT composer_id FROM song_composers);\n"
    "COMMIT;";

}  // namespace

Status prune_library(db::Connection& conn) {
    auto st = conn.exec(kPruneBatch);
    // A failed statement stops the batch inside its open transaction; end it here so the
    // caller's connection (possibly the shared one) is usable again.
    if (!st && conn.in_transaction()) (void)conn.exec("ROLLBACK");
    return st;
}

Status delete_songs(db::Connection& conn, int64_t song_id) {
    ZN_TRY_STATUS(conn.execute("DELETE FROM songs_fts WHERE rowid = ?1", {song_id}));
    return conn.execute("DELETE FROM songs WHERE id = ?1", {song_id});
}

}  // namespace zunavo
