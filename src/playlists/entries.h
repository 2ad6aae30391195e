#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"

namespace zunavo {

// Entries of normal playlists and mixtapes: rows of playlist_songs. Display order is present
// songs first, then missing ones; within each by side, position and entry id. Every function
// here runs on a connection whose db lock the caller holds.

// The playlist's entry ids in display order.
Result<std::vector<int64_t>> entry_ids_in_order(db::Connection& conn, int64_t playlist_id);
// Sets each listed entry's position to its index in `ids`.
Status renumber_entries(db::Connection& conn, int64_t playlist_id, const std::vector<int64_t>& ids);
// Total length in seconds of the songs on one side, missing songs included.
Result<double> side_duration(db::Connection& conn, int64_t playlist_id, const std::string& side);
// Seconds each side of a mixtape holds: half the meta's `tape` minutes, else 30 minutes.
double side_capacity(const std::optional<std::string>& meta);

// Each operation below runs in one transaction: all of its changes or none.

// Appends the songs after the playlist's largest position. A given side is "B" for exactly
// "B" and "A" otherwise; without one a mixtape fills side A up to its capacity and then side B,
// and other kinds use side A. Fails for an unknown playlist or song.
Status add_playlist_entries(db::Connection& conn, int64_t playlist_id,
                            const std::vector<int64_t>& song_ids,
                            const std::optional<std::string>& side);
// Deletes those of the entries that belong to the playlist, then renumbers it.
Status remove_playlist_entries(db::Connection& conn, int64_t playlist_id,
                               const std::vector<int64_t>& entry_ids);
// Moves the entry at display index `from` to index `to` and renumbers; indexes past the end
// change nothing.
Status move_playlist_entry(db::Connection& conn, int64_t playlist_id, uint64_t from, uint64_t to);

}  // namespace zunavo
