#pragma once

#include <vector>

#include "core/db.h"
#include "library/song_query.h"

namespace zunavo {

// Songs whose file was not found, by path. The caller holds the db lock.
Result<std::vector<Song>> missing_songs(db::Connection& conn);

// Deletes every missing song in one transaction (rolled back on failure), then runs the prune
// step. Answers how many songs were removed. The caller holds the write lock and the db lock.
Result<int64_t> purge_missing_songs(db::Connection& conn);

}  // namespace zunavo
