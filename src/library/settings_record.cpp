/*
 * Collects the library folders, three stored options and the scanning flag into one JSON object;
 * the first reader to fail ends the call with its error, so no partial record is returned.
 */
#include "library/settings_record.h"

#include "core/app_state.h"
#include "core/settings.h"
#include "library/library_folders.h"

namespace zunavo {

Result<Json> load_settings(AppState& state) {
    ZN_TRY(auto folders, load_library_folders(state));
    ZN_TRY(bool watch, load_watch_enabled(state));
    const bool scanning = state.scanning.load();
    ZN_TRY(bool fallback, composer_fallback_enabled(state));
    ZN_TRY(auto patterns, load_cleanup_patterns(state));
    Json out = Json::object();
    // The first folder, or null when there are none.
    out["musicFolder"] = folders.empty() ? Json(nullptr) : Json(folders.front());
    out["folders"] = folders;
    out["watchEnabled"] = watch;
    out["scanning"] = scanning;
    out["composerFallback"] = fallback;
    out["cleanupPatterns"] = patterns;
    return out;
}

}  // namespace zunavo
