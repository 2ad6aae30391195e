#include "audio/format_changes.h"

#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "core/file_read.h"
#include "formats/frame_headers.h"

namespace zunavo {
namespace {

// Reads a source through one fixed buffer. Asking for bytes outside the buffer refills it from a
// little before them, so that a reader that peeks ahead and then steps back a few KB (a frame
// and its successors) does not read the same part twice.
class Window {
  public:
    // `bytes` (at least 64 KB) is read at a time.
    Window(ByteSource& source, size_t bytes)
        : source_(source), buf_(std::max(bytes, kLeast)), step_(buf_.size() - kBack) {}

    uint64_t size() const { return source_.size(); }

    // The `n` bytes at `pos` (n at most the window less 16 KB), or null when the source has fewer.
    const uint8_t* at(uint64_t pos, size_t n) {
        if (pos > size() || n > size() - pos) return nullptr;
        if (pos < start_ || pos + n > start_ + len_) {
            start_ = pos > kBack ? pos - kBack : 0;
            len_ = source_.read(start_, buf_.data(), buf_.size());
            if (pos + n > start_ + len_) return nullptr;  // shorter than it was (a read error)
        }
        return buf_.data() + (pos - start_);
    }

    // The first offset from `pos` on whose byte `wanted` accepts, or size(): the bytes between
    // are looked at a block at a time, and after a block of zeros the holes that follow are
    // stepped over without a read.
    template <typename Wanted>
    uint64_t next_wanted(uint64_t pos, Wanted wanted) {
        while (pos < size()) {
            // What the window holds from `pos` on; a new window only when little is left of it.
            size_t n = pos >= start_ && pos < start_ + len_ ? start_ + len_ - pos : 0;
            if (n == 0 || (n < kBack && start_ + len_ < size()))
                n = static_cast<size_t>(std::min<uint64_t>(step_, size() - pos));
            const uint8_t* p = at(pos, n);
            if (!p) return size();
            // Zeros are told first, at the speed of memory: a walk never wants a zero byte.
            const bool zeros = !wanted(uint8_t{0}) && all_zeros(p, n);
            if (!zeros)
                if (const uint8_t* hit = std::find_if(p, p + n, wanted); hit != p + n)
                    return pos + static_cast<uint64_t>(hit - p);
            pos += n;
            if (zeros) pos = std::max(pos, std::min(source_.next_data(pos), size()));
        }
        return size();
    }

  private:
    static bool all_zeros(const uint8_t* p, size_t n) {
        static constexpr std::array<uint8_t, 4096> kZeros{};
        for (size_t done = 0; done < n; done += kZeros.size())
            if (std::memcmp(p + done, kZeros.data(), std::min(kZeros.size(), n - done)) != 0)
                return false;
        return true;
    }

    static constexpr size_t kLeast = 64 * 1024;
    static constexpr uint64_t kBack = 16 * 1024;  // more than two MPEG frames of any kind
    ByteSource& source_;
    std::vector<uint8_t> buf_;
    size_t step_;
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
// first page are read), and looks for the next "OggS" where a page is damaged. `seen` gets each
// page's place, whether it begins a stream and then the format that stream declares (or null),
// and answers whether the walk is over.
template <typename Seen>
void walk_ogg(Window& w, Seen seen) {
    constexpr size_t kHeader = 27;
    constexpr size_t kIdentification = 30;
    uint64_t pos = 0;
    while (const uint8_t* h = w.at(pos, kHeader)) {
        if (std::memcmp(h, "OggS", 4) != 0 || h[4] != 0) {
            pos = w.next_wanted(pos + 1, [](uint8_t b) { return b == 'O'; });
            continue;
        }
        const uint8_t segments = h[26];
        const bool begins_stream = (h[5] & 0x02) != 0;
        const uint8_t* table = w.at(pos + kHeader, segments);
        if (!table) break;
        uint64_t body = 0;
        for (size_t i = 0; i < segments; ++i) body += table[i];
        const uint64_t body_at = pos + kHeader + segments;
        std::optional<OggFormat> format;
        if (begins_stream) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(body, kIdentification));
            if (const uint8_t* id = w.at(body_at, n)) format = ogg_stream_format(id, n);
        }
        if (seen(pos, begins_stream, format ? &*format : nullptr)) return;
        pos = body_at + body;
    }
}

bool ogg_format_changes(Window& w) {
    std::optional<OggFormat> first;
    bool changes = false;
    walk_ogg(w, [&](uint64_t, bool, const OggFormat* f) {
        if (!f) return false;
        if (!first) first = *f;
        changes = *f != *first;
        return changes;
    });
    return changes;
}

}  // namespace

