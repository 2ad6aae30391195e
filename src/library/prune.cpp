#include "library/prune.h"

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <variant>
#include <vector>

namespace zunavo {

namespace {

// Whatever nothing refers to any more. The albums go before their figures are computed, the
// artists after, since an album that went may have been an artist's last.
constexpr const char* kDeleteEmptyAlbums =
    "DELETE FROM albums WHERE id NOT IN (SELECT album_id FROM songs WHERE album_id IS NOT NULL)";
constexpr const char* kDeleteOrphanNames =
    "DELETE FROM artists\n"
    "WHERE id NOT IN (SELECT artist_id FROM song_artists)\n"
    "AND id NOT IN (SELECT artist_id FROM albums WHERE artist_id IS NOT NULL);\n"
    "DELETE FROM genres WHERE id NOT IN (SELECT genre_id FROM songs WHERE genre_id IS NOT NULL);\n"
    "DELETE FROM composers WHERE id NOT IN (SELECT composer_id FROM song_composers);";

// What an album's songs make of its figures, gathered in one pass over the songs.
struct AlbumSongs {
    std::optional<int64_t> year;  // the greatest
    // The cover: that of the first song with one by missing flag, disc and track (no number
    // before any number, as std::optional orders them); the first found of equals.
    using CoverOrder = std::tuple<int64_t, std::optional<int64_t>, std::optional<int64_t>>;
    std::optional<std::string> artwork;
    CoverOrder artwork_order;
    // Song artists (texts compared byte by byte): the first present song's and whether another
    // present song's differs; of all songs, the greatest.
    std::optional<std::string> present_artist;
    bool present_varied = false;
    std::optional<std::string> any_artist;

    // A row of the songs scan in refresh_album_figures.
    void add(const db::Statement& row) {
        year = std::max(year, row.get_opt_int(1));  // an empty optional orders first
        const int64_t missing = row.get_int(3);
        if (!row.is_null(2)) {
            CoverOrder order{missing, row.get_opt_int(4), row.get_opt_int(5)};
            if (!artwork || order < artwork_order) {
                artwork = row.get_text(2);
                artwork_order = std::move(order);
            }
        }
        std::string artist = row.get_text(6);
        if (missing == 0) {
            if (!present_artist)
                present_artist = artist;
            else if (artist != *present_artist)
                present_varied = true;
        }
        if (!any_artist || artist > *any_artist) any_artist = std::move(artist);
    }

    // The album artist's name first; else the present songs' one artist, or "Various Artists"
    // when they differ; else (every song missing) the greatest song artist.
    db::Value display_artist(const db::Value& album_artist) const {
        if (!std::holds_alternative<std::nullptr_t>(album_artist)) return album_artist;
        if (present_artist) return present_varied ? "Various Artists" : *present_artist;
        return db::optional_value(any_artist);
    }
};

// Each album's year, artwork and display artist from its songs, written only where they
// differ: a pass that rewrote every row would fire every album trigger, and the kept catalogue
// data that follows the record of edits would then be computed whole after each small change.
// One pass over the songs serves every album; looking each album's songs up again for each
// figure costs a no-change rescan of a large library a third of its time.
Status refresh_album_figures(db::Connection& conn) {
    std::unordered_map<int64_t, AlbumSongs> albums;
    {
        ZN_TRY(auto songs,
               conn.prepare("SELECT album_id, year, artwork_path, missing, disc_number, "
                            "track_number, artist FROM songs NOT INDEXED "
                            "WHERE album_id IS NOT NULL"));
        while (true) {
            ZN_TRY(const bool row, songs.step());
            if (!row) break;
            albums[songs.get_int(0)].add(songs);
        }
    }
    // The figures that differ are gathered first and written once the albums are read.
    std::vector<std::vector<db::Value>> changes;
    {
        ZN_TRY(auto current, conn.prepare("SELECT albums.id, albums.year, albums.artwork_path, "
                                          "albums.display_artist, artists.name FROM albums "
                                          "LEFT JOIN artists ON artists.id = albums.artist_id"));
        static const AlbumSongs kNoSongs;
        while (true) {
            ZN_TRY(const bool row, current.step());
            if (!row) break;
            const int64_t id = current.get_int(0);
            const auto found = albums.find(id);
            const AlbumSongs& songs = found == albums.end() ? kNoSongs : found->second;
            db::Value year = db::optional_value(songs.year),
                      artwork = db::optional_value(songs.artwork),
                      artist = songs.display_artist(current.get_value(4));
            if (year != current.get_value(1) || artwork != current.get_value(2) ||
                artist != current.get_value(3))
                changes.push_back({id, std::move(year), std::move(artwork), std::move(artist)});
        }
    }
    ZN_TRY(auto update, conn.prepare("UPDATE albums SET year = ?2, artwork_path = ?3, "
                                     "display_artist = ?4 WHERE id = ?1"));
    for (const auto& change : changes) {
        ZN_TRY_STATUS(update.reset());
        ZN_TRY_STATUS(update.bind_all(change));
        ZN_TRY(const bool row, update.step());
        (void)row;
    }
    return {};
}

}  // namespace

Status prune_library(db::Connection& conn) {
    // A failure rolls the whole step back (the transaction's end), so the caller's connection
    // (possibly the shared one) is never left inside it.
    ZN_TRY(auto tx, db::Transaction::begin(conn));
    ZN_TRY_STATUS(conn.exec(kDeleteEmptyAlbums));
    ZN_TRY_STATUS(refresh_album_figures(conn));
    ZN_TRY_STATUS(conn.exec(kDeleteOrphanNames));
    return tx.commit();
}

Status delete_songs(db::Connection& conn, int64_t song_id) {
    ZN_TRY_STATUS(conn.execute("DELETE FROM songs_fts WHERE rowid = ?1", {song_id}));
    return conn.execute("DELETE FROM songs WHERE id = ?1", {song_id});
}

}  // namespace zunavo
