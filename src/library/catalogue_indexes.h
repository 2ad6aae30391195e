#pragma once

#include "core/db.h"

namespace zunavo {

// Creates, when missing, the indexes the catalogue's reads need on a large library: one per
// song-list order over present songs, album summaries, album and artist names in list order,
// favourites, forgotten favourites and the folder walk. Safe to run at every start-up; the
// caller holds the db lock.
Status ensure_catalogue_indexes(db::Connection& conn);

}  // namespace zunavo
