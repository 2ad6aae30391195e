/*
 * Turns what is known at start-up into words for the user. For an error that already happened,
 * startup_failure_text classifies it with startup_cause, asks startup_next_step for advice and
 * joins the parts. The other functions look ahead at folders, root and the display, and return
 * nothing when they see no obstacle. The root and display checks work from their arguments alone,
 * while the folder check reads the disk.
 */
#include "shell/startup_failure.h"

#include "core/damaged_library.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zunavo::shell {

namespace fs = std::filesystem;

namespace {

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The whole parenthesised tail is compared, so 13 does not match a text that ends in "(os error
// 113)".
bool is_os_error(const std::string& text, int errnum) {
    return ends_with(text, "(os error " + std::to_string(errnum) + ")");
}

}  // namespace

StartupCause startup_cause(const AppError& error) {
    const std::string& text = error.text();
    switch (error.kind()) {
        case AppError::Kind::Sql:
            // These codes are recognised by their exact message: a text that adds anything to
            // sqlite3_errstr's wording does not match.
            if (text == sqlite3_errstr(SQLITE_BUSY) || text == sqlite3_errstr(SQLITE_LOCKED))
                return StartupCause::in_use;
            // Asked before damage, so that another file's log gets its own advice even if
            // is_damaged_library would accept the error too.
            if (is_foreign_log(error)) return StartupCause::foreign_log;
            if (is_damaged_library(error)) return StartupCause::damaged;
            if (text == sqlite3_errstr(SQLITE_READONLY) || text == sqlite3_errstr(SQLITE_CANTOPEN))
                return StartupCause::unwritable;
            return StartupCause::other;
        case AppError::Kind::Io:
            if (is_os_error(text, EACCES) || is_os_error(text, EROFS) || is_os_error(text, EPERM))
                return StartupCause::unwritable;
            return StartupCause::other;
        default:
            return StartupCause::other;
    }
}

std::string startup_next_step(StartupCause cause, const fs::path& folder, const fs::path& library) {
    switch (cause) {
        case StartupCause::in_use:
            return "Another program is using the library. Close it, then start Zunavo again.";
        case StartupCause::damaged:
            return damaged_library_step(library);
        case StartupCause::foreign_log:
            return foreign_log_step(library);
        case StartupCause::unwritable:
            return "Zunavo cannot write in the folder " + folder.string() +
                   ". Make it writable, then start Zunavo again.";
        case StartupCause::other:
            break;
    }
    return {};
}

std::string startup_failure_text(const AppError& error, const fs::path& folder,
                                 const std::optional<fs::path>& library) {
    std::string text = "Zunavo could not start.\n\n" + error.text();
    // Without the library's path, the library is named as the usual file in `folder`.
    const fs::path file = library ? *library : folder / "library.db";
    if (std::string step = startup_next_step(startup_cause(error), folder, file); !step.empty())
        text += "\n\n" + step;
    if (library) text += "\n\nLibrary file: " + library->string();
    return text;
}

std::optional<fs::path> first_unwritable_folder(const std::vector<fs::path>& folders) {
    for (fs::path folder : folders) {
        std::error_code ec;
        // Climbs to the nearest existing folder: with /a/b there and /a/b/c/d missing, it tries d,
        // then c, and stops at b. has_relative_path ends the climb at the root, and ec keeps a
        // failed lookup from throwing.
        while (!fs::is_directory(folder, ec) && folder.has_relative_path())
            folder = folder.parent_path();
        // Making an entry in a folder needs both write and search permission. access() judges by
        // the real user ID, not the effective one.
        if (::access(folder.c_str(), W_OK | X_OK) != 0) return folder;
    }
    return std::nullopt;
}

std::optional<std::string> root_start_refusal(bool root, const char* disable_sandbox,
                                              std::string_view engine_flags) {
    if (!root || disable_sandbox != nullptr) return std::nullopt;
    for (std::size_t at = 0; at < engine_flags.size();) {
        // After the last flag find gives npos, which min turns into the text's length; `at` then
        // lands one past the end and the loop stops. Two spaces in a row give an empty word, which
        // matches nothing.
        const std::size_t end = std::min(engine_flags.find(' ', at), engine_flags.size());
        if (engine_flags.substr(at, end - at) == "--no-sandbox") return std::nullopt;
        at = end + 1;
    }
    return std::string(
        "Zunavo cannot start as root: the web engine that draws its window does not run as root "
        "while its sandbox is on, and the sandbox is what keeps the page apart from the rest of "
        "the system.\n"
        "Start Zunavo as a normal user. If you must run it as root, and accept that its page then "
        "runs without that sandbox, start it with the sandbox off:\n"
        "  QTWEBENGINE_DISABLE_SANDBOX=1 zunavo\n");
}

std::optional<std::string> no_display_refusal(const char* display, const char* wayland_display,
                                              const char* qpa_platform) {
    // An empty variable counts as unset here, whereas root_start_refusal tests its variable for
    // null alone.
    const auto set = [](const char* value) { return value != nullptr && *value != '\0'; };
    if (set(display) || set(wayland_display) || set(qpa_platform)) return std::nullopt;
    return std::string(
        "Zunavo needs a graphical session and none was found (neither DISPLAY nor WAYLAND_DISPLAY "
        "is set): start it from your desktop, or without one under xvfb-run (xvfb-run -a "
        "zunavo).\n");
}

}  // namespace zunavo::shell
