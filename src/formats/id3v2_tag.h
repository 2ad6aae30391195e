#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// The ID3v2 tag: its header and its frames' headers, as every reader of one tells them (the
// scan's check of the frames, the tag view, and the walks that step over a tag between frames).
namespace zunavo::formats {

// A tag's 10-byte header.
struct Id3v2Header {
    int version = 0;  // 2, 3 or 4 in a tag that can be read
    uint8_t flags = 0;
    uint64_t body = 0;  // bytes after the header, before any footer

    // The tag as a whole is unsynchronised (versions 2 and 3; version 4 marks each frame).
    bool unsynchronised() const { return (flags & 0x80) && version <= 3; }
    bool extended() const { return (flags & 0x40) != 0; }
    bool known_version() const { return version >= 2 && version <= 4; }
    // Header, body and footer.
    uint64_t length() const { return 10 + body + ((flags & 0x10) ? 10 : 0); }
};

// The tag whose header is the 10 bytes at `p`, which begin with "ID3"; nothing for other bytes.
// Its size is read as syncsafe, the top bit of each byte left out. (id3v2_tag_length checks the
// version and the size bytes too, for a tag found by chance.)
std::optional<Id3v2Header> parse_id3v2_header(const uint8_t* p);

// Where the frames of a tag with an extended header begin, counted from the end of its header,
// given the extended header's four size bytes: version 2.3 leaves those four bytes out of its
// size, version 2.4 counts them and writes the size syncsafe.
uint64_t id3v2_frames_start(int version, const uint8_t* ext_size);

// One frame's header.
struct Id3v2Frame {
    std::string_view id;  // 3 characters in version 2.2, else 4; points into the header's bytes
    uint64_t size = 0;    // of its body
    uint32_t header = 10;
    bool compressed = false;
    bool data_length = false;  // version 2.4: four bytes of the body give the decoded length
    bool padding() const { return id.empty() || id[0] == 0; }
};

// The frame header bytes of a tag of `version`.
inline constexpr size_t id3v2_frame_header_length(int version) {
    return version == 2 ? 6 : 10;
}

// The frame whose header (id3v2_frame_header_length bytes) is at `h`. A version 2.4 size is
// syncsafe, unless a byte says it cannot be: some writers put plain integers there, and readers
// take those as such.
Id3v2Frame parse_id3v2_frame(const uint8_t* h, int version);

}  // namespace zunavo::formats
