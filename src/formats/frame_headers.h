#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// The headers that frame an audio stream, read from its bytes: shared by the scanner, which walks
// a file's frames for its length, and the radio relay, which checks that a station sends audio.
namespace zunavo::formats {

// One MPEG audio (Layer I, II or III) frame, from its 4-byte header.
struct MpegFrame {
    uint32_t length = 0;  // bytes, header included
    uint32_t samples = 0;
    uint32_t sample_rate = 0;
    int kbps = 0;
    int version_bits = 0;  // 0: MPEG-2.5, 2: MPEG-2, 3: MPEG-1
    int layer = 0;         // 1, 2 or 3
    bool mono = false;
};

// The frame whose header the 4 bytes at `h` are; nothing when they are none (no sync, a reserved
// version, layer, rate or bit rate, or free format).
std::optional<MpegFrame> parse_mpeg_header(const uint8_t* h);

// One ADTS (raw AAC) frame, from its 7-byte header.
struct AdtsFrame {
    uint32_t length = 0;         // bytes, header included
    uint32_t header_length = 0;  // 7, or 9 with a checksum
    uint32_t samples = 0;
    uint32_t sample_rate = 0;
    bool mpeg2 = false;  // the header's MPEG version bit
    int profile = 0;
    int channel_configuration = 0;
};

// The frame whose header the 7 bytes at `h` are; nothing when they are none.
std::optional<AdtsFrame> parse_adts_header(const uint8_t* h);

// True when two frames can belong to one stream: the same version, layer (or profile), sample
// rate and channels. A header found by chance in other data rarely has a successor that agrees.
bool same_stream(const MpegFrame& a, const MpegFrame& b);
bool same_stream(const AdtsFrame& a, const AdtsFrame& b);

// True when frame `b` can go on the stream that frame `a` is of, as a decoder follows it: the
// same version, layer (or profile) and sample rate; the channels may change (two recordings
// joined end to end, one stereo and one mono).
bool continues_stream(const MpegFrame& a, const MpegFrame& b);
bool continues_stream(const AdtsFrame& a, const AdtsFrame& b);

// One FLAC frame, from its header.
struct FlacFrame {
    bool variable_block = false;  // the header numbers the frame's first sample, not the frame
    uint64_t number = 0;          // of the frame, or of its first sample
    uint32_t block_size = 0;      // samples
    uint32_t header_bytes = 0;    // of the header, its checksum byte included
};

// The frame whose header starts at `h`, of which `n` bytes are there; nothing when they are no
// frame header (no sync, a reserved value, or a header checksum that does not hold).
std::optional<FlacFrame> parse_flac_frame_header(const uint8_t* h, size_t n);

// The FLAC frame checksum (CRC-16, polynomial 0x8005, starting at 0) of `n` bytes; given the
// checksum of the bytes before them as `crc`, that of all of them.
uint16_t flac_crc16(const uint8_t* p, size_t n, uint16_t crc = 0);

// The 28-bit number of an ID3v2 "syncsafe" integer (7 bits in each of 4 bytes).
uint32_t syncsafe32(const uint8_t* p);

// The length of the ID3v2 tag whose first 10 bytes are `header` (its header, body and footer);
// 0 when they are no ID3v2 tag header: "ID3", a version from 2 to 4, a revision below 0xFF and
// a size in syncsafe bytes. Whether the tag fits where it is found is the caller's to check.
uint64_t id3v2_tag_length(const uint8_t* header);

}  // namespace zunavo::formats
