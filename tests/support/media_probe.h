#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/command_output.h"

namespace zunavo::testing {

// The length ffprobe gives a file, in seconds; nothing when it gives none.
inline std::optional<double> ffprobe_duration(const std::filesystem::path& file) {
    const auto out = command_output("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                    shell_quote(file.string()));
    if (!out || out->empty() || out->front() == 'N') return std::nullopt;
    return std::stod(*out);
}

// The integrated loudness FFmpeg's ebur128 filter measures for a file, in LUFS; nothing when it
// measures none (it then reports its floor, -70).
inline std::optional<double> ffmpeg_loudness(const std::filesystem::path& file) {
    const auto out =
        command_output("ffmpeg -nostdin -hide_banner -nostats -i " + shell_quote(file.string()) +
                       " -af ebur128=framelog=verbose -f null - 2>&1");
    if (!out) return std::nullopt;
    const size_t summary = out->rfind("Integrated loudness:");
    const size_t at = out->find("I:", summary == std::string::npos ? 0 : summary);
    if (summary == std::string::npos || at == std::string::npos) return std::nullopt;
    const double lufs = std::stod(out->substr(at + 2));
    if (lufs <= -70.0) return std::nullopt;
    return lufs;
}

}  // namespace zunavo::testing
