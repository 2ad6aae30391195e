#pragma once

#include <string>
#include <vector>

#include "core/db.h"
#include "core/json.h"
#include "library/playlist_summary.h"
#include "library/song_query.h"

namespace zunavo {

// One playlist with its songs in playing order. For playlists made of entries, entry_ids and
// sides run parallel to songs; for a smart playlist both stay empty.
struct PlaylistPage {
    PlaylistSummary playlist;
    std::vector<Song> songs;
    std::vector<int64_t> entry_ids;
    std::vector<std::string> sides;
};

// A smart playlist's songs come from its rules, compiled afresh; any other kind lists its
// entries whose songs are present, by side, position and entry id. The caller holds the db
// lock; an unknown id fails with "Query returned no rows".
Result<PlaylistPage> load_playlist_page(db::Connection& conn, int64_t id);

Json playlist_page_to_json(const PlaylistPage& page);

// The text of playlist_page_to_json(load_playlist_page(conn, id)); a smart playlist's is kept
// (smart_playlist_text). The caller holds the db lock.
Result<JsonText> playlist_page_text(db::Connection& conn, int64_t id);

}  // namespace zunavo
