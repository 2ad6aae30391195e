#include "scanner/frame_walk.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "formats/flac_blocks.h"
#include "formats/frame_headers.h"
#include "formats/mpeg_frames.h"
#include "scanner/song_file.h"

namespace zunavo::scanner {

using formats::continues_stream;
using formats::parse_adts_header;
using formats::parse_mpeg_header;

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
        SongFileSource source(file, file.sound_end());
        return formats::mpeg_run_at(source, audio_end);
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

// The length walks read up to where the file's sound ends: a long run of zeros at the end (a
// reserved download) is not walked.
std::optional<double> mp3_duration_by_frames(SongFile& file) {
    SongFileSource source(file, file.sound_end());
    const auto walked = formats::mpeg_length_walk(source);
    return walked ? std::optional(walked->seconds) : std::nullopt;
}

std::optional<FrameWalk> mp3_frame_walk(SongFile& file) {
    SongFileSource source(file, file.sound_end());
    auto walked = formats::mpeg_length_walk(source);
    if (!walked) return std::nullopt;
    return FrameWalk{walked->seconds, walked->format_changes, std::move(walked->runs)};
}

std::optional<double> adts_duration_by_frames(SongFile& file) {
    SongFileSource source(file, file.sound_end());
    const auto walked = formats::adts_length_walk(source);
    return walked ? std::optional(walked->seconds) : std::nullopt;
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
