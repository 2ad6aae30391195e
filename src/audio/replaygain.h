#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zunavo {

// A ReplayGain tag value as a number: "+3.20 dB", "3.2dB", " -6.50 DB ", "0.988". Trailing
// letters and white space (a unit) are dropped; the rest must be a plain decimal number with a
// point, whatever the process locale. "3,2 dB", "dB" and "" give nothing.
std::optional<double> parse_replaygain_value(std::string_view text);

// The track gain (dB) and, when present and readable, the track peak of a file's primary tag.
struct ReplayGainTags {
    double gain = 0;
    std::optional<double> peak;
};

// Reads the file's primary tag (ID3v2 for MP3, AIFF and WAV; the item list for MP4; Vorbis
// comments for FLAC and Ogg; APE for APE, Musepack and WavPack; otherwise the first tag found)
// without opening the file for writing. Nothing when the file cannot be read, has no such tag
// or the tag has no usable track gain.
std::optional<ReplayGainTags> read_replaygain_tags(const std::string& path);

}  // namespace zunavo
