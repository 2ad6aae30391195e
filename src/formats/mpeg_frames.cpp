#include "formats/mpeg_frames.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "formats/frame_runs.h"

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

// The number of audio frames a Xing/Info header in the frame at `pos` counts (the header's own
// frame not among them), or 0 when it has none or no count.
uint64_t counted_frames(ByteWindow& w, uint64_t pos, const MpegFrame& f) {
    const uint8_t* h = w.at(pos, std::min<size_t>(f.length, 64));
    if (!h || f.length < 64) return 0;
    const size_t side = f.version_bits == 3 ? (f.mono ? 17 : 32) : (f.mono ? 9 : 17);
    const size_t at = 4 + side + ((h[1] & 1) == 0 ? 2 : 0);
    if (std::memcmp(h + at, "Xing", 4) != 0 && std::memcmp(h + at, "Info", 4) != 0) return 0;
    const uint32_t flags = be32(h + at + 4);
    return (flags & 1) ? be32(h + at + 8) : 0;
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

void walk_mpeg_frame_runs(ByteWindow& w, const std::function<bool(const MpegRun&)>& seen) {
    std::optional<MpegRun> run;
    bool first = true;
    uint64_t pos = 0;
    const auto close_run = [&] {
        if (!run) return false;
        const bool over = seen(*run);
        run.reset();
        return over;
    };
    while (pos < w.size()) {
        if (run) {
            const auto f = mpeg_frame_at(w, pos);
            if (f && same_stream(run->frame, *f)) {
                run->end = pos + f->length;
                run->samples += f->samples;
                pos += f->length;
                continue;
            }
            if (close_run()) return;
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
        if (std::exchange(first, false)) {
            // One encoder's stream, as its header counts it: one run, read no further.
            const uint64_t end = counted_end(w, pos, *f);
            const uint64_t frames = end ? counted_frames(w, pos, *f) : 0;
            const auto last = frames ? frame_ending_at(w, pos + f->length, end) : std::nullopt;
            if (last && last->sample_rate == f->sample_rate && last->mono == f->mono &&
                last->layer == f->layer) {
                if (seen(MpegRun{pos, end, *f, frames * f->samples})) return;
                pos = end;
                continue;
            }
        }
        run = MpegRun{pos, pos + f->length, *f, f->samples};
        pos += f->length;
    }
    close_run();
}

// The length walk, named apart from the helpers of the module's other sources, with which it is
// compiled in one batch.
namespace length_walk {
namespace {

// Sequential reader over a source through the walkers' window.
class Reader {
  public:
    explicit Reader(ByteSource& source) : source_(source), window_(source_) {}

    uint64_t size() const { return source_.size(); }

    // Copies up to n bytes at offset into out; returns how many were available.
    size_t peek(uint64_t offset, uint8_t* out, size_t n) {
        if (offset >= size()) return 0;
        const size_t k = static_cast<size_t>(std::min<uint64_t>(n, size() - offset));
        const uint8_t* p = window_.at(offset, k);
        if (!p) return 0;
        std::copy_n(p, k, out);
        return k;
    }

    // The first offset from `offset` on whose byte `wanted` accepts, or size(): junk, zeros and
    // holes are stepped over a block at a time.
    template <typename Wanted>
    uint64_t next_wanted(uint64_t offset, Wanted wanted) {
        return window_.next_wanted(offset, wanted);
    }

  private:
    ByteSource& source_;
    ByteWindow window_;
};

// Size of an ID3v2 tag at the start of the file (header, body and footer), or 0; a header
// whose tag would not fit in the file is none.
uint64_t id3v2_size(Reader& r) {
    std::array<uint8_t, 10> h{};
    if (r.peek(0, h.data(), h.size()) < h.size()) return 0;
    const uint64_t length = id3v2_tag_length(h.data());
    return length <= r.size() ? length : 0;
}

// A stream is taken to start where this many frames of it follow one another, each beginning
// where the one before ends: in other data, a byte pair that reads as a frame header turns up
// often, a run of agreeing ones hardly ever.
constexpr int kRunFrames = 4;

uint32_t read_le32(const uint8_t* p) {
    return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

bool is_trailing_tag(const uint8_t* h) {
    return (h[0] == 'T' && h[1] == 'A' && h[2] == 'G') ||
           (h[0] == 'A' && h[1] == 'P' && h[2] == 'E');
}

// True when the frame at `off` starts a run of kRunFrames frames of one stream, or of at least
// two whose last ends exactly at the file's end or at a tag written after the audio. A frame
// that runs past the end starts no run.
template <typename Frame, typename Parse>
bool starts_run(Reader& r, uint64_t off, const Frame& first, Parse parse) {
    uint64_t at = off + first.length;
    for (int frames = 1; frames < kRunFrames; ++frames) {
        if (at == r.size()) return frames >= 2;
        std::array<uint8_t, 9> h{};
        const size_t got = r.peek(at, h.data(), h.size());
        if (got >= 3 && is_trailing_tag(h.data())) return frames >= 2;
        if (got < 7) return false;
        const auto next = parse(h.data());
        if (!next || !same_stream(first, *next)) return false;
        at += next->length;
    }
    return true;
}

// How many bytes from `off` on the walk steps over as a tag, not junk: an ID3v2 tag (as found
// where two files were joined end to end) that fits in the rest of the file, or an APEv2 tag
// with its header; 0 for other bytes.
uint64_t tag_to_skip(const uint8_t* h, size_t got, uint64_t left) {
    if (got >= 10)
        if (const uint64_t id3 = id3v2_tag_length(h); id3 && id3 <= left) return id3;
    constexpr uint32_t kHasHeader = 1u << 31, kIsHeader = 1u << 29;
    if (got >= 32 && std::equal(h, h + 8, "APETAGEX")) {
        const uint32_t size = read_le32(h + 12);  // items and footer
        const uint32_t flags = read_le32(h + 20);
        if ((flags & kHasHeader) && (flags & kIsHeader)) return 32 + uint64_t{size};
    }
    return 0;
}

// True when the bytes at `off` are a tag written after the audio: an ID3v1 tag, which is the
// file's last 128 bytes, or an APEv2 tag's footer that ends the file or an ID3v1 tag.
bool ends_audio(Reader& r, uint64_t off, const uint8_t* h, size_t got) {
    if (got >= 3 && h[0] == 'T' && h[1] == 'A' && h[2] == 'G') return off + 128 == r.size();
    if (got >= 8 && std::equal(h, h + 8, "APETAGEX")) {
        const uint64_t after = off + 32;
        if (after >= r.size()) return true;
        std::array<uint8_t, 3> t{};
        return r.peek(after, t.data(), t.size()) == 3 && t[0] == 'T' && t[1] == 'A' &&
               t[2] == 'G' && after + 128 == r.size();
    }
    return false;
}

// True for a byte that can begin a frame header (its sync byte) or a tag the walk looks at
// (ID3v2, APEv2, ID3v1).
bool may_begin_frame_or_tag(uint8_t b) {
    return b == 0xFF || b == 'I' || b == 'A' || b == 'T';
}

// Finds, from `from` on, the next frame that goes on `stream` (continues_stream) and is
// followed by another that does, or that ends where the file or its audio ends, or the first of
// a run of frames of another stream (starts_run): in a stream, stray bytes between frames end
// nothing, a decoder skips them, and it follows a change of sample rate or version (recordings
// joined end to end). Tags in the way are stepped over, and so are zeros, a block at a time.
template <typename Frame, typename Parse>
std::optional<uint64_t> resync(Reader& r, uint64_t from, const Frame& stream, Parse parse) {
    std::array<uint8_t, 32> h{};
    for (uint64_t off = from;;) {
        const size_t got = r.peek(off, h.data(), h.size());
        if (got < 7) return std::nullopt;
        // Junk runs long (a download's unwritten end is megabytes of zeros): step to the next
        // byte that can begin a frame or a tag a block at a time, not a header parse a byte.
        if (!may_begin_frame_or_tag(h[0])) {
            off = r.next_wanted(off, may_begin_frame_or_tag);
            continue;
        }
        if (const uint64_t tag = tag_to_skip(h.data(), got, r.size() - off)) {
            off += tag;
            continue;
        }
        if (ends_audio(r, off, h.data(), got)) return std::nullopt;
        if (const auto f = parse(h.data())) {
            if (continues_stream(stream, *f)) {
                const uint64_t next = off + f->length;
                if (next == r.size()) return off;
                std::array<uint8_t, 9> n{};
                const size_t held = r.peek(next, n.data(), n.size());
                if (held >= 3 && is_trailing_tag(n.data())) return off;
                if (held >= 7)
                    if (const auto g = parse(n.data()); g && continues_stream(stream, *g))
                        return off;
            } else if (starts_run(r, off, *f, parse)) {
                return off;
            }
        }
        ++off;
    }
}

// An ADTS frame that is its header alone holds no audio: a decoder makes no sound of it.
bool holds_audio(const MpegFrame&) {
    return true;
}
bool holds_audio(const AdtsFrame& f) {
    return f.length > f.header_length;
}

// The first frame of a stream, where the tag view's bound looks for it too.
std::optional<uint64_t> find_sync(Reader& r, uint64_t from, decltype(parse_mpeg_header)*) {
    return find_mpeg_run([&r](uint64_t pos, uint8_t* out, size_t n) { return r.peek(pos, out, n); },
                         r.size(), from);
}
std::optional<uint64_t> find_sync(Reader& r, uint64_t from, decltype(parse_adts_header)*) {
    return find_adts_run([&r](uint64_t pos, uint8_t* out, size_t n) { return r.peek(pos, out, n); },
                         r.size(), from);
}

// A frame that holds a Xing, Info or VBRI header tells the length and holds no sound; only an
// MPEG audio stream's first frame can be one a decoder skips.
bool is_vbr_header_frame(Reader& r, uint64_t at, decltype(parse_mpeg_header)*) {
    std::array<uint8_t, 64> h{};
    return holds_vbr_header(h.data(), r.peek(at, h.data(), h.size()));
}
bool is_vbr_header_frame(Reader&, uint64_t, decltype(parse_adts_header)*) {
    return false;
}

// The seconds of the stream the walk follows; `format_changes` tells whether it met frames of
// another format (channels, rate, version or layer) on the way.
template <typename Parse>
std::optional<double> walk(ByteSource& source, Parse parse, bool& format_changes) {
    Reader r(source);
    const uint64_t start = id3v2_size(r);
    auto first = find_sync(r, start, parse);
    if (!first) return std::nullopt;

    uint64_t off = *first;
    std::array<uint8_t, 9> h{};
    r.peek(off, h.data(), h.size());
    auto stream = parse(h.data());  // the first frame of the run the stream goes on from
    // The seconds of the runs before the current one, each at its own rate, and the samples of
    // the current one.
    double seconds = 0;
    uint64_t samples = 0;
    if (is_vbr_header_frame(r, off, parse)) off += stream->length;
    while (true) {
        if (r.peek(off, h.data(), h.size()) < 7) break;
        auto f = parse(h.data());
        // A change of channels goes on the stream, as decoders follow it; anything else is
        // junk, tags, the end of the audio, or a run of another rate or version.
        if (!f || !continues_stream(*stream, *f)) {
            const auto next = resync(r, off, *stream, parse);
            if (!next) break;
            off = *next;
            r.peek(off, h.data(), h.size());
            if (const auto g = parse(h.data()); g && !continues_stream(*stream, *g)) {
                seconds += static_cast<double>(samples) / stream->sample_rate;
                samples = 0;
                stream = g;
                format_changes = true;
            }
            continue;
        }
        if (!same_stream(*stream, *f)) format_changes = true;
        if (holds_audio(*f)) samples += f->samples;
        off += f->length;
    }
    return seconds + static_cast<double>(samples) / stream->sample_rate;
}

}  // namespace
}  // namespace length_walk

std::optional<LengthWalk> mpeg_length_walk(ByteSource& source) {
    LengthWalk found;
    const auto seconds = length_walk::walk(source, parse_mpeg_header, found.format_changes);
    if (!seconds) return std::nullopt;
    found.seconds = *seconds;
    return found;
}

std::optional<LengthWalk> adts_length_walk(ByteSource& source) {
    LengthWalk found;
    const auto seconds = length_walk::walk(source, parse_adts_header, found.format_changes);
    if (!seconds) return std::nullopt;
    found.seconds = *seconds;
    return found;
}

bool mpeg_run_at(ByteSource& source, uint64_t at) {
    length_walk::Reader r(source);
    std::array<uint8_t, 4> h{};
    if (r.peek(at, h.data(), h.size()) < h.size()) return false;
    const auto first = parse_mpeg_header(h.data());
    return first && length_walk::starts_run(r, at, *first, parse_mpeg_header);
}

}  // namespace zunavo::formats
