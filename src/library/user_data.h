#pragma once

#include <vector>

#include "core/db.h"
#include "library/song_query.h"

namespace zunavo {

// Flips the favourite flag and answers the stored value. The caller holds the db lock.
Result<bool> toggle_favorite(db::Connection& conn, int64_t song_id);
// Stores the rating clamped to 0..5.
Status rate_song(db::Connection& conn, int64_t song_id, int64_t stars);
// Counts one play at `now`: play count, last-played time and a history row.
Status record_play(db::Connection& conn, int64_t song_id, int64_t now);
Result<std::vector<Song>> favorite_songs(db::Connection& conn);
Result<std::vector<Song>> recent_songs(db::Connection& conn, int64_t limit);

}  // namespace zunavo
