/*
 * Decodes a box header into type, header size and total length, from bytes in memory or read from
 * a source.
 */
#include "formats/mp4_boxes.h"

#include <array>
#include <cstring>

namespace zunavo::formats {

namespace {

uint32_t box_be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

std::optional<Mp4Box> parse_mp4_box(const uint8_t* p, size_t n, uint64_t room) {
    if (n < 8) return std::nullopt;
    Mp4Box box;
    std::memcpy(box.type, p + 4, 4);
    box.length = box_be32(p);
    if (box.length == 0) {
        box.length = room;
        box.to_end = true;
    } else if (box.length == 1) {
        if (n < 16) return std::nullopt;
        box.header = 16;
        box.length = uint64_t{box_be32(p + 8)} << 32 | box_be32(p + 12);
    }
    // Also rejects a size-0 box whose room is under 8.
    if (box.length < 8) return std::nullopt;
    return box;
}

std::optional<Mp4Box> read_mp4_box(ByteSource& source, uint64_t at, uint64_t room) {
    std::array<uint8_t, 16> h{};
    // Near the source's end fewer bytes may arrive; got tells the parser whether a 64-bit size is
    // there.
    const size_t got = source.read(at, h.data(), h.size());
    return parse_mp4_box(h.data(), got, room);
}

}  // namespace zunavo::formats
