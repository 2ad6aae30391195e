#include "audio/format_changes.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "core/file_read.h"
#include "formats/frame_headers.h"

namespace zunavo {
namespace {

// Reads a file through one fixed buffer. Asking for bytes outside the buffer refills it from a
// little before them, so that a reader that peeks ahead and then steps back a few KB (a frame
// and its successors) does not read the same part twice.
class Window {
  public:
    Window(int fd, uint64_t size) : fd_(fd), size_(size), buf_(kSize) {}

    uint64_t size() const { return size_; }

    // The `n` bytes at `pos` (n at most kSize - kBack), or null when the file has fewer.
    const uint8_t* at(uint64_t pos, size_t n) {
        if (pos > size_ || n > size_ - pos) return nullptr;
        if (pos < start_ || pos + n > start_ + len_) {
            start_ = pos > kBack ? pos - kBack : 0;
            len_ = pread_full(fd_, start_, buf_.data(), buf_.size());
            if (pos + n > start_ + len_) return nullptr;  // shorter than it was (a read error)
        }
        return buf_.data() + (pos - start_);
    }

  private:
    static constexpr size_t kSize = 64 * 1024;
    static constexpr uint64_t kBack = 8 * 1024;  // more than two MPEG frames of any kind
    int fd_;
    uint64_t size_;
    std::vector<uint8_t> buf_;
    uint64_t start_ = 0;
    size_t len_ = 0;
};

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

// Follows the frames from one to the next by their lengths; where that fails (an ID3 tag, junk,
// the next file's first frame), looks byte by byte for a frame that its successors confirm. Each
// byte is looked at a bounded number of times.
bool mpeg_format_changes(Window& w) {
    std::optional<formats::MpegFrame> first;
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
        if (!f) {
            if (!w.at(pos, 4)) break;
            ++pos;
            continue;
        }
        if (!confirmed(w, pos, *f)) {
            ++pos;
            continue;
        }
        if (!first) {
            first = f;
        } else if (other_format(*first, *f)) {
            return true;
        }
        walking = f;
        pos += f->length;
    }
    return false;
}

// The channels and sample rate a stream's first packet (its identification header) declares.
struct OggFormat {
    unsigned channels = 0;
    uint32_t rate = 0;
    bool operator==(const OggFormat&) const = default;
};

uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

std::optional<OggFormat> ogg_stream_format(const uint8_t* p, size_t n) {
    if (n >= 16 && std::memcmp(p, "\x01vorbis", 7) == 0) return OggFormat{p[11], le32(p + 12)};
    // Opus always decodes at 48 kHz, whatever rate the encoder was given.
    if (n >= 10 && std::memcmp(p, "OpusHead", 8) == 0) return OggFormat{p[9], 48000};
    // FLAC in Ogg: the mapping header, "fLaC", the STREAMINFO block's header and its first 10
    // bytes, then 20 bits of rate and 3 of channels less one.
    if (n >= 30 &&
        std::memcmp(p,
                    "\x7F"
                    "FLAC",
                    5) == 0 &&
        std::memcmp(p + 9, "fLaC", 4) == 0)
        return OggFormat{((p[29] >> 1) & 7u) + 1,
                         uint32_t{p[27]} << 12 | uint32_t{p[28]} << 4 | p[29] >> 4};
    return std::nullopt;
}

// Walks the pages by their lengths (only the page headers and the first bytes of each stream's
// first page are read), and looks for the next "OggS" where a page is damaged.
bool ogg_format_changes(Window& w) {
    constexpr size_t kHeader = 27;
    constexpr size_t kIdentification = 30;
    std::optional<OggFormat> first;
    uint64_t pos = 0;
    while (const uint8_t* h = w.at(pos, kHeader)) {
        if (std::memcmp(h, "OggS", 4) != 0 || h[4] != 0) {
            ++pos;
            continue;
        }
        const uint8_t segments = h[26];
        const bool begins_stream = (h[5] & 0x02) != 0;
        const uint8_t* table = w.at(pos + kHeader, segments);
        if (!table) break;
        uint64_t body = 0;
        for (size_t i = 0; i < segments; ++i) body += table[i];
        const uint64_t body_at = pos + kHeader + segments;
        if (begins_stream) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(body, kIdentification));
            if (const uint8_t* id = w.at(body_at, n)) {
                if (const auto format = ogg_stream_format(id, n)) {
                    if (!first) {
                        first = format;
                    } else if (*format != *first) {
                        return true;
                    }
                }
            }
        }
        pos = body_at + body;
    }
    return false;
}

}  // namespace

bool stream_format_changes(const std::string& path, StreamKind kind) {
    auto file = ReadOnlyFile::open(path);
    if (!file) return false;
    Window window(file->fd(), file->size());
    return kind == StreamKind::Mpeg ? mpeg_format_changes(window) : ogg_format_changes(window);
}

}  // namespace zunavo
