#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace zunavo {

inline constexpr const char* kProductName = "Zunavo";
inline constexpr const char* kVersion = "0.1.0";

// {"name": "Zunavo", "version": "0.1.0"}
Json app_info_record();

// The target of a developer link kind ("website" or "email"), or "Unknown link".
Result<std::string> developer_link_target(const std::string& kind);

// Writes a PNG the page drew to the chosen path: the name must end in .png (any case) and the
// bytes must start with the PNG signature's first four bytes. The file is written under a
// temporary name and renamed, so a failed write keeps the old file.
Status save_png(const std::string& path, const std::vector<uint8_t>& data);

}  // namespace zunavo
