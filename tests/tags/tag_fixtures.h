#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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

// ---- ID3v2 tags built byte by byte -----------------------------------------------------------

struct Id3Frame {
    std::string id;
    std::string body;
};

// A text frame's body: Latin-1, as version 2.3 writers store it.
inline std::string id3_text(const std::string& latin1) {
    return std::string(1, '\0') + latin1;
}

inline std::string id3_be32(uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
            static_cast<char>(n)};
}
inline std::string id3_syncsafe(uint32_t n) {
    return {static_cast<char>(n >> 21 & 0x7F), static_cast<char>(n >> 14 & 0x7F),
            static_cast<char>(n >> 7 & 0x7F), static_cast<char>(n & 0x7F)};
}

struct Id3Shape {
    int version = 3;
    bool extended = false;
    bool checksum = false;  // a version 2.3 extended header with its CRC: 10 bytes, not 6
    bool unsync = false;
};

// An ID3v2 tag of these frames, 64 bytes of padding included.
inline std::string id3v2_tag_bytes(const std::vector<Id3Frame>& frames, const Id3Shape& s) {
    constexpr uint32_t kPadding = 64;
    std::string body;
    if (s.extended && s.version == 3)
        body += s.checksum ? id3_be32(10) + std::string("\x80\x00", 2) + id3_be32(kPadding) +
                                 id3_be32(0x1234)
                           : id3_be32(6) + std::string(2, '\0') + id3_be32(kPadding);
    else if (s.extended)
        body += id3_syncsafe(6) + std::string("\x01\x00", 2);  // its size counts itself in 2.4
    for (const auto& f : frames) {
        const auto n = static_cast<uint32_t>(f.body.size());
        body +=
            f.id + (s.version == 3 ? id3_be32(n) : id3_syncsafe(n)) + std::string(2, '\0') + f.body;
    }
    body += std::string(kPadding, '\0');
    if (s.unsync) {
        std::string out;
        for (char c : body) {
            out += c;
            if (static_cast<unsigned char>(c) == 0xFF) out += '\0';
        }
        body = out;
    }
    const char flags = static_cast<char>((s.extended ? 0x40 : 0) | (s.unsync ? 0x80 : 0));
    return std::string("ID3") + static_cast<char>(s.version) + '\0' + flags +
           id3_syncsafe(static_cast<uint32_t>(body.size())) + body;
}

// The plain file's audio, without the tag the encoder put before it.
inline std::string audio_without_tag(const std::string& ext) {
    const std::string bytes = file_bytes(plain_audio_dir() / ("plain." + ext));
    if (bytes.compare(0, 3, "ID3") != 0) return bytes;
    uint32_t size = 0;
    for (int i = 6; i < 10; ++i) size = size << 7 | (static_cast<uint8_t>(bytes[i]) & 0x7F);
    return bytes.substr(10 + size);
}

}  // namespace zunavo::testing
