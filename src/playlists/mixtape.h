#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/db.h"

namespace zunavo {

// Stores the mixtape's cover data exactly as given once it reads as one JSON value; otherwise
// "Invalid label: ..." and nothing is written. An unknown id changes nothing and is no failure.
// The caller holds the db lock.
Status set_playlist_meta(db::Connection& conn, int64_t playlist_id, const std::string& meta);

// In one transaction, puts the entries of `side_a` on side A and those of `side_b` on side B,
// each side numbered 0, 1, 2, ... in list order. Ids of no entry of this playlist change
// nothing. The caller holds the db lock.
Status arrange_mixtape(db::Connection& conn, int64_t playlist_id,
                       const std::vector<int64_t>& side_a, const std::vector<int64_t>& side_b);

}  // namespace zunavo
