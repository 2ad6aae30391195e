/*
 * Tells which codecs an audio file's tracks use, for MP4 files by hopping from box header to box
 * header. Walk::boxes steps through the boxes of one level and hands each to a visitor;
 * track_boxes calls it again for the containers on the way to the tracks, and sample_entries
 * collects the codes at the bottom. A false at any level ends the whole walk, and track_codecs_of
 * then asks the decoder's probe instead.
 */
#include "audio/mp4_codecs.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "audio/playback_copy.h"
#include "core/file_read.h"

namespace zunavo {

namespace {

// Far more boxes than any real file's path to its tracks holds; a file of more is left to the
// decoder's reading.
constexpr uint64_t kMaxBoxes = 200'000;
// The sample entries looked at in one stsd box.
constexpr uint32_t kMaxEntries = 16;

// MP4 numbers are big-endian: bytes 00 00 01 02 give 258. Widening before the shift keeps a high
// first byte out of the sign bit of int.
uint32_t box_u32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint64_t box_u64(const uint8_t* p) {
    return uint64_t{box_u32(p)} << 32 | box_u32(p + 4);
}

struct Box {
    std::string type;
    uint64_t body = 0;  // where its body starts
    uint64_t end = 0;
};

class Walk {
  public:
    explicit Walk(ByteSource& source) : source_(source) {}

    // The boxes from `pos` to `end`, each handed to `visit`; false when they do not add up or
    // the bound is passed.
    template <typename Visit>
    bool boxes(uint64_t pos, uint64_t end, Visit&& visit) {
        // Fewer than 8 bytes left over cannot hold a header and are ignored.
        while (pos + 8 <= end) {
            // The count runs across all levels of one Walk, so nesting does not reset the bound.
            if (++seen_ > kMaxBoxes) return false;
            std::array<uint8_t, 16> h{};
            if (source_.read(pos, h.data(), 8) != 8) return false;
            uint64_t size = box_u32(h.data());
            uint64_t header = 8;
            // Size 1 means that the real size follows the type as 64 bits, which makes the header
            // 16 bytes long.
            if (size == 1) {
                if (pos + 16 > end || source_.read(pos + 8, h.data() + 8, 8) != 8) return false;
                size = box_u64(h.data() + 8);
                header = 16;
            } else if (size == 0) {
                // Size 0 means that the box runs to the end of its parent.
                size = end - pos;
            }
            // A size below the header's would put the body past the box's end, and 0 would never
            // advance. Comparing with end - pos, not adding to pos, keeps a huge 64-bit size from
            // wrapping round.
            if (size < header || size > end - pos) return false;
            const Box box{std::string(reinterpret_cast<const char*>(h.data() + 4), 4), pos + header,
                          pos + size};
            if (!visit(box)) return false;
            pos = box.end;
        }
        return true;
    }

    bool track_boxes(const Box& box, std::vector<std::string>& codes) {
        static constexpr std::array<std::string_view, 5> kPath = {"moov", "trak", "mdia", "minf",
                                                                  "stbl"};
        for (const auto name : kPath)
            if (box.type == name)
                return boxes(box.body, box.end,
                             [&](const Box& inner) { return track_boxes(inner, codes); });
        // Other boxes count as fine and are stepped over by their size.
        if (box.type == "stsd") return sample_entries(box, codes);
        return true;
    }

  private:
    bool sample_entries(const Box& stsd, std::vector<std::string>& codes) {
        std::array<uint8_t, 8> h{};
        // The stsd body opens with 4 bytes of version and flags and a 4-byte entry count, so the
        // entries start at offset 8.
        if (stsd.body + 8 > stsd.end || source_.read(stsd.body, h.data(), 8) != 8) return false;
        uint32_t left = std::min(box_u32(h.data() + 4), kMaxEntries);
        return boxes(stsd.body + 8, stsd.end, [&](const Box& entry) {
            // Entries past the count are not recorded, but their sizes are still checked; false
            // here would fail the whole walk.
            if (left == 0) return true;
            --left;
            codes.push_back(entry.type);
            return true;
        });
    }

    ByteSource& source_;
    uint64_t seen_ = 0;
};

}  // namespace

std::optional<std::vector<std::string>> mp4_sample_entry_codes(ByteSource& source) {
    Walk walk(source);
    std::vector<std::string> codes;
    bool moov = false;
    const bool whole = walk.boxes(0, source.size(), [&](const Box& box) {
        if (box.type != "moov") return true;
        moov = true;
        return walk.track_boxes(box, codes);
    });
    // A moov without sample entries still yields an empty list, which track_codecs_of takes as an
    // answer and does not probe.
    if (!whole || !moov) return std::nullopt;
    return codes;
}

Result<std::vector<TrackCodec>> track_codecs_of(const std::string& path) {
    const auto ext = lowercase_extension(path);
    // A file that cannot be opened, or whose walk gives nothing, falls through to the probe.
    if (ext && (*ext == "m4a" || *ext == "mp4"))
        if (auto file = ReadOnlyFile::open(path)) {
            FdSource source(file->fd(), file->size());
            if (const auto codes = mp4_sample_entry_codes(source)) {
                std::vector<TrackCodec> codecs;
                for (const auto& code : *codes)
                    codecs.push_back(code == "alac" ? TrackCodec::Alac : TrackCodec::Other);
                return codecs;
            }
        }
    return probe_track_codecs(path);
}

}  // namespace zunavo
