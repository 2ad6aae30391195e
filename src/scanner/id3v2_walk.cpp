#include "scanner/id3v2_walk.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "formats/id3v2_tag.h"
#include "scanner/chunk_walk.h"
#include "scanner/song_file.h"

namespace zunavo::scanner {

namespace {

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
        if (in_memory_) {
            std::copy_n(memory_.data() + pos, n, out);
            return true;
        }
        return file_.read_exact(offset_ + pos, out, n);
    }
    void resynchronise() {
        std::vector<uint8_t> raw(size_);
        if (!read(0, raw.data(), raw.size())) raw.clear();
        memory_ = resynchronised(raw);
        in_memory_ = true;
        size_ = memory_.size();
    }

  private:
    SongFile& file_;
    uint64_t offset_;
    uint64_t size_;
    std::vector<uint8_t> memory_;
    bool in_memory_ = false;
};

// Walks the frames as TagLib 1.13 reads them, from the first frame to the padding.
Id3v2Frames walk_frames(Body& body, int version, uint64_t start) {
    const size_t header = formats::id3v2_frame_header_length(version);
    uint64_t pos = start;
    bool any = false;
    std::array<uint8_t, 10> h{};
    while (body.read(pos, h.data(), header)) {
        if (h[0] == 0) break;  // padding
        const auto frame = formats::parse_id3v2_frame(h.data(), version);
        if (!std::all_of(frame.id.begin(), frame.id.end(),
                         [](char c) { return frame_id_char(static_cast<uint8_t>(c)); }))
            return Id3v2Frames::damaged;
        // A version 4 frame with a data length indicator holds those four bytes first.
        const uint64_t least = frame.data_length ? 5 : 1;
        if (frame.size < least || pos + header + frame.size > body.size())
            return Id3v2Frames::damaged;
        any = true;
        pos += header + frame.size;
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
    if (!file.read_exact(at, head.data(), head.size())) return Id3v2Frames::none;
    const auto tag = formats::parse_id3v2_header(head.data());
    if (!tag || !tag->known_version()) return Id3v2Frames::none;
    const int version = tag->version;
    if (version == 2 && tag->extended()) return Id3v2Frames::readable;  // compressed: not walked
    if (tag->body == 0) return Id3v2Frames::none;

    Body body(file, at + head.size(),
              std::min<uint64_t>(tag->body, file.size() - at - head.size()));
    if (tag->unsynchronised()) body.resynchronise();
    uint64_t start = 0;
    if (tag->extended()) {  // an extended header before the frames
        std::array<uint8_t, 4> ext{};
        if (!body.read(0, ext.data(), ext.size())) return Id3v2Frames::damaged;
        start = formats::id3v2_frames_start(version, ext.data());
    }
    return walk_frames(body, version, start);
}

}  // namespace zunavo::scanner
