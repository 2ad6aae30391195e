#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

// Why a start as root cannot go on, and what to do, or nothing when it can. The web engine ends
// the process at its start when run as root with its sandbox on, in its own words only; it runs
// without the sandbox when QTWEBENGINE_DISABLE_SANDBOX is set (at all) or its flags hold
// --no-sandbox. `root`: the effective user is root; `disable_sandbox`: that variable, null when
// unset; `engine_flags`: QTWEBENGINE_CHROMIUM_FLAGS.
std::optional<std::string> root_start_refusal(bool root, const char* disable_sandbox,
                                              std::string_view engine_flags);

// Why a start without a display cannot go on, or nothing when it can: one line that says what to
// do. Qt would end the process with its own words and an abort. A display is named by DISPLAY or
// WAYLAND_DISPLAY; a platform asked for in QT_QPA_PLATFORM (offscreen, a given display server) is
// left to Qt. Each argument is that variable, null when unset.
std::optional<std::string> no_display_refusal(const char* display, const char* wayland_display,
                                              const char* qpa_platform);

}  // namespace zunavo::shell
