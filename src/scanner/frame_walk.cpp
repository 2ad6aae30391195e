#include "scanner/frame_walk.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "formats/byte_window.h"
#include "formats/flac_blocks.h"
#include "formats/frame_headers.h"
#include "formats/frame_runs.h"
#include "scanner/song_file.h"

namespace zunavo::scanner {

using formats::continues_stream;
using formats::parse_adts_header;
using formats::parse_mpeg_header;
using formats::same_stream;

namespace {

// Sequential reader over a song file through the walkers' window. Its size is where the file's
// sound ends: a long run of zeros at the end (a reserved download) is not walked.
class Reader {
  public:
    explicit Reader(SongFile& file) : source_(file, file.sound_end()), window_(source_) {}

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
    SongFileSource source_;
    formats::ByteWindow window_;
};

// Size of an ID3v2 tag at the start of the file (header, body and footer), or 0; a header
// whose tag would not fit in the file is none.
uint64_t id3v2_size(Reader& r) {
    std::array<uint8_t, 10> h{};
    if (r.peek(0, h.data(), h.size()) < h.size()) return 0;
    const uint64_t length = formats::id3v2_tag_length(h.data());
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
        if (const uint64_t id3 = formats::id3v2_tag_length(h); id3 && id3 <= left) return id3;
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
bool holds_audio(const formats::MpegFrame&) {
    return true;
}
bool holds_audio(const formats::AdtsFrame& f) {
    return f.length > f.header_length;
}

// The first frame of a stream, where the tag view's bound looks for it too.
std::optional<uint64_t> find_sync(Reader& r, uint64_t from, decltype(parse_mpeg_header)*) {
    return formats::find_mpeg_run(
        [&r](uint64_t pos, uint8_t* out, size_t n) { return r.peek(pos, out, n); }, r.size(), from);
}
std::optional<uint64_t> find_sync(Reader& r, uint64_t from, decltype(parse_adts_header)*) {
    return formats::find_adts_run(
        [&r](uint64_t pos, uint8_t* out, size_t n) { return r.peek(pos, out, n); }, r.size(), from);
}

// A frame that holds a Xing, Info or VBRI header tells the length and holds no sound; only an
// MPEG audio stream's first frame can be one a decoder skips.
bool is_vbr_header_frame(Reader& r, uint64_t at, decltype(parse_mpeg_header)*) {
    std::array<uint8_t, 64> h{};
    return formats::holds_vbr_header(h.data(), r.peek(at, h.data(), h.size()));
}
bool is_vbr_header_frame(Reader&, uint64_t, decltype(parse_adts_header)*) {
    return false;
}

// The seconds of the stream the walk follows; `format_changes` tells whether it met frames of
// another format (channels, rate, version or layer) on the way.
template <typename Parse>
std::optional<double> walk(SongFile& file, Parse parse, bool& format_changes) {
    Reader r(file);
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

bool is_mpeg_frame_header(const uint8_t* bytes) {
    return parse_mpeg_header(bytes).has_value();
}

bool is_adts_frame_header(const uint8_t* bytes) {
    return parse_adts_header(bytes).has_value();
}

bool file_ends_in_zeros(SongFile& file) {
    constexpr size_t kId3v1 = 128;
    // Longer than any MPEG audio frame: a stream's last bytes hold a frame header.
    std::array<uint8_t, 4096 + kId3v1> tail;  // only the bytes read are looked at
    const uint64_t size = file.size();
    if (size < tail.size()) return false;
    const uint64_t from = size - tail.size();
    if (!file.read_exact(from, tail.data(), tail.size())) return false;
    const bool id3v1 = tail[4096] == 'T' && tail[4097] == 'A' && tail[4098] == 'G';
    const auto end = tail.begin() + (id3v1 ? 4096 : tail.size());
    return std::all_of(end - 4096, end, [](uint8_t b) { return b == 0; });
}

bool mp3_audio_goes_on(SongFile& file, uint64_t first_frame, uint64_t audio_end) {
    if (audio_end >= file.size()) return false;
    std::array<uint8_t, 10> first{}, next{};
    if (!file.read_exact(first_frame, first.data(), 4)) return false;
    const size_t got = file.read(audio_end, next.data(), next.size());
    if (got == next.size() && formats::id3v2_tag_length(next.data()) > 0) return true;
    const auto stream = parse_mpeg_header(first.data());
    const auto more = got >= 4 ? parse_mpeg_header(next.data()) : std::nullopt;
    if (!stream || !more) return false;
    if (!continues_stream(*stream, *more)) {
        // A recording of another rate or version joined on: a run of its frames.
        Reader r(file);
        return starts_run(r, audio_end, *more, parse_mpeg_header);
    }
    // Two frames at least: a header whose count misses its last frame is no join.
    std::array<uint8_t, 4> after{};
    if (!file.read_exact(audio_end + more->length, after.data(), after.size())) return false;
    const auto then = parse_mpeg_header(after.data());
    return then && continues_stream(*stream, *then);
}

std::optional<int> lowest_mp3_kbps(SongFile& file, uint64_t first_frame) {
    // A few frames at any bit rate; at low ones, a few dozen.
    std::array<uint8_t, 4096> bytes;  // only the bytes read are looked at
    const size_t held = file.read(first_frame, bytes.data(), bytes.size());
    std::optional<int> lowest;
    size_t at = 0;
    bool first = true;
    while (at + 4 <= held) {
        const auto f = parse_mpeg_header(bytes.data() + at);
        if (!f) break;
        if (!first) lowest = std::min(lowest.value_or(f->kbps), f->kbps);
        first = false;
        at += f->length;
    }
    return lowest;
}

namespace {

// What the walk needs of a FLAC file's stream information.
struct FlacStream {
    uint32_t max_block = 0;
    uint32_t sample_rate = 0;
    uint64_t total_samples = 0;
    uint64_t audio_start = 0;  // where the first frame is, after the metadata blocks
};

std::optional<FlacStream> flac_stream_info(SongFile& file) {
    std::array<uint8_t, 10> id3{};
    if (!file.read_exact(0, id3.data(), id3.size())) return std::nullopt;
    const uint64_t start = formats::id3v2_tag_length(id3.data());
    // "fLaC", the metadata block header, then the stream information.
    std::array<uint8_t, 26> b{};
    if (!file.read_exact(start, b.data(), b.size()) ||
        !std::equal(b.begin(), b.begin() + 4, "fLaC") || (b[4] & 0x7F) != 0)
        return std::nullopt;
    const uint8_t* info = b.data() + 8;
    FlacStream s;
    s.max_block = (uint32_t{info[2]} << 8) | info[3];
    s.sample_rate = (uint32_t{info[10]} << 12) | (uint32_t{info[11]} << 4) | (info[12] >> 4);
    s.total_samples = (uint64_t{info[13]} & 15) << 32 | uint64_t{info[14]} << 24 |
                      uint64_t{info[15]} << 16 | uint64_t{info[16]} << 8 | info[17];
    if (s.max_block == 0 || s.sample_rate == 0 || s.total_samples == 0) return std::nullopt;
    // The metadata blocks, each after the other's header, up to the one marked last.
    SongFileSource source(file);
    uint64_t at = 0;
    const auto end = formats::walk_flac_blocks(source, start + 4, [&](const formats::FlacBlock& b) {
        at = b.end();
        return false;
    });
    if (end != formats::FlacBlocksEnd::last) return std::nullopt;
    s.audio_start = at;
    return s;
}

// The first sample of the frame `f` of the stream.
uint64_t first_sample(const formats::FlacFrame& f, const FlacStream& stream) {
    return f.variable_block ? f.number : f.number * stream.max_block;
}

// True when the frame's bytes run from its header `at` to `next` and hold more than the header:
// a subframe (two bytes at least) and the frame's checksum. Headers one after the other are no
// frames, however well their numbers follow.
bool holds_subframes(const formats::FlacFrame& f, uint64_t at, uint64_t next) {
    return next >= at + f.header_bytes + 4;
}

// A search this far from the first frame passes several of any encoder's frames.
constexpr uint64_t kFlacSearchBytes = formats::limits::kFlacTailSearch;

// True when the stream's first frame is in the file: its header followed by subframes and a
// checksum that holds, up to the header of the frame after it or to the file's end.
bool flac_first_frame_there(SongFile& file, const FlacStream& stream) {
    const uint64_t size = file.size();
    if (stream.audio_start >= size) return false;
    std::vector<uint8_t> bytes(
        static_cast<size_t>(std::min<uint64_t>(size - stream.audio_start, kFlacSearchBytes)));
    const size_t got = file.read(stream.audio_start, bytes.data(), bytes.size());
    const auto first = formats::parse_flac_frame_header(bytes.data(), got);
    if (!first) return false;
    const uint64_t next_sample = first_sample(*first, stream) + first->block_size;
    const bool to_the_end = stream.audio_start + got == size;
    // `crc` is the checksum of the bytes before `q - 2`: the frame's, when it ends at `q`.
    uint16_t crc = 0;
    for (size_t q = 2; q <= got; ++q) {
        const uint16_t stored = static_cast<uint16_t>((uint16_t{bytes[q - 2]} << 8) | bytes[q - 1]);
        if (holds_subframes(*first, 0, q) && crc == stored) {
            if (q == got && to_the_end) return true;
            if (q < got && bytes[q] == 0xFF) {
                const auto next = formats::parse_flac_frame_header(bytes.data() + q, got - q);
                if (next && first_sample(*next, stream) == next_sample) return true;
            }
        }
        crc = formats::flac_crc16(bytes.data() + q - 2, 1, crc);
    }
    return false;
}

// A frame header found in the file and the samples before its frame.
struct FlacFound {
    uint64_t at = 0;
    uint64_t first_sample = 0;
    uint32_t block_size = 0;
};

}  // namespace

std::optional<double> flac_seconds_held(SongFile& file) {
    const auto stream = flac_stream_info(file);
    if (!stream) return std::nullopt;
    constexpr uint64_t kSearchBytes = kFlacSearchBytes;
    constexpr size_t kBlock = SongFile::kTailBytes;  // the first block is held already
    constexpr size_t kLongestHeader = 16;
    const uint64_t floor = file.size() - std::min(file.size(), kSearchBytes);
    std::array<uint8_t, kBlock + kLongestHeader> bytes;  // only the bytes read are looked at
    std::vector<FlacFound> later;  // headers found after the current one, the nearest last
    std::unordered_map<uint64_t, size_t> nearest;  // first sample -> its nearest in `later`
    for (uint64_t hi = file.size(); hi > floor;) {
        const uint64_t lo = hi - std::min<uint64_t>(hi - floor, kBlock);
        const size_t got =
            file.read(lo, bytes.data(), static_cast<size_t>(hi - lo) + kLongestHeader);
        for (size_t p = static_cast<size_t>(hi - lo); p-- > 0;) {
            if (bytes[p] != 0xFF) continue;
            const auto f = formats::parse_flac_frame_header(bytes.data() + p, got - p);
            if (!f) continue;
            const uint64_t first = first_sample(*f, *stream);
            if (first >= stream->total_samples) continue;
            // A header is a frame's when the one before it ends where it starts (of the later
            // headers with that first sample, the nearest) and holds subframes before it; the
            // last such frame is the one the cut went through, unless it ends exactly at the
            // file's end. Its being the stream's last tells the file is whole.
            const auto found = nearest.find(first + f->block_size);
            if (found != nearest.end() && holds_subframes(*f, lo + p, later[found->second].at)) {
                const FlacFound& next = later[found->second];
                if (next.first_sample + next.block_size >= stream->total_samples)
                    return std::nullopt;
                uint64_t held = next.first_sample;
                const uint64_t tail = file.size() - next.at;
                if (found->second + 1 == later.size() && tail > 2 && tail <= kSearchBytes) {
                    std::vector<uint8_t> frame(static_cast<size_t>(tail));
                    if (file.read_exact(next.at, frame.data(), frame.size()) &&
                        formats::flac_crc16(frame.data(), frame.size() - 2) ==
                            ((uint16_t{frame[frame.size() - 2]} << 8) | frame.back()))
                        held += next.block_size;
                }
                return static_cast<double>(held) / stream->sample_rate;
            }
            nearest[first] = later.size();
            later.push_back({lo + p, first, f->block_size});
        }
        hi = lo;
    }
    // No frame near the end holds sound. The stream information tells the length when the
    // sound is further back (behind a long tag or other data after it); when not even the first
    // frame is there, the file holds headers at most and plays nothing.
    if (!flac_first_frame_there(file, *stream)) return 0.0;
    return std::nullopt;
}

std::optional<double> mp3_duration_by_frames(SongFile& file) {
    bool format_changes = false;
    return walk(file, parse_mpeg_header, format_changes);
}

std::optional<FrameWalk> mp3_frame_walk(SongFile& file) {
    FrameWalk found;
    const auto seconds = walk(file, parse_mpeg_header, found.format_changes);
    if (!seconds) return std::nullopt;
    found.seconds = *seconds;
    return found;
}

std::optional<double> adts_duration_by_frames(SongFile& file) {
    bool format_changes = false;
    return walk(file, parse_adts_header, format_changes);
}

std::optional<double> mp3_duration_by_frames(const std::string& path) {
    auto file = SongFile::open(path);
    return file ? mp3_duration_by_frames(*file) : std::nullopt;
}

std::optional<double> adts_duration_by_frames(const std::string& path) {
    auto file = SongFile::open(path);
    return file ? adts_duration_by_frames(*file) : std::nullopt;
}

}  // namespace zunavo::scanner
