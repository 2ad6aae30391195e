#pragma once

// Builds station bodies in the ICY layout: `metaint` audio bytes, a length byte, the metadata
// block, and again.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zunavo::testing {

// A metadata block holding `text`, padded with NUL bytes to a multiple of 16, with its length
// byte in front; "" gives the single length byte 0.
inline std::string icy_block(std::string_view text) {
    const std::size_t units = (text.size() + 15) / 16;
    std::string out(1, static_cast<char>(units));
    out += text;
    out.append(units * 16 - text.size(), '\0');
    return out;
}

// `audio` interleaved every `metaint` bytes with the blocks in turn (the last one repeated).
// The body ends after the last audio byte.
inline std::string icy_body(std::string_view audio, std::size_t metaint,
                            const std::vector<std::string>& block_texts) {
    std::string out;
    std::size_t block = 0;
    for (std::size_t at = 0; at < audio.size(); at += metaint) {
        if (at > 0) {
            out += icy_block(block_texts.empty() ? "" : block_texts[block]);
            if (block + 1 < block_texts.size()) ++block;
        }
        out += audio.substr(at, metaint);
    }
    return out;
}

// Audio bytes that cover every byte value, so a stray length byte shows.
inline std::string test_audio(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);
    return out;
}

// `size` bytes of MP3 audio: 128 kbps frames at 44.1 kHz (417 bytes each, the last one cut
// short), their contents from test_audio.
inline std::string mp3_frames(std::size_t size) {
    constexpr std::size_t kFrame = 417;
    std::string out = test_audio(size);
    for (std::size_t at = 0; at + 4 <= size; at += kFrame) out.replace(at, 4, "\xFF\xFB\x90\x64");
    return out;
}

}  // namespace zunavo::testing
