/*
 * Builds the page of one playlist, its fields plus its songs, as a struct, as JSON or as finished
 * text. Loading reads the fields first, because the kind decides where the songs come from: a
 * smart playlist's rules yield ids that are then looked up, while other kinds join their entries
 * to the shared song select.
 */
#include "playlists/playlist_page.h"

#include "library/smart_songs.h"
#include "library/smart_texts.h"

namespace zunavo {

namespace {

// The shared song columns with the entry's id and side in front of them.
std::string entries_sql() {
    std::string sql(kSongSelect);
    const std::string_view first = "SELECT ";
    // Only the first "SELECT " is replaced, so the entry id and side become columns 0 and 1 and
    // the song's own columns start at 2, the offset load_entries passes to song_from_row.
    if (auto at = sql.find(first); at != std::string::npos)
        sql.replace(at, first.size(), "SELECT ps.id, ps.side, ");
    sql +=
        " JOIN playlist_songs ps ON ps.song_id = s.id\n"
        "         WHERE ps.playlist_id = ?1 AND s.missing = 0 ORDER BY ps.side, ps.position, ps.id";
    return sql;
}

Status load_entries(db::Connection& conn, PlaylistPage& page) {
    ZN_TRY(auto st, conn.prepare(entries_sql()));
    ZN_TRY_STATUS(st.bind(1, page.playlist.id));
    while (true) {
        ZN_TRY(bool row, st.step());
        if (!row) break;
        ZN_TRY(int64_t entry, column::integer(st, 0));
        ZN_TRY(std::string side, column::text(st, 1));
        ZN_TRY(Song song, song_from_row(st, 2));
        // Appended only once the whole row has been read, which keeps the three lists the same
        // length.
        page.entry_ids.push_back(entry);
        page.sides.push_back(std::move(side));
        page.songs.push_back(std::move(song));
    }
    return {};
}

}  // namespace

Result<PlaylistPage> load_playlist_page(db::Connection& conn, int64_t id) {
    PlaylistPage page;
    ZN_TRY(page.playlist, load_playlist_fields(conn, id));
    if (page.playlist.kind == "smart") {
        ZN_TRY(auto ids, smart_song_ids(conn, page.playlist.rules));
        ZN_TRY(page.songs, songs_by_ids(conn, ids));
    } else {
        ZN_TRY_STATUS(load_entries(conn, page));
    }
    // Both lists hold exactly the songs the summary counts.
    page.playlist.song_count = static_cast<int64_t>(page.songs.size());
    return page;
}

Result<JsonText> playlist_page_text(db::Connection& conn, int64_t id) {
    ZN_TRY(PlaylistSummary summary, load_playlist_fields(conn, id));
    // A smart playlist is answered here without building a PlaylistPage.
    if (summary.kind == "smart") return smart_playlist_text(conn, summary);
    ZN_TRY(auto page, load_playlist_page(conn, id));
    return std::make_shared<const std::string>(dump_json(playlist_page_to_json(page)));
}

Json playlist_page_to_json(const PlaylistPage& page) {
    Json j = Json::object();
    j["playlist"] = playlist_summary_to_json(page.playlist);
    j["songs"] = songs_to_json(page.songs);
    j["entryIds"] = Json(page.entry_ids);
    j["sides"] = Json(page.sides);
    return j;
}

}  // namespace zunavo
