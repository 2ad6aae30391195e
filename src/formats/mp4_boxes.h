#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "formats/byte_window.h"

// MP4 boxes: how a box's header is told, for every reader of an MP4 file (the scan's length from
// the sample table, and the tag view).
namespace zunavo::formats {

// One box, as its header tells it.
struct Mp4Box {
    char type[4] = {};
    uint64_t length = 0;  // header included
    uint32_t header = 8;  // 16 with a 64-bit size
    bool to_end = false;  // its size is 0: it runs to the end of what holds it

    std::string_view name() const { return {type, 4}; }
};

// The box whose header's first `n` bytes are at `p`, with `room` bytes from its start to the end
// of what holds it (where a box of size 0 ends). Nothing when fewer than 8 bytes are there, a
// 64-bit size is not, or the size is below 8. Whether the box fits is the caller's to check.
std::optional<Mp4Box> parse_mp4_box(const uint8_t* p, size_t n, uint64_t room);

// The box whose header is at `at` in the source, as parse_mp4_box tells it.
std::optional<Mp4Box> read_mp4_box(ByteSource& source, uint64_t at, uint64_t room);

// Calls `fn(box, body, body_size)` for each box in the `size` bytes at `data`, until it returns
// true; false when a box runs past their end or cannot be told.
template <typename Fn>
bool for_each_mp4_box(const uint8_t* data, size_t size, Fn fn) {
    size_t at = 0;
    while (size - at >= 8) {
        const auto box = parse_mp4_box(data + at, size - at, size - at);
        if (!box || box->length < box->header || box->length > size - at) return false;
        const auto body = static_cast<size_t>(box->length - box->header);
        if (fn(*box, data + at + box->header, body)) return true;
        at += static_cast<size_t>(box->length);
    }
    return true;
}

}  // namespace zunavo::formats
