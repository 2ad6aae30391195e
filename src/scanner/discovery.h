#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/file_read.h"

namespace zunavo::scanner {

// True when the file's own name has one of the audio extensions (mp3, m4a, aac, wav, ogg, aif,
// flac, aiff; any letter case) and does not begin with ".".
bool is_audio_file(const std::string& path);

// Audio files under the folder, depth first in the order the file system lists entries, links
// followed (a folder already on the current descent path is not entered again). Unreadable
// entries and names that are not UTF-8 are skipped. A tag write's copy that a crash left behind
// before its rename is removed on the way. Never fails.
std::vector<std::string> collect_audio_files(const std::string& folder);

// collect_audio_files over every existing folder of the list, in list order.
std::vector<std::string> walk_library_folders(const std::vector<std::string>& folders);

// The file's size and modification time as compared with the catalogue; nothing when they
// cannot be read or the time lies before 1970.
struct FileStamp {
    int64_t size;
    int64_t mtime;
};
std::optional<FileStamp> file_stamp(const std::string& path);
// The same, as of the file's opening.
std::optional<FileStamp> file_stamp(const ReadOnlyFile& file);

}  // namespace zunavo::scanner
