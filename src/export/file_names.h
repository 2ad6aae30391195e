#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "library/song_query.h"

namespace zunavo {

// The longest file or folder name, in bytes, that names made here reach, so that the
// temporary name of a copy in progress (".{name}.partial") still fits the file system's limit
// of 255 bytes.
inline constexpr size_t kMaxNameBytes = 246;

// One safe file or folder name for any text: characters no file manager accepts become
// underscores, white space is collapsed, leading dots and trailing dots and spaces go, the name
// is cut to 120 characters (and 240 bytes), device names reserved elsewhere get an underscore,
// and an empty result is "Untitled".
std::string sanitize_file_name(std::string_view text);

// One numbered, safe, unique (ignoring letter case) file name per song, in list order, keeping
// each song's own extension in lower case: "01 - Title.mp3".
std::vector<std::string> export_file_names(const std::vector<SongFile>& songs);

// The extended M3U text for the songs and their file names, paired in order; the files lie
// beside the playlist, so entries are bare names.
std::string build_m3u(const std::vector<SongFile>& songs, const std::vector<std::string>& names);

// The text with every byte that starts no valid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// A byte count for a message, in decimal units: "3.4 GB", "512 MB", "0 KB".
std::string format_size(uint64_t bytes);

}  // namespace zunavo
