#include "formats/mpeg_frames.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>
#include <utility>

#include "formats/frame_runs.h"

namespace zunavo::formats {

namespace {

std::optional<MpegFrame> mpeg_frame_at(ByteWindow& w, uint64_t pos) {
    const uint8_t* h = w.at(pos, 4);
    if (!h) return std::nullopt;
    return parse_mpeg_header(h);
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

}  // namespace

// The walk of the frames, named apart from the helpers of the module's other sources, with which
// it is compiled in one batch.
namespace length_walk {
namespace {

// Sequential reader over a source through the walkers' window.
class Reader {
  public:
    explicit Reader(ByteWindow& window) : window_(window) {}

    uint64_t size() const { return window_.size(); }
    ByteWindow& window() { return window_; }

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
    ByteWindow& window_;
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

// The one loop: follows the stream from its first run of frames to its end, giving `on_frame`
// (which answers whether the walk is over) each frame it follows. `counted`, when given (MPEG
// audio only), is asked first of the stream that the first frame's header counts the bytes of.
// False when no run of frames is found.
template <typename Frame, typename Parse, typename OnFrame>
bool follow(Reader& r, Parse parse, OnFrame on_frame,
            const std::function<MpegWalkOn(const CountedMpegStream&)>* counted) {
    const uint64_t start = id3v2_size(r);
    const auto first = find_sync(r, start, parse);
    if (!first) return false;

    uint64_t off = *first;
    std::array<uint8_t, 9> h{};
    r.peek(off, h.data(), h.size());
    auto stream = parse(h.data());  // the first frame of the run the stream goes on from
    bool past_count = false;
    if constexpr (std::is_same_v<Frame, MpegFrame>) {
        if (counted && *counted) {
            // One encoder's stream, as its header counts it: only how it ends is looked at.
            if (const uint64_t end = counted_end(r.window(), off, *stream)) {
                if (const auto last = frame_ending_at(r.window(), off + stream->length, end)) {
                    const uint64_t frames = counted_frames(r.window(), off, *stream);
                    switch ((*counted)(CountedMpegStream{off, end, *stream, *last, frames})) {
                        case MpegWalkOn::over:
                            return true;
                        case MpegWalkOn::past_count:
                            off = end;
                            stream = last;
                            past_count = true;
                            break;
                        case MpegWalkOn::on:
                            break;
                    }
                }
            }
        }
    }
    if (!past_count && is_vbr_header_frame(r, off, parse)) {
        if (on_frame(off, *stream, false)) return true;
        off += stream->length;
    }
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
            if (const auto g = parse(h.data()); g && !continues_stream(*stream, *g)) stream = g;
            continue;
        }
        if (on_frame(off, *f, holds_audio(*f))) return true;
        off += f->length;
    }
    return true;
}

// The seconds of the frames followed, each run that goes on one stream at its own rate, and
// whether frames of another format (channels, rate, version or layer) came on the way.
template <typename Frame>
class Seconds {
  public:
    void add(const Frame& f, bool sound) {
        if (!stream_ || !continues_stream(*stream_, f)) {
            if (stream_) {
                seconds_ += static_cast<double>(samples_) / stream_->sample_rate;
                changes_ = true;
            }
            samples_ = 0;
            stream_ = f;
        } else if (!same_stream(*stream_, f)) {
            changes_ = true;
        }
        if (sound) samples_ += f.samples;
    }
    double seconds() const {
        return seconds_ + (stream_ ? static_cast<double>(samples_) / stream_->sample_rate : 0.0);
    }
    bool changes() const { return changes_; }

  private:
    std::optional<Frame> stream_;  // the first frame of the run that goes on
    double seconds_ = 0;           // of the runs before it
    uint64_t samples_ = 0;         // of it
    bool changes_ = false;
};

// What a decoder's output depends on: a change of any of them changes the samples' format.
bool one_format(const MpegFrame& a, const MpegFrame& b) {
    return a.sample_rate == b.sample_rate && a.mono == b.mono && a.layer == b.layer;
}

// The runs of one format of the frames followed, at most kMostMpegRuns of them.
class Runs {
  public:
    void add(const MpegRun& run) {
        if (too_many_) return;
        if (!runs_.empty() && one_format(runs_.back().frame, run.frame)) {
            runs_.back().end = run.end;
            runs_.back().samples += run.samples;
            return;
        }
        if (runs_.size() == kMostMpegRuns) {
            too_many_ = true;
            runs_.clear();
            return;
        }
        runs_.push_back(run);
    }
    void add(uint64_t at, const MpegFrame& f, bool sound) {
        add(MpegRun{at, at + f.length, f, sound ? f.samples : 0});
    }
    bool too_many() const { return too_many_; }
    std::vector<MpegRun> take() { return std::move(runs_); }

  private:
    std::vector<MpegRun> runs_;
    bool too_many_ = false;
};

template <typename Frame, typename Parse>
std::optional<LengthWalk> length_of(ByteSource& source, Parse parse) {
    ByteWindow window(source);
    Reader r(window);
    Seconds<Frame> seconds;
    Runs runs;
    const auto on_frame = [&](uint64_t at, const Frame& f, bool sound) {
        seconds.add(f, sound);
        if constexpr (std::is_same_v<Frame, MpegFrame>) runs.add(at, f, sound);
        return false;
    };
    if (!follow<Frame>(r, parse, on_frame, nullptr)) return std::nullopt;
    return LengthWalk{seconds.seconds(), seconds.changes(), runs.take()};
}

}  // namespace
}  // namespace length_walk

bool walk_mpeg_frames(ByteWindow& w, const MpegWalkVisitor& visit) {
    length_walk::Reader r(w);
    const auto on_frame = [&](uint64_t at, const MpegFrame& f, bool sound) {
        return visit.frame(MpegFrameAt{at, f, sound}) == MpegWalkOn::over;
    };
    return length_walk::follow<MpegFrame>(r, parse_mpeg_header, on_frame, &visit.counted);
}

std::vector<MpegRun> mpeg_runs(ByteWindow& w) {
    length_walk::Runs runs;
    walk_mpeg_frames(w, {[&](const MpegFrameAt& f) {
                             runs.add(f.at, f.frame, f.sound);
                             return runs.too_many() ? MpegWalkOn::over : MpegWalkOn::on;
                         },
                         [&](const CountedMpegStream& c) {
                             // One run of the frames the header counts, when the stream ends in the
                             // format it began in; else its frames are walked.
                             if (c.frames == 0 || !length_walk::one_format(c.first, c.last))
                                 return MpegWalkOn::on;
                             runs.add(MpegRun{c.start, c.end, c.first, c.frames * c.first.samples});
                             return MpegWalkOn::past_count;
                         }});
    return runs.take();
}

std::optional<LengthWalk> mpeg_length_walk(ByteSource& source) {
    return length_walk::length_of<MpegFrame>(source, parse_mpeg_header);
}

std::optional<LengthWalk> adts_length_walk(ByteSource& source) {
    return length_walk::length_of<AdtsFrame>(source, parse_adts_header);
}

bool mpeg_run_at(ByteSource& source, uint64_t at) {
    ByteWindow window(source);
    length_walk::Reader r(window);
    std::array<uint8_t, 4> h{};
    if (r.peek(at, h.data(), h.size()) < h.size()) return false;
    const auto first = parse_mpeg_header(h.data());
    return first && length_walk::starts_run(r, at, *first, parse_mpeg_header);
}

}  // namespace zunavo::formats
