/*
 * Decodes ID3v2 tag and frame headers from raw bytes; no function takes a length, so callers must
 * already hold every byte read.
 */
#include "formats/id3v2_tag.h"

#include "formats/frame_headers.h"

namespace zunavo::formats {

namespace {

uint32_t tag_be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

bool all_syncsafe(const uint8_t* p) {
    return ((p[0] | p[1] | p[2] | p[3]) & 0x80) == 0;
}

}  // namespace

std::optional<Id3v2Header> parse_id3v2_header(const uint8_t* p) {
    if (p[0] != 'I' || p[1] != 'D' || p[2] != '3') return std::nullopt;
    const uint8_t size[4] = {uint8_t(p[6] & 0x7F), uint8_t(p[7] & 0x7F), uint8_t(p[8] & 0x7F),
                             uint8_t(p[9] & 0x7F)};
    return Id3v2Header{p[3], p[5], syncsafe32(size)};
}

uint64_t id3v2_frames_start(int version, const uint8_t* ext_size) {
    // Size bytes 00 00 00 06 give 4 + 6 = 10 in version 3, else 6; the 64-bit sum cannot wrap.
    return version == 3 ? 4 + uint64_t{tag_be32(ext_size)} : syncsafe32(ext_size);
}

Id3v2Frame parse_id3v2_frame(const uint8_t* h, int version) {
    Id3v2Frame f;
    f.header = static_cast<uint32_t>(id3v2_frame_header_length(version));
    f.id = std::string_view(reinterpret_cast<const char*>(h), version == 2 ? 3 : 4);
    // This header has no flag bytes, so both flags stay false.
    if (version == 2) {
        f.size = uint32_t{h[3]} << 16 | uint32_t{h[4]} << 8 | h[5];
    } else if (version == 3) {
        f.size = tag_be32(h + 4);
        f.compressed = (h[9] & 0x80) != 0;
    } else {
        // Bytes 00 00 02 01 read as 2 * 128 + 1 = 257, while 00 00 00 80 falls back to plain 128.
        f.size = all_syncsafe(h + 4) ? syncsafe32(h + 4) : tag_be32(h + 4);
        f.compressed = (h[9] & 0x08) != 0;
        f.data_length = (h[9] & 0x01) != 0;
    }
    return f;
}

}  // namespace zunavo::formats
