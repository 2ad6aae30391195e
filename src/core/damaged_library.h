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

// The error of opening a library beside a write-ahead log that was not written for its file:
// one from another library, or the log of a later run beside a copy put back from a backup.
// The file alone is sound, and neither file is changed.
AppError foreign_log_error();
bool is_foreign_log(const AppError& error);

// What the user does then, one line: put back the file the log belongs with; or open the
// library file as it is, without the log's changes (said so), once the log and the log's index
// are moved aside and kept.
std::string foreign_log_step(const std::filesystem::path& library);

}  // namespace zunavo
