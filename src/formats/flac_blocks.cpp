/*
 * Decodes the 4-byte header of a FLAC metadata block; size bytes 00 10 22, highest first, give a
 * body of 4130 bytes.
 */
#include "formats/flac_blocks.h"

#include <array>

namespace zunavo::formats {

std::optional<FlacBlock> read_flac_block(ByteSource& source, uint64_t pos) {
    std::array<uint8_t, 4> h{};
    // Testing pos first keeps the unsigned subtraction from wrapping.
    if (pos > source.size() || source.size() - pos < h.size() ||
        source.read(pos, h.data(), h.size()) != h.size())
        return std::nullopt;
    return FlacBlock{pos, h[0], uint64_t{h[1]} << 16 | uint64_t{h[2]} << 8 | h[3]};
}

}  // namespace zunavo::formats
