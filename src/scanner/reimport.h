#pragma once

#include <vector>

#include "core/result.h"
#include "tags/tag_records.h"

namespace zunavo {
struct AppState;
}

namespace zunavo::scanner {

// Reads the files of songs whose tags were just written back into their catalogue rows (each
// song under its own id, against the first music folder that holds it), in one transaction,
// then prunes. Takes the db lock itself; the caller may hold the library write lock.
Status reimport_songs(AppState& state, const std::vector<SongPath>& songs);

}  // namespace zunavo::scanner