size_t FdSource::read(uint64_t pos, uint8_t* out, size_t n) {
    return pread_full(fd_, pos, out, n);
}

namespace {

// Where the run of unwritten extents (space reserved with fallocate and never written, which
// reads as zeros though SEEK_DATA counts it as data) that holds `pos` ends; nothing when `pos`
// lies in written data or the file system does not tell. The file's pending writes are flushed
// first (the first call only): written data an unflushed extent holds is not skipped.
std::optional<uint64_t> unwritten_run_end(int fd, uint64_t pos, uint64_t size, bool& synced) {
    constexpr unsigned kExtents = 64;
    // A fiemap header followed by room for its extents.
    struct alignas(fiemap) Map {
        uint8_t bytes[sizeof(fiemap) + kExtents * sizeof(fiemap_extent)];
    };
    std::optional<uint64_t> end;
    for (int rounds = 0; rounds < 256 && pos < size; ++rounds) {
        Map buffer{};
        auto* map = reinterpret_cast<fiemap*>(buffer.bytes);
        map->fm_start = pos;
        map->fm_length = size - pos;
        map->fm_flags = synced ? 0 : FIEMAP_FLAG_SYNC;
        map->fm_extent_count = kExtents;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) return end;
        synced = true;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent& e = map->fm_extents[i];
            if (e.fe_logical > pos || (e.fe_flags & FIEMAP_EXTENT_UNWRITTEN) == 0) return end;
            pos = std::max<uint64_t>(pos, e.fe_logical + e.fe_length);
            end = pos;
            if ((e.fe_flags & FIEMAP_EXTENT_LAST) != 0) return end;
        }
        if (map->fm_mapped_extents < kExtents) return end;
    }
    return end;
}

}  // namespace

uint64_t FdSource::next_data(uint64_t pos) {
    bool synced = false;
    while (pos < size_) {
        const off_t at = ::lseek(fd_, static_cast<off_t>(pos), SEEK_DATA);
        if (at < 0) return errno == ENXIO ? size_ : pos;
        pos = std::max(static_cast<uint64_t>(at), pos);
        const auto unwritten = unwritten_run_end(fd_, pos, size_, synced);
        if (!unwritten || *unwritten <= pos) return pos;
        pos = *unwritten;
    }
    return size_;
}

bool stream_format_changes(ByteSource& source, StreamKind kind, size_t window_bytes) {
    Window window(source, window_bytes);
    return kind == StreamKind::Mpeg ? mpeg_format_changes(window) : ogg_format_changes(window);
}

bool stream_format_changes(const std::string& path, StreamKind kind) {
    auto file = ReadOnlyFile::open(path);
    if (!file) return false;
    FdSource source(file->fd(), file->size());
    return stream_format_changes(source, kind, 256 * 1024);
}

std::optional<StreamFormat> richest_stream_format(ByteSource& source, StreamKind kind) {
    Window window(source, 256 * 1024);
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
        walk_ogg(window, [&](uint64_t, bool, const OggFormat* f) {
            return f && take(f->rate, f->channels);
        });
    }
    return richest;
}

std::vector<uint64_t> ogg_chain_links(ByteSource& source) {
    Window window(source, 256 * 1024);
    std::vector<uint64_t> links;
    bool in_headers = false;
    walk_ogg(window, [&](uint64_t pos, bool begins_stream, const OggFormat*) {
        if (begins_stream && !in_headers) links.push_back(pos);
        in_headers = begins_stream;
        return false;
    });
    return links;
}

}  // namespace zunavo
