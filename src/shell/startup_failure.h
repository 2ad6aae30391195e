#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace zunavo::shell {

// Why a start-up failed, as far as what the user can do next depends on it.
enum class StartupCause {
    in_use,       // another program holds the library
    damaged,      // SQLite reads the library as damaged, in its file or through its log
    foreign_log,  // the log beside the library was written for another file
    unwritable,   // a folder the program must write in cannot be written
    other,
};

StartupCause startup_cause(const AppError& error);

// The next step for a cause, one line; `folder` is the folder that cannot be written (for
// `unwritable`), `library` the library's database file (for `damaged` and `foreign_log`: it names
// the three files to move together and their folder). Empty for `other`.
std::string startup_next_step(StartupCause cause, const std::filesystem::path& folder,
                              const std::filesystem::path& library);

// The text of the failure box: that the program could not start, the error's own text, the
// next step, and where the library is kept when that is known.
std::string startup_failure_text(const AppError& error, const std::filesystem::path& folder,
                                 const std::optional<std::filesystem::path>& library);

// The first of `folders` that cannot be written: the folder itself or, when it does not exist
// yet, the nearest folder above it that does. None when every one can.
std::optional<std::filesystem::path> first_unwritable_folder(
    const std::vector<std::filesystem::path>& folders);

}  // namespace zunavo::shell
