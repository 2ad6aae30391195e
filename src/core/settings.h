#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/db.h"

namespace zunavo {

struct AppState;

// Statements of the settings store; the caller holds the db lock.
Result<std::optional<std::string>> get_setting(db::Connection& conn, const std::string& key);
Status set_setting(db::Connection& conn, const std::string& key, const std::string& value);
Status delete_setting(db::Connection& conn, const std::string& key);

// A boolean setting is off only when stored as exactly "false"; absent or anything else is on.
bool setting_flag_value(const std::optional<std::string>& stored);

// These take and release the db lock themselves.
Result<bool> composer_fallback_enabled(AppState& state);
Result<bool> load_watch_enabled(AppState& state);
// The user's clean-up words; absent or unparsable gives an empty list, never an error.
Result<std::vector<std::string>> load_cleanup_patterns(AppState& state);

}  // namespace zunavo
