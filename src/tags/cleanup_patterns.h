#pragma once

#include <string>
#include <vector>

#include "core/result.h"

namespace zunavo {

struct AppState;

// The user's clean-up words; absent or unparsable gives an empty list, never an error.
Result<std::vector<std::string>> load_cleanup_patterns(AppState& state);

}  // namespace zunavo
