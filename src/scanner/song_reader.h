#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scanner/artwork.h"

namespace zunavo::scanner {

// What the catalogue stores of one audio file (its path travels beside it).
struct ScannedSong {
    std::string title;
    std::string artist;
    std::string album;
    std::optional<std::string> album_artist;
    std::optional<std::string> composer;
    std::optional<std::string> genre;
    std::optional<int64_t> year;
    std::optional<int64_t> track_number;
    std::optional<int64_t> disc_number;
    double duration = 0;
    std::optional<std::string> artwork_path;
    int64_t file_size = 0;
    int64_t file_mtime = 0;
    std::string album_dir;
    // What the walks of the file found, kept beside the song (see audio/kept_walk).
    std::optional<int64_t> file_walk;
    // And the parts they found of a file played as its parts (see audio/kept_walk).
    std::optional<std::vector<uint8_t>> file_parts;
};

// Trims white space, then NUL characters, from both ends; an empty result is nothing.
std::optional<std::string> clean_tag_text(const std::optional<std::string>& text);

// Title and track number taken from a file stem such as "07 - Song Name".
struct NameDefaults {
    std::string title;
    std::optional<int64_t> track_number;
};
NameDefaults name_defaults(const std::string& stem);

// True for folder names such as "Disc 2", "cd01" or "DISK 3".
bool is_disc_folder_name(const std::string& name);

// Reads one audio file: tags, duration, defaults from its name and folders, and its cover.
// `root` is the music folder it lies in (or its parent). Never fails: whatever cannot be read
// is replaced by a default.
ScannedSong read_song_file(const std::string& path, const std::string& root, ArtworkContext& ctx);

// True when the walk of the file's sound finds it cut short: it holds less than its header
// tells (an unfinished download), so a player that believes the header reads it longer than it
// plays. A file whose stream changes rate or version, or files joined end to end, are not cut.
bool song_file_cut_short(const std::string& path);

}  // namespace zunavo::scanner
