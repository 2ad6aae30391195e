#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"

namespace zunavo {

struct AppState;

// How the file manager is reached; tests replace it.
struct Launcher {
    // Runs a program with an argument vector and waits (bounded) for its exit status;
    // -1 when it could not be started or did not finish in time.
    std::function<int(const std::vector<std::string>&)> run_and_wait;
    // Starts a program with an argument vector without waiting.
    std::function<Status(const std::vector<std::string>&)> spawn;
};
Launcher system_launcher();

// A file:// URI for an absolute path, every byte outside the unreserved set and "/" escaped.
std::string file_uri(const std::string& path);
// The folder holding `path` (trailing separators ignored); "/" for a top-level entry.
std::string parent_folder(const std::string& path);

// Asks the desktop's file manager over D-Bus to show the item selected; when that fails,
// opens the item's parent folder with xdg-open. Never runs a shell.
Status reveal_in_explorer(const std::string& path, const Launcher& launcher);

// The two commands' bodies.
Status reveal_song(AppState& state, int64_t song_id, const Launcher& launcher);
Status reveal_library_folder(AppState& state, const std::string& path, const Launcher& launcher);

}  // namespace zunavo
