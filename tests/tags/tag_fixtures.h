#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace zunavo::testing {

// Makes `{name}.{ext}` in `dir` for each extension, encoded from ffmpeg's generated `source`
// with that extension's codec options, untagged; false when ffmpeg fails.
inline bool make_audio_files(const std::filesystem::path& dir, const std::string& name,
                             const std::string& source,
                             const std::map<std::string, std::string>& codecs) {
    const std::string base = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i " +
                             source + " -map_metadata -1 -fflags +bitexact ";
    for (const auto& [ext, codec] : codecs) {
        const std::string cmd = base + codec + " '" + (dir / (name + "." + ext)).string() + "'";
        if (std::system(cmd.c_str()) != 0) return false;
    }
    return true;
}

// Small untagged audio files, one per format, made with ffmpeg once per test program; tests
// copy the one they need so that each starts from the same bytes.
inline const std::filesystem::path& plain_audio_dir() {
    static const TempDir dir;
    static const bool made =
        make_audio_files(dir.path(), "plain", "sine=frequency=440:duration=0.2",
                         {
                             {"mp3", "-c:a libmp3lame"},
                             {"flac", "-c:a flac"},
                             {"m4a", "-c:a aac"},
                             {"ogg", "-c:a libvorbis"},
                             {"opus", "-c:a libopus"},
                             {"wav", "-c:a pcm_s16le"},
                             {"aiff", "-c:a pcm_s16be"},
                             {"wv", "-c:a wavpack"},
                             {"aac", "-c:a aac"},
                         });
    if (!made) ADD_FAILURE() << "ffmpeg could not make the audio fixtures";
    return dir.path();
}

// A fresh copy of the plain file of this extension.
inline std::filesystem::path copy_plain(const std::filesystem::path& to_dir,
                                        const std::string& name, const std::string& ext) {
    const auto to = to_dir / (name + "." + ext);
    std::filesystem::copy_file(plain_audio_dir() / ("plain." + ext), to,
                               std::filesystem::copy_options::overwrite_existing);
    return to;
}

inline std::string file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// A tiny PNG-looking image: only its first bytes matter to the writer.
inline std::string png_bytes(char fill = 'a') {
    return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(32, fill);
}

}  // namespace zunavo::testing
