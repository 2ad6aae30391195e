#include "scanner/frame_walk.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "formats/frame_headers.h"
#include "scanner/song_file.h"

namespace zunavo::scanner {

using formats::parse_adts_header;
using formats::parse_mpeg_header;
using formats::same_stream;

namespace {

// Sequential reader over a song file with a window of many frame headers.
class Reader {
  public:
    explicit Reader(SongFile& file)
        : file_(file),
          window_(static_cast<size_t>(std::min<uint64_t>(kWindow, file.size()))),
          buf_(std::make_unique_for_overwrite<uint8_t[]>(window_)) {}

    uint64_t size() const { return file_.size(); }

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
    return formats::id3v2_tag_length(h.data());
}

// A stream is taken to start where this many frames of it follow one another, each beginning
// where the one before ends: in other data, a byte pair that reads as a frame header turns up
// often, a run of agreeing ones hardly ever.
constexpr int kRunFrames = 4;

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

// Finds the first frame that starts a run (starts_run), starting at `from` and looking no
// further than `limit` bytes.
template <typename Parse>
std::optional<uint64_t> find_sync(Reader& r, uint64_t from, uint64_t limit, Parse parse) {
    std::array<uint8_t, 9> h{};
    for (uint64_t off = from; off < from + limit; ++off) {
        if (r.peek(off, h.data(), h.size()) < 7) return std::nullopt;
        const auto f = parse(h.data());
        if (f && starts_run(r, off, *f, parse)) return off;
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
    std::array<uint8_t, 9> h{};
    r.peek(off, h.data(), h.size());
    const auto stream = parse(h.data());  // the first frame of the run found
    while (true) {
        if (r.peek(off, h.data(), h.size()) < 7) break;
        auto f = parse(h.data());
        if (!f || !same_stream(*stream, *f)) {
            // Junk between frames: look for the next run of frames a little further on.
            // Trailing tags (ID3v1, APE) end the stream.
            if (is_trailing_tag(h.data())) break;
            auto next = find_sync(r, off + 1, 4096, parse);
            if (!next) break;
            off = *next;
            continue;
        }
        samples += f->samples;
        off += f->length;
    }
    return static_cast<double>(samples) / stream->sample_rate;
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
