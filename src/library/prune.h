#pragma once

#include <cstdint>

#include "core/db.h"

namespace zunavo {

// Removes albums, artists, genres and composers that nothing refers to and recomputes every
// album's year, artwork and display artist, in one transaction of its own: the connection must
// not be inside a transaction. On failure the transaction is rolled back, so the connection is
// never left inside it.
Status prune_library(db::Connection& conn);

// Deletes one song with its full-text row inside the caller's transaction. Credits, playlist
// entries and play history go with the song row through the schema's cascades.
Status delete_songs(db::Connection& conn, int64_t song_id);

}  // namespace zunavo
