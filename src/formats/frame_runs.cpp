#include "formats/frame_runs.h"

#include <algorithm>
#include <array>
#include <vector>

#include "formats/frame_headers.h"

namespace zunavo::formats {

namespace {

constexpr int kRunFrames = 4;
// More than kRunFrames of the longest frames (MPEG-2.5 Layer III at 160 kbit/s and 8 kHz: 2,880
// bytes; ADTS: 8,191) and a header after them.
constexpr size_t kRunSpan = 4 * 8192 + 16;

bool is_trailing_tag(const uint8_t* h, size_t n) {
    return n >= 3 && ((h[0] == 'T' && h[1] == 'A' && h[2] == 'G') ||
                      (h[0] == 'A' && h[1] == 'P' && h[2] == 'E'));
}

// The run search over the bytes [base, base + bytes.size()) of a file whose sound ends at `size`.
template <typename Parse>
std::optional<uint64_t> find_run(const ReadAt& read, uint64_t size, uint64_t from, uint64_t limit,
                                 Parse parse) {
    if (from >= size) return std::nullopt;
    const uint64_t span = std::min<uint64_t>(size - from, limit + kRunSpan);
    std::vector<uint8_t> bytes(static_cast<size_t>(span));
    bytes.resize(read(from, bytes.data(), bytes.size()));
    const size_t held = bytes.size();
    const uint64_t held_end = from + held;
    // The 9 bytes at `at` (file offset), fewer near the end of those held.
    const auto at_most = [&](uint64_t at) -> size_t {
        return at >= held_end ? 0 : static_cast<size_t>(std::min<uint64_t>(9, held_end - at));
    };
    const auto starts_run = [&](uint64_t off, const auto& first) {
        uint64_t at = off + first.length;
        for (int frames = 1; frames < kRunFrames; ++frames) {
            if (at == size) return frames >= 2;
            const size_t n = at_most(at);
            const uint8_t* h = bytes.data() + (at - from);
            if (is_trailing_tag(h, n)) return frames >= 2;
            if (n < 7) return false;
            const auto next = parse(h);
            if (!next || !same_stream(first, *next)) return false;
            at += next->length;
        }
        return true;
    };
    for (uint64_t off = from; off < from + limit; ++off) {
        if (at_most(off) < 7) return std::nullopt;
        const uint8_t* h = bytes.data() + (off - from);
        if (h[0] != 0xFF) continue;
        const auto f = parse(h);
        if (f && starts_run(off, *f)) return off;
    }
    return std::nullopt;
}

}  // namespace

std::optional<uint64_t> find_mpeg_run(const ReadAt& read, uint64_t size, uint64_t from,
                                      uint64_t limit) {
    return find_run(read, size, from, limit, parse_mpeg_header);
}

std::optional<uint64_t> find_adts_run(const ReadAt& read, uint64_t size, uint64_t from,
                                      uint64_t limit) {
    return find_run(read, size, from, limit, parse_adts_header);
}

bool holds_vbr_header(const uint8_t* p, size_t n) {
    const auto f = n >= 4 ? parse_mpeg_header(p) : std::nullopt;
    if (!f || f->layer != 3) return false;
    // The side information before the header's place: MPEG-1 17 or 32 bytes, MPEG-2 and 2.5 9
    // or 17 (mono or not).
    const size_t side = f->version_bits == 3 ? (f->mono ? 17 : 32) : (f->mono ? 9 : 17);
    const auto is = [&](size_t at, const char* tag) {
        return at + 4 <= n && std::equal(p + at, p + at + 4, tag);
    };
    return is(4 + side, "Xing") || is(4 + side, "Info") || is(36, "VBRI");
}

}  // namespace zunavo::formats
