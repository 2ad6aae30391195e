#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"
#include "library/catalogue_changes.h"

namespace zunavo {

// The songs a smart playlist's stored rules select, read leniently (no text or unreadable text
// gives every present song in album order).
//
// Both answers are kept with the connection per rules text while nothing they read can have
// changed: a rule set that reads no listening data (ratings, favourites, plays) survives
// listening, and any other change of the library computes it again. Rule sets with day
// cut-offs move with the clock and are computed on every call, as is the order of a random
// sort. The caller holds the db lock.

// The number of songs, capped at the rule set's limit of 1 or more.
Result<int64_t> smart_song_count(db::Connection& conn, const std::optional<std::string>& rules);

// The songs' ids in the rule set's order, up to its limit. Songs equal in every term of the
// order come by id.
Result<std::vector<int64_t>> smart_song_ids(db::Connection& conn,
                                            const std::optional<std::string>& rules);

// The kept answers as kept data, for the catalogue refresher: after a change, the rule sets
// asked for before it are answered again off the shared connection's lock.
std::unique_ptr<KeptData> kept_smart_songs();

}  // namespace zunavo
