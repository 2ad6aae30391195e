#include "tags/id3v2_census.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "formats/id3v2_tag.h"

namespace zunavo {

namespace {

bool frame_id_char(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The tag body [begin, end) of the file, read forward only, with the tag-wide unsynchronisation
// undone when asked (every 0xFF 0x00 stands for 0xFF). Memory is one buffer, whatever the size.
class BodyReader {
  public:
    BodyReader(const ReadBytes& read, uint64_t begin, uint64_t end, bool unsync)
        : read_(read), pos_(begin), end_(end), unsync_(unsync) {}

    // The next `n` bytes of the decoded body; false when it ends first.
    bool next(uint8_t* out, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const auto b = byte();
            if (!b) return false;
            out[i] = *b;
        }
        return true;
    }
    // Steps over `n` bytes of the decoded body; false when it ends first.
    bool skip(uint64_t n) {
        if (!unsync_) {
            if (n > end_ - pos_) return false;
            if (n <= held_ - at_) {
                at_ += static_cast<size_t>(n);
            } else {
                at_ = held_ = 0;
            }
            pos_ += n;
            return true;
        }
        for (uint64_t i = 0; i < n; ++i)
            if (!byte()) return false;
        return true;
    }

  private:
    std::optional<uint8_t> raw() {
        if (at_ == held_) {
            if (pos_ >= end_) return std::nullopt;
            buffer_.resize(static_cast<size_t>(std::min<uint64_t>(end_ - pos_, 64 << 10)));
            held_ = read_(pos_, buffer_.data(), buffer_.size());
            at_ = 0;
            if (held_ == 0) {
                end_ = pos_;
                return std::nullopt;
            }
        }
        ++pos_;
        return buffer_[at_++];
    }
    std::optional<uint8_t> byte() {
        auto b = raw();
        if (!unsync_) return b;
        if (b && *b == 0x00 && after_ff_) b = raw();
        after_ff_ = b && *b == 0xFF;
        return b;
    }

    const ReadBytes& read_;
    uint64_t pos_;
    uint64_t end_;
    bool unsync_;
    bool after_ff_ = false;
    std::vector<uint8_t> buffer_;
    size_t held_ = 0;
    size_t at_ = 0;
};

// The item a frame name counts as.
std::string item_of(std::string_view id) {
    // Versions 2.3 and 2.4 give the date in different frames, which the component converts into
    // each other; TRDA (free text) has no counterpart and stays an item of its own.
    if (id == "TYER" || id == "TDAT" || id == "TIME") return "TDRC";
    if (id == "IPLS" || id == "TMCL") return "TIPL";
    if (id == "TORY") return "TDOR";
    return std::string(id);
}

}  // namespace

Id3v2Census count_leading_id3v2_frames(uint64_t size, const ReadBytes& read) {
    Id3v2Census census;
    std::array<uint8_t, 10> h{};
    if (read(0, h.data(), h.size()) != h.size()) return census;
    const auto tag = formats::parse_id3v2_header(h.data());
    if (!tag || (tag->version != 3 && tag->version != 4)) return census;
    census.walked = true;
    const uint64_t end = std::min<uint64_t>(size, 10 + tag->body);
    BodyReader body(read, 10, end, tag->unsynchronised());
    if (tag->extended()) {
        std::array<uint8_t, 4> e{};
        if (!body.next(e.data(), e.size())) return census;
        const uint64_t start = formats::id3v2_frames_start(tag->version, e.data());
        if (start < 4 || !body.skip(start - 4)) return census;
    }
    size_t frames = 0;
    for (;;) {
        if (!body.next(h.data(), h.size()) || h[0] == 0) break;  // the end, or padding
        if (!std::all_of(h.begin(), h.begin() + 4, frame_id_char)) break;
        if (frames++ == tag_limits::kMaxStructures) {
            census.cut = true;
            break;
        }
        const formats::Id3v2Frame frame = formats::parse_id3v2_frame(h.data(), tag->version);
        if (!body.skip(frame.size)) break;  // a frame past the tag's end is not one
        if (frame.size > 0) ++census.frames[item_of(frame.id)];
    }
    for (const char* group : {"TDRC", "TIPL", "TDOR"})
        if (auto it = census.frames.find(group); it != census.frames.end()) it->second = 1;
    return census;
}

std::set<std::string> frames_lost(const Id3v2Census& before, const Id3v2Census& after,
                                  const std::set<std::string>& changed) {
    std::set<std::string> lost;
    if (!before.walked) return lost;
    if (before.cut)
        lost.insert("frames past the first " + std::to_string(tag_limits::kMaxStructures));
    for (const auto& [id, count] : before.frames) {
        if (changed.contains(id)) continue;
        const auto it = after.frames.find(id);
        if (it == after.frames.end() || it->second < count) lost.insert(id);
    }
    return lost;
}

}  // namespace zunavo
