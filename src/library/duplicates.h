#pragma once

#include <memory>
#include <vector>

#include "core/db.h"
#include "library/catalogue_changes.h"
#include "library/song_query.h"

namespace zunavo {

// Groups of present songs sharing title, artist (white space around them and letter case
// ignored) and length to the nearest second. The caller holds the db lock.
// The candidates are kept with the connection until the catalogue changes.
Result<std::vector<std::vector<Song>>> find_duplicates(db::Connection& conn);
// The duplicate candidates as kept data, for the catalogue refresher (computed from the start).
std::unique_ptr<KeptData> kept_duplicate_candidates();

// Length in whole seconds, halves away from zero, saturating; not a number counts as 0.
int64_t rounded_seconds(double duration);

}  // namespace zunavo
