#pragma once

#include <filesystem>
#include <string>

#include "core/error.h"

namespace zunavo {

// Whether an error of opening the library says that SQLite reads it as damaged, in its file or
// through its write-ahead log.
bool is_damaged_library(const AppError& error);

// What the user does with a damaged library, one line: the library is the database file
// `library` together with its write-ahead log and the log's index beside it, and the three go
// aside together (the log alone, left behind, would be read into the next library, or emptied).
std::string damaged_library_step(const std::filesystem::path& library);

}  // namespace zunavo
