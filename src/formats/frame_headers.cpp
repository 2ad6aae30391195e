/*
 * Decodes the headers of MPEG audio, ADTS and FLAC frames, and of ID3v2 tags, from raw bytes.
 * Since sync bits turn up by chance in other data, the parsers also reject reserved values, and a
 * FLAC header must match its CRC-8. The MPEG and ADTS parsers compute a frame length, which leads
 * a caller to the next header, where same_stream or continues_stream tells whether the two agree.
 * No state is kept between calls.
 */
#include "formats/frame_headers.h"

namespace zunavo::formats {

std::optional<MpegFrame> parse_mpeg_header(const uint8_t* h) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return std::nullopt;
    const int version_bits = (h[1] >> 3) & 3;  // 0: 2.5, 1: reserved, 2: 2, 3: 1
    const int layer_bits = (h[1] >> 1) & 3;    // 1: III, 2: II, 3: I
    const int bitrate_index = (h[2] >> 4) & 15;
    const int rate_index = (h[2] >> 2) & 3;
    const int padding = (h[2] >> 1) & 1;
    // Free format (index 0) names no bit rate to compute a length from. The other tests also keep
    // the table lookups below in range: layer bits 0 would give layer 4, and rate index 3 lies
    // past kRates.
    if (version_bits == 1 || layer_bits == 0 || bitrate_index == 0 || bitrate_index == 15 ||
        rate_index == 3)
        return std::nullopt;

    static constexpr int kBitrates[2][3][15] = {
        // MPEG-1: layer I, II, III
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        // MPEG-2 and 2.5: layer I, II, III
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static constexpr int kRates[3] = {44100, 48000, 32000};

    const bool mpeg1 = version_bits == 3;
    const int layer = 4 - layer_bits;  // 1, 2 or 3
    const int kbps = kBitrates[mpeg1 ? 0 : 1][layer - 1][bitrate_index];
    int rate = kRates[rate_index];
    // The table holds the MPEG-1 rates: 44100 becomes 22050 for MPEG-2 and 11025 for MPEG-2.5.
    if (version_bits == 2) rate /= 2;
    if (version_bits == 0) rate /= 4;

    MpegFrame f;
    f.sample_rate = static_cast<uint32_t>(rate);
    f.kbps = kbps;
    f.version_bits = version_bits;
    f.layer = layer;
    f.mono = ((h[3] >> 6) & 3) == 3;
    if (layer == 1) {
        f.samples = 384;
        f.length = static_cast<uint32_t>((12 * kbps * 1000 / rate + padding) * 4);
    } else {
        f.samples = (layer == 3 && !mpeg1) ? 576 : 1152;
        const int coefficient = f.samples / 8;  // bytes per kbit of bit rate and sample
        // For MPEG-1 Layer III at 128 kbit/s and 44100 Hz: 144 * 128000 / 44100 rounds down to 417
        // bytes, or 418 with padding.
        f.length = static_cast<uint32_t>(coefficient * kbps * 1000 / rate + padding);
    }
    if (f.length < 4) return std::nullopt;
    return f;
}

std::optional<AdtsFrame> parse_adts_header(const uint8_t* h) {
    // The mask leaves out the MPEG version bit and the checksum bit, so a second byte of F0, F1,
    // F8 or F9 passes.
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return std::nullopt;  // sync, layer 0
    static constexpr uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                            22050, 16000, 12000, 11025, 8000,  7350};
    const int rate_index = (h[2] >> 2) & 15;
    if (rate_index > 12) return std::nullopt;
    // The 13-bit length spans three bytes: low bits 0 in h[3], then 0x2E and 0x7F, give 368 + 3 =
    // 371.
    const uint32_t length = ((uint32_t{h[3]} & 3) << 11) | (uint32_t{h[4]} << 3) | (h[5] >> 5);
    const bool crc_absent = (h[1] & 1) != 0;
    const uint32_t header_length = crc_absent ? 7 : 9;
    // This also refuses a length of 0, which would leave a walk of the frames on the same spot.
    if (length < header_length) return std::nullopt;
    AdtsFrame f;
    f.length = length;
    f.header_length = header_length;
    f.sample_rate = kRates[rate_index];
    // The field holds the number of 1024-sample blocks less one, so 0 means 1024 samples and 3
    // means 4096.
    f.samples = 1024 * ((h[6] & 3) + 1);
    f.mpeg2 = (h[1] & 0x08) != 0;
    f.profile = h[2] >> 6;
    f.channel_configuration = ((h[2] & 1) << 2) | (h[3] >> 6);
    return f;
}

bool continues_stream(const MpegFrame& a, const MpegFrame& b) {
    // The bit rate is not compared, because it may change from frame to frame within one stream.
    return a.version_bits == b.version_bits && a.layer == b.layer && a.sample_rate == b.sample_rate;
}

bool continues_stream(const AdtsFrame& a, const AdtsFrame& b) {
    return a.mpeg2 == b.mpeg2 && a.profile == b.profile && a.sample_rate == b.sample_rate;
}

