/*
 * Stores the ordered music-folder list in the settings and compares folder paths as text. The list
 * is a JSON array under "library_folders", its first entry copied to "music_folder", which reading
 * falls back on when the array is absent or malformed. Both path tests compare the output of
 * path_components, so only is_existing_folder touches the disk.
 */
#include "library/library_folders.h"

#include <sys/stat.h>

#include "core/app_state.h"
#include "core/json.h"
#include "core/json_text.h"
#include "core/settings.h"

namespace zunavo {

namespace {

// One non-string element rejects the whole list, so the caller falls back instead of using part of
// it; an empty array is a valid, empty list.
std::optional<std::vector<std::string>> parse_folder_list(const std::string& text) {
    const auto v = read_json_text(text);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : *v) {
        if (!e.is_string()) return std::nullopt;
        out.push_back(e.get<std::string>());
    }
    return out;
}

}  // namespace

std::vector<std::string> path_components(const std::string& path) {
    std::vector<std::string> out;
    size_t i = 0;
    if (!path.empty() && path[0] == '/') {
        out.emplace_back("/");
        while (i < path.size() && path[i] == '/') ++i;
    }
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string name = path.substr(i, j - i);
        const bool first_of_relative = out.empty();
        // "/music//./rock/" gives "/", "music", "rock", while "./rock" keeps its "." because `out`
        // is still empty there.
        if (name != "." || first_of_relative) out.push_back(std::move(name));
        i = j;
        while (i < path.size() && path[i] == '/') ++i;
    }
    return out;
}

Result<std::vector<std::string>> load_library_folders(AppState& state) {
    return with_db(state, read_library_folders);
}

Result<std::vector<std::string>> read_library_folders(db::Connection& conn) {
    ZN_TRY(auto stored, get_setting(conn, "library_folders"));
    if (stored) {
        if (auto list = parse_folder_list(*stored)) return *list;
    }
    ZN_TRY(auto main_folder, get_setting(conn, "music_folder"));
    if (main_folder) return std::vector<std::string>{*main_folder};
    return std::vector<std::string>{};
}

Status save_library_folders(db::Connection& conn, const std::vector<std::string>& folders) {
    ZN_TRY_STATUS(set_setting(conn, "library_folders", Json(folders).dump()));
    // An empty list leaves "music_folder" unchanged, yet reads back as empty, because the stored
    // "[]" parses and takes precedence.
    if (!folders.empty()) ZN_TRY_STATUS(set_setting(conn, "music_folder", folders.front()));
    return {};
}

bool same_folder(const std::string& a, const std::string& b) {
    return path_components(a) == path_components(b);
}

// A folder is within itself, and comparing whole components keeps "/musical" out of "/music".
bool is_within(const std::string& path, const std::string& base) {
    const auto p = path_components(path);
    const auto b = path_components(base);
    if (b.size() > p.size()) return false;
    for (size_t i = 0; i < b.size(); ++i)
        if (p[i] != b[i]) return false;
    // "/music/../etc" names no folder of the library, whatever its text begins with.
    for (size_t i = b.size(); i < p.size(); ++i)
        if (p[i] == "..") return false;
    return true;
}

bool is_existing_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace zunavo
