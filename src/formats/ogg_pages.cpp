/*
 * Turns raw bytes into Ogg page descriptions, finds and verifies pages, and tells a stream's codec
 * from its first packet. Parsing fills in the fixed header fields only; the lacing table must then
 * be summed before a page's end means anything. Reading at a known offset does both when the table
 * is there, and the checksum test refuses a page not yet measured. No state is kept between calls.
 */
#include "formats/ogg_pages.h"

#include <algorithm>
#include <array>
#include <vector>

namespace zunavo::formats {

namespace {

// The Ogg page checksum: CRC-32 with the polynomial 0x04C11DB7, not reflected, starting at 0.
constexpr std::array<uint32_t, 256> kCrcTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 24;
        // Bits leave from the top, so entry 1 starts as 0x01000000, reaches the top bit after
        // seven shifts and becomes 0x04C11DB7 on the eighth.
        for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
        table[i] = r;
    }
    return table;
}();

uint32_t page_crc(const std::vector<uint8_t>& page) {
    constexpr std::array<uint8_t, 4> kField{};  // the checksum's own field counts as zeros
    // Bytes 0 to 21 come before the checksum field and the rest resumes at 26, so the page must
    // hold at least 26 bytes or the last length wraps round.
    uint32_t crc = ogg_checksum(0, page.data(), 22);
    crc = ogg_checksum(crc, kField.data(), kField.size());
    return ogg_checksum(crc, page.data() + 26, page.size() - 26);
}

uint64_t little_endian(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// The backward search reads this much at a time.
constexpr size_t kBackBlock = 16 * 1024;

}  // namespace

uint32_t ogg_checksum(uint32_t crc, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ p[i]) & 0xFF];
    return crc;
}

// Reads up to p[26], so the caller must have kOggPageHeader bytes at `p`.
std::optional<OggPage> parse_ogg_page_header(const uint8_t* p, uint64_t at, bool any_version) {
    if (std::memcmp(p, "OggS", 4) != 0 || (p[4] != 0 && !any_version)) return std::nullopt;
    OggPage page;
    page.at = at;
    page.begins_stream = (p[5] & 0x02) != 0;
    page.granule = static_cast<int64_t>(little_endian(p + 6, 8));
    page.serial = static_cast<uint32_t>(little_endian(p + 14, 4));
    page.sequence = static_cast<uint32_t>(little_endian(p + 18, 4));
    page.segments = p[26];
    return page;
}

void measure_ogg_page(OggPage& page, const uint8_t* table) {
    page.body = 0;
    // At most 255 values of 255, or 65025 bytes; with the 27-byte header and 255 table bytes that
    // makes kOggLongestPage.
    for (size_t i = 0; i < page.segments; ++i) page.body += table[i];
    page.measured = true;
}

std::optional<OggPage> read_ogg_page(ByteSource& source, uint64_t at) {
    std::array<uint8_t, kOggPageHeader + 255> head{};
    const size_t got = source.read(at, head.data(), head.size());
    if (got < kOggPageHeader) return std::nullopt;
    auto page = parse_ogg_page_header(head.data(), at);
    // A table cut short still yields the page, but with `measured` false and end() leaving out the
    // body.
    if (page && got >= kOggPageHeader + page->segments)
        measure_ogg_page(*page, head.data() + kOggPageHeader);
    return page;
}

bool ogg_page_sound(ByteSource& source, const OggPage& page) {
    if (!page.measured || page.end() > source.size()) return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(page.end() - page.at));
    if (source.read(page.at, bytes.data(), bytes.size()) != bytes.size()) return false;
    return page_crc(bytes) == static_cast<uint32_t>(little_endian(&bytes[22], 4));
}

std::optional<uint64_t> last_ogg_capture(ByteSource& source, uint64_t end, uint64_t floor) {
    std::array<uint8_t, kBackBlock + 3> block;  // only the bytes read are looked at
    for (uint64_t hi = end; hi > floor;) {
        const uint64_t lo = hi - std::min<uint64_t>(hi - floor, kBackBlock);
        // The 3 extra bytes catch a pattern that starts in this block and runs into the one above.
        // With end 20000 and floor 0, the blocks start at 3616 and then 0, and a pattern at 3615
        // is found by the second.
        const size_t got = source.read(lo, block.data(), static_cast<size_t>(hi - lo) + 3);
        for (size_t p = static_cast<size_t>(hi - lo); p-- > 0;)
            if (p + 4 <= got && std::memcmp(block.data() + p, "OggS", 4) == 0) return lo + p;
        hi = lo;
    }
    return std::nullopt;
}

std::optional<OggPage> ogg_page_near(ByteSource& source, uint64_t from) {
    std::vector<uint8_t> bytes(4096);
    // A small read is tried first; only if it comes back full without a header is the longer one
    // made, from `from` again. The page returned is unmeasured.
    for (size_t want = bytes.size();; want = kOggLongestPage + kOggPageHeader) {
        bytes.resize(want);
        const size_t got = source.read(from, bytes.data(), bytes.size());
        for (size_t p = 0; p + kOggPageHeader <= got; ++p)
            if (auto page = parse_ogg_page_header(bytes.data() + p, from + p)) return page;
        if (want != 4096 || got < want) return std::nullopt;
    }
}

// Each length test covers the last byte its branch reads. For FLAC, bytes 0x0A 0xC4 0x42 at 27
// give 0xA000 + 0xC40 + 4 = 44100 Hz, and (0x42 >> 1) & 7 is 1, so 2 channels.
std::optional<OggStreamHead> identify_ogg_stream(const uint8_t* p, size_t n) {
    if (n >= 16 && std::memcmp(p, "\x01vorbis", 7) == 0)
        return OggStreamHead{OggCodec::vorbis, p[11],
                             static_cast<uint32_t>(little_endian(p + 12, 4)), 0};
    // Opus always decodes, and counts granules, at 48 kHz whatever rate the encoder was given.
    if (n >= 12 && std::memcmp(p, "OpusHead", 8) == 0)
        return OggStreamHead{OggCodec::opus, p[9], 48000, little_endian(p + 10, 2)};
    // FLAC in Ogg: the mapping header, "fLaC", the STREAMINFO block's header and its first 10
    // bytes, then 20 bits of rate and 3 of channels less one.
    if (n >= 30 &&
        std::memcmp(p,
                    "\x7F"
                    "FLAC",
                    5) == 0 &&
        std::memcmp(p + 9, "fLaC", 4) == 0)
        return OggStreamHead{OggCodec::flac, ((p[29] >> 1) & 7u) + 1,
                             uint32_t{p[27]} << 12 | uint32_t{p[28]} << 4 | p[29] >> 4, 0};
    return std::nullopt;
}

}  // namespace zunavo::formats