bool same_stream(const MpegFrame& a, const MpegFrame& b) {
    return continues_stream(a, b) && a.mono == b.mono;
}

bool same_stream(const AdtsFrame& a, const AdtsFrame& b) {
    return continues_stream(a, b) && a.channel_configuration == b.channel_configuration;
}

namespace {

// Bitwise CRC-8, highest bit first, with polynomial 0x07 and a start value of 0.
uint8_t flac_crc8(const uint8_t* p, size_t n) {
    uint8_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

}  // namespace

std::optional<FlacFrame> parse_flac_frame_header(const uint8_t* h, size_t n) {
    if (n < 6 || h[0] != 0xFF || (h[1] & 0xFE) != 0xF8) return std::nullopt;
    const int block_code = h[2] >> 4;
    const int rate_code = h[2] & 15;
    const int channels = h[3] >> 4;
    const int depth = (h[3] >> 1) & 7;
    if (block_code == 0 || rate_code == 15 || channels > 10 || depth == 3 || (h[3] & 1))
        return std::nullopt;
    FlacFrame f;
    f.variable_block = (h[1] & 1) != 0;
    // The number, coded as UTF-8 is (up to 36 bits in 7 bytes).
    size_t at = 4;
    const uint8_t lead = h[at++];
    int more = 0;
    uint64_t number = 0;
    if (lead < 0x80) {
        number = lead;
    } else if (lead >= 0xC0 && lead < 0xFE) {
        while (lead & (0x40 >> more)) ++more;
        // For a lead byte of 0xE2 the loop counts two more bytes, and the mask 0x0F keeps 2 as the
        // number's top bits.
        number = lead & (0x3F >> more);
    } else if (lead == 0xFE) {
        // This lead byte holds no bits of the number; the six bytes after it give all 36.
        more = 6;
    } else {
        return std::nullopt;
    }
    // A frame number has at most 31 bits, which fit a lead byte and five more; only a sample
    // number may take the longest form.
    if ((!f.variable_block && more > 5) || at + more > n) return std::nullopt;
    for (int i = 0; i < more; ++i) {
        const uint8_t c = h[at++];
        if ((c & 0xC0) != 0x80) return std::nullopt;
        number = (number << 6) | (c & 0x3F);
    }
    f.number = number;
    if (block_code == 1) {
        f.block_size = 192;
    } else if (block_code <= 5) {
        // Codes 2 to 5 give 576, 1152, 2304 and 4608 samples.
        f.block_size = 576u << (block_code - 2);
    } else if (block_code == 6 || block_code == 7) {
        const size_t bytes = block_code == 6 ? 1 : 2;
        if (at + bytes > n) return std::nullopt;
        // The size is stored less one, so the bytes 0F FF mean 4096 samples.
        f.block_size = (bytes == 1 ? h[at] : (uint32_t{h[at]} << 8) | h[at + 1]) + 1u;
        at += bytes;
    } else {
        // Codes 8 to 15 double from 256 up to 32768 samples.
        f.block_size = 256u << (block_code - 8);
    }
    // Codes 12 to 14 put the sample rate after the block size, in one byte or two. Its value is
    // not kept, but it must be stepped over to reach the checksum.
    if (rate_code >= 12) at += rate_code == 12 ? 1 : 2;
    // The checksum covers all header bytes before it; the bounds test comes first because the step
    // above may have passed n.
    if (at >= n || flac_crc8(h, at) != h[at]) return std::nullopt;
    f.header_bytes = static_cast<uint32_t>(at + 1);
    return f;
}

uint16_t flac_crc16(const uint8_t* p, size_t n, uint16_t crc) {
    for (size_t i = 0; i < n; ++i) {
        // Each byte enters at the top of the register, as the bits are taken highest first.
        crc ^= static_cast<uint16_t>(p[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

uint32_t syncsafe32(const uint8_t* p) {
    // The bytes 00 00 02 01 give 2 * 128 + 1 = 257. Top bits are not masked off here, so they must
    // be clear.
    return (uint32_t{p[0]} << 21) | (uint32_t{p[1]} << 14) | (uint32_t{p[2]} << 7) | p[3];
}

uint64_t id3v2_tag_length(const uint8_t* header) {
    if (header[0] != 'I' || header[1] != 'D' || header[2] != '3') return 0;
    // Versions 2.2 to 2.4; no revision is 0xFF.
    if (header[3] < 2 || header[3] > 4 || header[4] == 0xFF) return 0;
    // A set top bit would overlap the neighbouring byte's bits in syncsafe32.
    for (int i = 6; i < 10; ++i)
        if (header[i] & 0x80) return 0;
    const bool footer = (header[5] & 0x10) != 0;
    // The stored size counts neither header nor footer: 257 with a footer makes 277 bytes.
    return 10 + uint64_t{syncsafe32(header + 6)} + (footer ? 10 : 0);
}

}  // namespace zunavo::formats
