#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zunavo::scanner {

// Durations found by walking an audio stream's frame headers, for files whose headers carry
// no reliable length: MP3 without a Xing/Info/VBRI header (variable bit rate makes the usual
// bit-rate estimate wrong) and raw ADTS AAC, which the tag reader cannot open as audio.
// Nothing when no run of valid frames is found.
class SongFile;

std::optional<double> mp3_duration_by_frames(SongFile& file);
std::optional<double> adts_duration_by_frames(SongFile& file);
// The same for the file at `path`; nothing when it cannot be opened.
std::optional<double> mp3_duration_by_frames(const std::string& path);
std::optional<double> adts_duration_by_frames(const std::string& path);

// True when the bytes (seven of them) begin a valid MPEG audio or ADTS frame header.
bool is_mpeg_frame_header(const uint8_t* bytes);
bool is_adts_frame_header(const uint8_t* bytes);

// The lowest bit rate (kbit/s) of the MPEG audio frames that follow, one after another, the
// frame at `first_frame` (which, holding a Xing/Info or VBRI header, is not counted), among
// those within a few kilobytes of it; nothing when none is there.
std::optional<int> lowest_mp3_kbps(SongFile& file, uint64_t first_frame);

}  // namespace zunavo::scanner
