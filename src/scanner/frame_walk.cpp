#include "scanner/frame_walk.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "scanner/id3v2_walk.h"
#include "scanner/song_file.h"

namespace zunavo::scanner {

namespace {

// Sequential reader over a song file with a window of many frame headers.
class Reader {
  public:
    explicit Reader(SongFile& file)
        : file_(file),
          window_(static_cast<size_t>(std::min<uint64_t>(kWindow, file.size()))),
          buf_(std::make_unique_for_overwrite<uint8_t[]>(window_)) {}

    // Copies up to n bytes at offset into out; returns how many were available.
    size_t peek(uint64_t offset, uint8_t* out, size_t n) {
        if (offset < base_ || offset + n > base_ + held_) fill(offset);
        if (offset < base_) return 0;
        const size_t start = static_cast<size_t>(offset - base_);
        if (start >= held_) return 0;
        const size_t k = std::min(n, held_ - start);
        std::copy_n(buf_.get() + start, k, out);
        return k;
    }

  private:
    void fill(uint64_t offset) {
        held_ = file_.read(offset, buf_.get(), window_);
        base_ = offset;
    }

    static constexpr size_t kWindow = 256 * 1024;
    SongFile& file_;
    const size_t window_;  // no larger than the file
    std::unique_ptr<uint8_t[]> buf_;
    size_t held_ = 0;
    uint64_t base_ = 0;
};

// Size of an ID3v2 tag at the start of the file (header, body and footer), or 0.
uint64_t id3v2_size(Reader& r) {
    std::array<uint8_t, 10> h{};
    if (r.peek(0, h.data(), h.size()) < h.size()) return 0;
    return id3v2_tag_length(h.data());
}

struct MpegFrame {
    uint32_t length = 0;
    uint32_t samples = 0;
    uint32_t sample_rate = 0;
    int kbps = 0;
};

std::optional<MpegFrame> parse_mpeg_header(const uint8_t* h) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return std::nullopt;
    const int version_bits = (h[1] >> 3) & 3;  // 0: 2.5, 1: reserved, 2: 2, 3: 1
    const int layer_bits = (h[1] >> 1) & 3;    // 1: III, 2: II, 3: I
    const int bitrate_index = (h[2] >> 4) & 15;
    const int rate_index = (h[2] >> 2) & 3;
    const int padding = (h[2] >> 1) & 1;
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
    if (version_bits == 2) rate /= 2;
    if (version_bits == 0) rate /= 4;

    MpegFrame f;
    f.sample_rate = static_cast<uint32_t>(rate);
    f.kbps = kbps;
    if (layer == 1) {
        f.samples = 384;
        f.length = static_cast<uint32_t>((12 * kbps * 1000 / rate + padding) * 4);
    } else {
        f.samples = (layer == 3 && !mpeg1) ? 576 : 1152;
        const int coefficient = f.samples / 8;  // bytes per kbit of bit rate and sample
        f.length = static_cast<uint32_t>(coefficient * kbps * 1000 / rate + padding);
    }
    if (f.length < 4) return std::nullopt;
    return f;
}

// Finds the first frame whose successor also parses with the same sample rate, starting at
// `from` and looking no further than `limit` bytes.
template <typename Parse>
std::optional<uint64_t> find_sync(Reader& r, uint64_t from, uint64_t limit, Parse parse) {
    std::array<uint8_t, 9> h{};
    for (uint64_t off = from; off < from + limit; ++off) {
        if (r.peek(off, h.data(), h.size()) < 7) return std::nullopt;
        auto f = parse(h.data());
        if (!f) continue;
        std::array<uint8_t, 9> n{};
        const size_t got = r.peek(off + f->length, n.data(), n.size());
        if (got == 0) return off;  // a single frame that ends the file
        if (got < 7) continue;
        auto g = parse(n.data());
        if (g && g->sample_rate == f->sample_rate) return off;
    }
    return std::nullopt;
}

template <typename Parse>
std::optional<double> walk(SongFile& file, Parse parse) {
    Reader r(file);
    const uint64_t start = id3v2_size(r);
    auto first = find_sync(r, start, 64 * 1024, parse);
    if (!first) return std::nullopt;

    uint64_t off = *first;
    uint64_t samples = 0;
    uint32_t rate = 0;
    std::array<uint8_t, 9> h{};
    while (true) {
        if (r.peek(off, h.data(), h.size()) < 7) break;
        auto f = parse(h.data());
        if (!f || (rate != 0 && f->sample_rate != rate)) {
            // Junk between frames: look for the next pair of frames a little further on.
            // Trailing tags (ID3v1, APE) end the stream.
            if (h[0] == 'T' && h[1] == 'A' && h[2] == 'G') break;
            if (h[0] == 'A' && h[1] == 'P' && h[2] == 'E') break;
            auto next = find_sync(r, off + 1, 4096, parse);
            if (!next) break;
            off = *next;
            continue;
        }
        rate = f->sample_rate;
        samples += f->samples;
        off += f->length;
    }
    if (rate == 0) return std::nullopt;
    return static_cast<double>(samples) / rate;
}

struct AdtsFrame {
    uint32_t length = 0;
    uint32_t samples = 0;
    uint32_t sample_rate = 0;
};

std::optional<AdtsFrame> parse_adts_header(const uint8_t* h) {
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return std::nullopt;  // sync, layer 0
    static constexpr uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                            22050, 16000, 12000, 11025, 8000,  7350};
    const int rate_index = (h[2] >> 2) & 15;
    if (rate_index > 12) return std::nullopt;
    const uint32_t length = ((uint32_t{h[3]} & 3) << 11) | (uint32_t{h[4]} << 3) | (h[5] >> 5);
    const bool crc_absent = (h[1] & 1) != 0;
    if (length < (crc_absent ? 7u : 9u)) return std::nullopt;
    AdtsFrame f;
    f.length = length;
    f.sample_rate = kRates[rate_index];
    f.samples = 1024 * ((h[6] & 3) + 1);
    return f;
}

}  // namespace

bool is_mpeg_frame_header(const uint8_t* bytes) {
    return parse_mpeg_header(bytes).has_value();
}

bool is_adts_frame_header(const uint8_t* bytes) {
    return parse_adts_header(bytes).has_value();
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

std::optional<double> mp3_duration_by_frames(SongFile& file) {
    return walk(file, parse_mpeg_header);
}

std::optional<double> adts_duration_by_frames(SongFile& file) {
    return walk(file, parse_adts_header);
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
