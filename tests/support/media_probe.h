#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace zunavo::testing {

// What a shell command writes to standard output; nothing when it cannot run or fails.
inline std::optional<std::string> command_output(const std::string& cmd) {
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return std::nullopt;
    std::string out;
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (::pclose(p) != 0) return std::nullopt;
    return out;
}

// A path as one shell word.
inline std::string shell_word(const std::filesystem::path& p) {
    std::string out = "'";
    for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The length ffprobe gives a file, in seconds; nothing when it gives none.
inline std::optional<double> ffprobe_duration(const std::filesystem::path& file) {
    const auto out = command_output("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                    shell_word(file));
    if (!out || out->empty() || out->front() == 'N') return std::nullopt;
    return std::stod(*out);
}

// The integrated loudness FFmpeg's ebur128 filter measures for a file, in LUFS; nothing when it
// measures none (it then reports its floor, -70).
inline std::optional<double> ffmpeg_loudness(const std::filesystem::path& file) {
    const auto out = command_output("ffmpeg -nostdin -hide_banner -nostats -i " + shell_word(file) +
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
