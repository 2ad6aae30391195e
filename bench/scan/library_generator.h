#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.h"

namespace zunavo::bench {

// What a generated library holds, as the scan should find it.
struct GeneratedLibrary {
    uint64_t audio_files = 0;  // files with an audio extension (broken ones included)
    uint64_t broken_files = 0;
    uint64_t untagged_files = 0;
    uint64_t embedded_covers = 0;
    uint64_t folder_covers = 0;
};

// Writes a deterministic library of `files` audio files in the eight accepted formats under
// `root`: artists with albums, disc folders, compilations, untagged files named like
// "07 - Title.mp3", embedded and folder covers, a few broken files and a link back to the root.
// Each file is a copy of a one-second template made once with ffmpeg, tagged with TagLib.
// `manifest.jsonl` in `root`'s parent lists what every file holds.
Result<GeneratedLibrary> generate_library(const std::filesystem::path& root, uint64_t files);

}  // namespace zunavo::bench
