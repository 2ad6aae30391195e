#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/json.h"
#include "library/catalogue_changes.h"
#include "library/song_query.h"

namespace zunavo {

struct AppState;

struct FolderCrumb {
    std::string name;
    std::optional<std::string> path;
};

struct FolderEntry {
    std::string path;
    std::string name;
    int64_t song_count = 0;
    double duration = 0;
    std::optional<std::string> artwork_path;
    bool is_library_folder = false;
};

// One folder as found in the catalogue: its subfolders (sorted), the songs lying directly in
// it (path order) and the totals under it at any depth.
struct FolderContents {
    std::vector<FolderEntry> folders;
    std::vector<int64_t> direct_ids;
    int64_t total_songs = 0;
    double total_duration = 0;
};

struct FolderPage {
    std::optional<std::string> path;
    std::string name;
    std::vector<FolderCrumb> crumbs;
    // A folder's own page shares them with the kept contents (folder_contents).
    std::shared_ptr<const std::vector<FolderEntry>> folders =
        std::make_shared<const std::vector<FolderEntry>>();
    std::vector<Song> songs;
    int64_t total_songs = 0;
};

// The last name of a path (a trailing separator ignored), or the whole text for a root or a
// path ending in "..".
std::string folder_display_name(const std::string& path);
// The path with trailing separators removed and one appended: every song under it starts so.
std::string folder_prefix(const std::string& path);
// Orders names by their full Unicode lower-case forms, byte for byte.
bool compare_names_ci(const std::string& a, const std::string& b);

// The caller holds the db lock. The contents of a large folder are shared with the
// connection's kept copy, which is never changed in place: a page built from them can be made
// text after the lock is let go, and the subfolders of a folder holding most of the library
// are not copied for each view.
Result<std::shared_ptr<const FolderContents>> folder_contents(db::Connection& conn,
                                                              const std::string& path);

// The large folders' contents as kept data, for the catalogue refresher.
std::unique_ptr<KeptData> kept_large_folders();

// The folder browser's page; `path` absent is the top page. `folders` is the music-folder list.
// A requested folder holding no song of the library that is not on disk either is "Folder not
// found", so a page left open on a deleted folder can say it is gone.
Result<FolderPage> folder_page(db::Connection& conn, const std::vector<std::string>& folders,
                               const std::optional<std::string>& path);
// Ids of every present song under the folder, by path.
Result<std::vector<int64_t>> folder_song_ids(db::Connection& conn,
                                             const std::vector<std::string>& folders,
                                             const std::string& path);

Json folder_page_to_json(const FolderPage& page);

}  // namespace zunavo
