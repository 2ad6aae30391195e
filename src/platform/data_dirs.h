#pragma once

#include <filesystem>

#include "core/result.h"

namespace zunavo::platform {

inline constexpr const char* kAppIdentifier = "com.orvik.zunavo";

// The per-user folders named by the application identifier. The roaming and the local data
// folder are the same on Linux ($XDG_DATA_HOME/<id>); the playback cache lives under
// $XDG_CACHE_HOME/<id>. A folder that cannot be resolved is a Shell error.
Result<std::filesystem::path> data_dir();
Result<std::filesystem::path> local_data_dir();
Result<std::filesystem::path> cache_dir();

}  // namespace zunavo::platform
