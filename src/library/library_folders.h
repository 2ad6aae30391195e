#pragma once

#include <string>
#include <vector>

#include "core/db.h"

namespace zunavo {

struct AppState;

// The ordered music-folder list (first = main folder), each path exactly as received.
Result<std::vector<std::string>> load_library_folders(AppState& state);
// The same, read on a connection whose lock the caller holds.
Result<std::vector<std::string>> read_library_folders(db::Connection& conn);
// The caller holds the db lock.
Status save_library_folders(db::Connection& conn, const std::vector<std::string>& folders);

// Folder tests on path text, no disk access. Runs of separators count as one, a trailing
// separator adds nothing, "." is dropped (except as the first component of a relative path),
// ".." stays a component; letter case matters.
bool same_folder(const std::string& a, const std::string& b);
// The components these tests compare: a leading "/" for an absolute path, then the names.
std::vector<std::string> path_components(const std::string& path);
bool is_within(const std::string& path, const std::string& base);
// True when the path names an existing directory, links followed.
bool is_existing_folder(const std::string& path);

}  // namespace zunavo
