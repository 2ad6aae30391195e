#pragma once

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

}  // namespace zunavo::scanner
