#pragma once

#include <vector>

#include "core/db.h"
#include "library/song_query.h"

namespace zunavo {

// Groups of present songs sharing title, artist (white space around them and letter case
// ignored) and length to the nearest second. The caller holds the db lock.
Result<std::vector<std::vector<Song>>> find_duplicates(db::Connection& conn);

// Length in whole seconds, halves away from zero, saturating; not a number counts as 0.
int64_t rounded_seconds(double duration);

}  // namespace zunavo
