#include "formats/mpeg_frames.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zunavo::formats {

namespace {

// The length of an ID3v2 tag at `pos` (one stands between two MP3 files joined end to end), or 0.
uint64_t id3_tag_at(ByteWindow& w, uint64_t pos) {
    const uint8_t* h = w.at(pos, 10);
    return h ? id3v2_tag_length(h) : 0;
}

std::optional<MpegFrame> mpeg_frame_at(ByteWindow& w, uint64_t pos) {
    const uint8_t* h = w.at(pos, 4);
    if (!h) return std::nullopt;
    return parse_mpeg_header(h);
}

// A frame that two more of its stream follow: not a chance sync inside other data.
bool confirmed(ByteWindow& w, uint64_t pos, const MpegFrame& f) {
    uint64_t next = pos + f.length;
    for (int i = 0; i < 2; ++i) {
        const auto g = mpeg_frame_at(w, next);
        if (!g || !same_stream(f, *g)) return false;
        next += g->length;
    }
    return true;
}

uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Where the stream that the frame at `pos` begins ends by its Xing/Info or VBRI header (the
// byte count it holds, from the frame's own start), or 0 when it has none or the count does not
// fit in the source.
uint64_t counted_end(ByteWindow& w, uint64_t pos, const MpegFrame& f) {
    const uint8_t* h = w.at(pos, std::min<size_t>(f.length, 64));
    if (!h || f.length < 64) return 0;
    uint64_t bytes = 0;
    // The side information comes first; a frame with a checksum has two bytes more before it.
    const size_t side = f.version_bits == 3 ? (f.mono ? 17 : 32) : (f.mono ? 9 : 17);
    const size_t at = 4 + side + ((h[1] & 1) == 0 ? 2 : 0);
    if (std::memcmp(h + at, "Xing", 4) == 0 || std::memcmp(h + at, "Info", 4) == 0) {
        const uint32_t flags = be32(h + at + 4);
        if ((flags & 2) == 0) return 0;
        bytes = be32(h + at + ((flags & 1) ? 12 : 8));
    } else if (std::memcmp(h + 36, "VBRI", 4) == 0) {
        bytes = be32(h + 36 + 10);
    }
    if (bytes <= f.length || bytes > w.size() - pos) return 0;
    return pos + bytes;
}

// The frame whose run of frames of one stream ends exactly at `end`, found among the last bytes
// before it (from `from` on): the format the counted stream ends in. Nothing when no run does
// (a count that is not the stream's).
std::optional<MpegFrame> frame_ending_at(ByteWindow& w, uint64_t from, uint64_t end) {
    constexpr uint64_t kLook = 16 * 1024;
    for (uint64_t q = std::max(from, end > kLook ? end - kLook : 0); q + 4 <= end; ++q) {
        const auto f = mpeg_frame_at(w, q);
        if (!f) continue;
        uint64_t next = q + f->length;
        int frames = 1;
        while (next + 4 <= end) {
            const auto g = mpeg_frame_at(w, next);
            if (!g || !same_stream(*f, *g)) break;
            next += g->length;
            ++frames;
        }
        if (next == end && frames >= 2) return f;
    }
    return std::nullopt;
}

// A byte that can begin a frame header or an ID3v2 tag.
bool may_begin_mpeg(uint8_t b) {
    return b == 0xFF || b == 'I';
}

}  // namespace

void walk_mpeg_runs(ByteWindow& w, const std::function<bool(const MpegFrame&)>& seen) {
    bool first = true;
    std::optional<MpegFrame> walking;
    uint64_t pos = 0;
    while (pos < w.size()) {
        if (walking) {
            const auto f = mpeg_frame_at(w, pos);
            if (f && same_stream(*walking, *f)) {
                pos += f->length;
                continue;
            }
            walking.reset();
        }
        if (const uint64_t tag = id3_tag_at(w, pos); tag > 0) {
            pos += tag;
            continue;
        }
        const auto f = mpeg_frame_at(w, pos);
        if (!f || !confirmed(w, pos, *f)) {
            pos = w.next_wanted(pos + 1, may_begin_mpeg);
            continue;
        }
        if (seen(*f)) return;
        if (std::exchange(first, false)) {
            // One encoder's stream, as its header counts it: only how it ends is looked at.
            if (const uint64_t end = counted_end(w, pos, *f)) {
                if (const auto last = frame_ending_at(w, pos + f->length, end)) {
                    if (seen(*last)) return;
                    pos = end;
                    continue;
                }
            }
        }
        walking = f;
        pos += f->length;
    }
}

}  // namespace zunavo::formats
