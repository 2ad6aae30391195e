#include "scanner/id3v2_walk.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "formats/frame_headers.h"
#include "scanner/chunk_walk.h"
#include "scanner/song_file.h"

namespace zunavo::scanner {

namespace {

uint32_t big_endian(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

// A frame size of a version 4 tag: syncsafe, unless a byte says it cannot be (some writers put
// plain integers there, and TagLib reads those as such).
uint32_t v4_frame_size(const uint8_t* p) {
    for (int i = 0; i < 4; ++i)
        if (p[i] & 0x80) return big_endian(p, 4);
    return formats::syncsafe32(p);
}

bool frame_id_char(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The tag body with the tag-wide unsynchronisation of versions 2 and 3 undone: every 0xFF 0x00
// stands for 0xFF.
std::vector<uint8_t> resynchronised(const std::vector<uint8_t>& raw) {
    std::vector<uint8_t> out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        out.push_back(raw[i]);
        if (raw[i] == 0xFF && i + 1 < raw.size() && raw[i + 1] == 0x00) ++i;
    }
    return out;
}

// The bytes of a tag body: read from the file where they stand, or from memory once the
// unsynchronisation was undone.
class Body {
  public:
    Body(SongFile& file, uint64_t offset, uint64_t size)
        : file_(file), offset_(offset), size_(size) {}

    uint64_t size() const { return size_; }
    bool read(uint64_t pos, uint8_t* out, size_t n) {
        if (pos + n > size_) return false;
        if (memory_) {
            std::copy_n(memory_->data() + pos, n, out);
            return true;
        }
        return file_.read_exact(offset_ + pos, out, n);
    }
    void resynchronise() {
        std::vector<uint8_t> raw(size_);
        if (!read(0, raw.data(), raw.size())) raw.clear();
        memory_ = resynchronised(raw);
        size_ = memory_->size();
    }

  private:
    SongFile& file_;
    uint64_t offset_;
    uint64_t size_;
    std::optional<std::vector<uint8_t>> memory_;
};

// Walks the frames as TagLib 1.13 reads them, from the first frame to the padding.
Id3v2Frames walk_frames(Body& body, int version, uint64_t start) {
    const size_t header = version == 2 ? 6 : 10;
    const size_t id_chars = version == 2 ? 3 : 4;
    uint64_t pos = start;
    bool any = false;
    std::array<uint8_t, 10> h{};
    while (body.read(pos, h.data(), header)) {
        if (h[0] == 0) break;  // padding
        for (size_t i = 0; i < id_chars; ++i)
            if (!frame_id_char(h[i])) return Id3v2Frames::damaged;
        const uint64_t size = version == 2   ? big_endian(&h[3], 3)
                              : version == 3 ? big_endian(&h[4], 4)
                                             : v4_frame_size(&h[4]);
        // A version 4 frame with a data length indicator holds those four bytes first.
        const uint64_t least = version == 4 && (h[9] & 0x01) ? 5 : 1;
        if (size < least || pos + header + size > body.size()) return Id3v2Frames::damaged;
        any = true;
        pos += header + size;
    }
    return any ? Id3v2Frames::readable : Id3v2Frames::none;
}

}  // namespace

Id3v2Frames inspect_id3v2_frames(const std::string& path) {
    auto file = SongFile::open(path);
    return file ? inspect_id3v2_frames(*file) : Id3v2Frames::none;
}

Id3v2Frames inspect_id3v2_frames(SongFile& file) {
    // The tag at the start of the file, or in a WAV or AIFF file's ID3 chunk.
    uint64_t at = 0;
    if (auto chunk = find_chunk(file, {"id3 ", "ID3 "})) at = chunk->offset;
    std::array<uint8_t, 10> head{};
    if (!file.read_exact(at, head.data(), head.size()) || head[0] != 'I' || head[1] != 'D' ||
        head[2] != '3')
        return Id3v2Frames::none;
    const int version = head[3];
    const uint8_t flags = head[5];
    if (version < 2 || version > 4) return Id3v2Frames::none;
    if (version == 2 && (flags & 0x40)) return Id3v2Frames::readable;  // compressed: not walked
    const uint64_t size = formats::syncsafe32(head.data() + 6);
    if (size == 0) return Id3v2Frames::none;

    Body body(file, at + head.size(), std::min<uint64_t>(size, file.size() - at - head.size()));
    if (version < 4 && (flags & 0x80)) body.resynchronise();
    uint64_t start = 0;
    if (flags & 0x40) {  // an extended header before the frames
        std::array<uint8_t, 4> ext{};
        if (!body.read(0, ext.data(), ext.size())) return Id3v2Frames::damaged;
        start = version == 3 ? 4 + uint64_t{big_endian(ext.data(), 4)}
                             : formats::syncsafe32(ext.data());
    }
    return walk_frames(body, version, start);
}

}  // namespace zunavo::scanner
