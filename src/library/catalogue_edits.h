#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/db.h"

namespace zunavo {

// A record in the library file of what each write to the catalogue touched: triggers append
// the songs, albums and artists a change concerns (with the album and artist a song or an
// album had before it) under a rising sequence number, whoever writes, this program or
// another. Data derived from the whole catalogue can then be brought up to date from the
// few songs that changed instead of being computed again from every song.
//
// The record keeps only its latest few thousand entries (the triggers trim it as they go),
// so a reader that has fallen further behind learns that the record cannot tell it what
// changed, and computes its data whole.
//
// Creates the table and its triggers when missing; safe at every start-up. The caller holds
// the db lock.
Status ensure_catalogue_edits(db::Connection& conn);

// What changed in the catalogue between two positions of the record; each list sorted,
// each id once.
struct CatalogueEdits {
    std::vector<int64_t> songs;    // rows, credits, full-text rows or plays removed
    std::vector<int64_t> albums;   // albums changed or removed, and those songs left
    std::vector<int64_t> artists;  // artists renamed or removed, credits given or taken
                                   // and album artists before a change
};

// The record's position: the sequence number of its latest entry (0 before any). Read inside
// the caller's snapshot. nullopt when the library keeps no complete record (its table or one
// of its triggers is missing) or it cannot be read, and nothing can be brought up to date
// from it.
std::optional<int64_t> catalogue_edits_position(db::Connection& conn);

// A writer's transaction that adds more songs than could be brought in one by one anyway (a
// first scan) may pause the record for itself: inside its transaction nothing is recorded.
// Resuming, before the commit, leaves a gap in the record's numbers, so that every reader
// from before computes its data whole. A transaction rolled back takes its pause along.
Status pause_edit_recording(db::Connection& conn);
Status resume_edit_recording(db::Connection& conn);

// The edits after position `since` up to `upto`: nullopt when the record cannot tell (its
// entries after `since` were trimmed, or it was reset) or more than `most_songs` songs
// changed.
Result<std::optional<CatalogueEdits>> catalogue_edits_between(db::Connection& conn, int64_t since,
                                                              int64_t upto, size_t most_songs);

}  // namespace zunavo
