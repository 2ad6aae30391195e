#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "formats/byte_window.h"

// An Ogg file as a decoder needs it: the same pages, except that each header packet of a Vorbis,
// Opus or FLAC stream that a decoder does not need whole (its comment, a FLAC picture) and that is
// larger than a bound is replaced by a minimal valid packet of its kind. A demuxer gathers every
// packet whole in memory, and a decoder copies its header packets again, so that one comment of
// hundreds of MB would cost several times that; through this view it costs nothing. The audio
// pages are passed through as they are, and every page made anew keeps its stream's serial, its
// sequence number and a granule position that tells the same.
namespace zunavo::formats {

class OggSlimView {
  public:
    // Plans the view of `source` (a whole Ogg file, or one link of a chain), replacing header
    // packets larger than `kept` bytes (at least a page's length). Only page headers and lacing
    // tables are read, with the first bytes of each header packet and the bytes that stay on the
    // pages made anew: a skipped packet costs a read of its page headers. Nothing when the file
    // would need more than limits::kMaxStructures pieces of view (streams of huge comments
    // interleaved page by page).
    static std::optional<OggSlimView> plan(ByteSource& source, uint64_t kept);

    // Whether anything in the file is replaced: when not, the view is the file.
    bool changed() const { return changed_; }
    uint64_t size() const { return size_; }
    // Copies up to `n` bytes of the view at `pos` into `out`, reading what comes from the file
    // from `source` (the one planned on); the number copied, fewer at the end or on a read error.
    size_t read(ByteSource& source, uint64_t pos, uint8_t* out, size_t n) const;

    // A piece of the view: bytes of the file from `from`, or bytes made here.
    struct Piece {
        uint64_t at = 0;  // in the view
        uint64_t length = 0;
        uint64_t from = 0;          // in the file, when `made` is empty
        std::vector<uint8_t> made;  // length bytes, when not empty
    };

  private:
    explicit OggSlimView(std::vector<Piece> pieces, bool changed);

    std::vector<Piece> pieces_;
    uint64_t size_ = 0;
    bool changed_ = false;
};

}  // namespace zunavo::formats
