/*
 * Recognises WAV and AIFF headers, whose answer sets the byte order for decoding chunk sizes, and
 * steps from one decoded chunk to the next position to read.
 */
#include "formats/riff_chunks.h"

#include <array>
#include <cstring>

namespace zunavo::formats {

std::optional<bool> chunk_file_big_endian(const uint8_t* head) {
    const std::string_view magic(reinterpret_cast<const char*>(head), 4);
    const std::string_view form(reinterpret_cast<const char*>(head + 8), 4);
    if (magic == "RIFF" && form == "WAVE") return false;
    if (magic == "FORM" && (form == "AIFF" || form == "AIFC")) return true;
    return std::nullopt;
}

std::optional<Chunk> read_chunk(ByteSource& source, uint64_t pos, bool big_endian) {
    std::array<uint8_t, 8> h{};
    // Checking `pos` first keeps the unsigned subtraction from wrapping when a chunk's size has
    // led past the file's end.
    if (pos > source.size() || source.size() - pos < h.size() ||
        source.read(pos, h.data(), h.size()) != h.size())
        return std::nullopt;
    Chunk c;
    c.at = pos;
    std::memcpy(c.name, h.data(), 4);
    const uint8_t* p = h.data() + 4;
    c.size = big_endian ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
                        : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
    return c;
}

uint64_t next_chunk(ByteSource& source, const Chunk& c) {
    uint64_t pos = c.data() + c.size;
    // A chunk at 12 of size 5 has data from 20 to 25; a zero at 25 moves the next header to 26,
    // any other byte leaves it at 25.
    if (c.size & 1) {
        uint8_t pad = 1;
        if (source.read(pos, &pad, 1) == 1 && pad == 0) ++pos;
    }
    return pos;
}

}  // namespace zunavo::formats
