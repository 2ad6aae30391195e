#include "audio/format_changes.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "core/file_read.h"
#include "formats/frame_headers.h"
#include "formats/limits.h"
#include "formats/ogg_pages.h"

namespace zunavo {
namespace {

using Window = formats::ByteWindow;

// The length of an ID3v2 tag at `pos` (one stands between two MP3 files joined end to end), or 0.
uint64_t id3_tag_at(Window& w, uint64_t pos) {
    const uint8_t* h = w.at(pos, 10);
    return h ? formats::id3v2_tag_length(h) : 0;
}

std::optional<formats::MpegFrame> mpeg_frame_at(Window& w, uint64_t pos) {
    const uint8_t* h = w.at(pos, 4);
    if (!h) return std::nullopt;
    return formats::parse_mpeg_header(h);
}

// A frame that two more of its stream follow: not a chance sync inside other data.
bool confirmed(Window& w, uint64_t pos, const formats::MpegFrame& f) {
    uint64_t next = pos + f.length;
    for (int i = 0; i < 2; ++i) {
        const auto g = mpeg_frame_at(w, next);
        if (!g || !formats::same_stream(f, *g)) return false;
        next += g->length;
    }
    return true;
}

// What a decoder's output depends on: a change of any of them changes the samples' format.
bool other_format(const formats::MpegFrame& a, const formats::MpegFrame& b) {
    return a.sample_rate != b.sample_rate || a.mono != b.mono || a.layer != b.layer;
}

uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Where the stream that the frame at `pos` begins ends by its Xing/Info or VBRI header (the
// byte count it holds, from the frame's own start), or 0 when it has none or the count does not
// fit in the source.
uint64_t counted_end(Window& w, uint64_t pos, const formats::MpegFrame& f) {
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
std::optional<formats::MpegFrame> frame_ending_at(Window& w, uint64_t from, uint64_t end) {
    constexpr uint64_t kLook = 16 * 1024;
    for (uint64_t q = std::max(from, end > kLook ? end - kLook : 0); q + 4 <= end; ++q) {
        const auto f = mpeg_frame_at(w, q);
        if (!f) continue;
        uint64_t next = q + f->length;
        int frames = 1;
        while (next + 4 <= end) {
            const auto g = mpeg_frame_at(w, next);
            if (!g || !formats::same_stream(*f, *g)) break;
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

// Follows the frames from one to the next by their lengths; where that fails (an ID3 tag, junk,
// the next file's first frame), looks for a frame that its successors confirm, stepping over
// bytes that can begin neither a frame nor a tag a block at a time. Each byte is looked at a
// bounded number of times. `seen` gets the first frame of each run of one format (and of each
// run counted by a Xing/Info or VBRI header, the frame it ends with) and answers whether the
// walk is over.
template <typename Seen>
void walk_mpeg(Window& w, Seen seen) {
    bool first = true;
    std::optional<formats::MpegFrame> walking;
    uint64_t pos = 0;
    while (pos < w.size()) {
        if (walking) {
            const auto f = mpeg_frame_at(w, pos);
            if (f && formats::same_stream(*walking, *f)) {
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

bool mpeg_format_changes(Window& w) {
    std::optional<formats::MpegFrame> first;
    bool changes = false;
    walk_mpeg(w, [&](const formats::MpegFrame& f) {
        if (!first) first = f;
        changes = other_format(*first, f);
        return changes;
    });
    return changes;
}

bool ogg_format_changes(Window& w) {
    std::optional<formats::OggStreamHead> first;
    bool changes = false;
    formats::walk_ogg_pages(w, [&](const formats::OggPage&, const formats::OggStreamHead* f) {
        if (!f) return false;
        if (!first) first = *f;
        changes = f->channels != first->channels || f->rate != first->rate;
        return changes;
    });
    return changes;
}

}  // namespace

bool stream_format_changes(ByteSource& source, StreamKind kind, size_t window_bytes) {
    Window window(source, window_bytes);
    return kind == StreamKind::Mpeg ? mpeg_format_changes(window) : ogg_format_changes(window);
}

bool stream_format_changes(const std::string& path, StreamKind kind) {
    auto file = ReadOnlyFile::open(path);
    if (!file) return false;
    FdSource source(file->fd(), file->size());
    return stream_format_changes(source, kind, formats::limits::kWindowBytes);
}

std::optional<StreamFormat> richest_stream_format(ByteSource& source, StreamKind kind) {
    Window window(source);
    std::optional<StreamFormat> richest;
    const auto take = [&richest](uint32_t rate, unsigned channels) {
        if (!richest) richest = StreamFormat{};
        richest->sample_rate = std::max(richest->sample_rate, rate);
        richest->channels = std::max(richest->channels, channels);
        return false;
    };
    if (kind == StreamKind::Mpeg) {
        walk_mpeg(window,
                  [&](const formats::MpegFrame& f) { return take(f.sample_rate, f.mono ? 1 : 2); });
    } else {
        formats::walk_ogg_pages(window,
                                [&](const formats::OggPage&, const formats::OggStreamHead* f) {
                                    return f && take(f->rate, f->channels);
                                });
    }
    return richest;
}

std::vector<uint64_t> ogg_chain_links(ByteSource& source) {
    Window window(source);
    std::vector<uint64_t> links;
    bool in_headers = false;
    formats::walk_ogg_pages(window,
                            [&](const formats::OggPage& page, const formats::OggStreamHead*) {
                                if (page.begins_stream && !in_headers) links.push_back(page.at);
                                in_headers = page.begins_stream;
                                return false;
                            });
    return links;
}

}  // namespace zunavo
