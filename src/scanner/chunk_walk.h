#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace zunavo::scanner {

class SongFile;

// The data of one chunk of a WAV (RIFF) or AIFF (FORM) file: where it starts and how many bytes
// of it the file holds (fewer than the chunk's header says when the file was cut short).
struct ChunkData {
    uint64_t offset = 0;
    uint64_t size = 0;
};

// The first top-level chunk named one of `names`; nothing for a file of another kind, or when the
// walk meets the file's end first.
std::optional<ChunkData> find_chunk(SongFile& file, std::initializer_list<std::string_view> names);

// The bytes of sound a WAV or AIFF file holds: its data (SSND) chunk as far as the file reaches.
// For uncompressed audio, the length follows from them exactly, whatever the header claims.
std::optional<uint64_t> pcm_sound_bytes(const std::string& path);

}  // namespace zunavo::scanner
