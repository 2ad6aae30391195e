#pragma once

#include "core/db.h"

namespace zunavo {

// Creates, when missing, the indexes the catalogue's reads need on a large library: one per
// song-list order over present songs, album summaries, album and artist names in list order,
// favourites, forgotten favourites, the folder walk, the look-ups by genre, artist and
// composer, and the catalogue's own flag and play indexes. Safe to run at every start-up; the
// caller holds the db lock.
Status ensure_catalogue_indexes(db::Connection& conn);

// Drops those of these indexes that a new song, album or artist lands anywhere in (the
// song-list orders, album summaries, the folder walk, the name orders and the look-ups by
// genre, artist and composer), and the flag and play indexes, so that a large import into an
// empty catalogue writes its songs without them and builds them once at its end with
// ensure_catalogue_indexes: each of them would have a commit write pages for the values a
// chunk's rows scatter over, or rewrite its last pages for a few bytes a song. Reads stay
// correct meanwhile, only slower. The caller holds the library write lock.
Status drop_indexes_for_first_import(db::Connection& conn);

}  // namespace zunavo
