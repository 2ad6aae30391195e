#pragma once

#include "core/json.h"
#include "core/result.h"

namespace zunavo {

struct AppState;

// The Settings record the page reads: musicFolder, folders, watchEnabled, scanning,
// composerFallback, cleanupPatterns, in this order. Each reader takes the db lock itself,
// so the record is not one atomic snapshot.
Result<Json> load_settings(AppState& state);

}  // namespace zunavo
