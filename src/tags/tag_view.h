#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "formats/limits.h"

namespace zunavo {

// What the tag component is shown of one file. The component trusts a file's sizes and depths:
// it recurses into every nested box, reads whole frames, chunks and blocks of whatever size they
// claim and keeps every picture. A bounded walk of the file's own structure (survey_file) decides
// first whether the component may see the file at all and, where the file asks for more than is
// bounded, which parts it is not shown.
struct TagView {
    // Bytes shown in place of the file's own: a chunk size clipped to the bytes the file holds,
    // a picture block beyond the kept one shown as padding.
    struct Patch {
        uint64_t offset = 0;
        std::array<uint8_t, 4> bytes{};
        uint8_t size = 0;
        // The bytes lie in a tag at the file's start that a save writes anew, whole.
        bool rewritten = false;
    };
    // Bytes shown from elsewhere in the file, or as zeros: an ID3v2 tag is shown without its
    // empty frames (at which the component stops reading), the frames after each moved up over
    // it and the tag's padding grown by as much, so that the tag keeps its size.
    struct Moved {
        uint64_t begin = 0;
        uint64_t end = 0;
        std::optional<uint64_t> from;  // where [begin, end) is read from; nothing for zeros
        // The bytes lie in a tag at the file's start that a save writes anew, whole.
        bool rewritten = false;
    };
    // Bytes the component is not shown: a read stops where such a range begins.
    struct Hidden {
        uint64_t begin = 0;
        uint64_t end = 0;
        // Audio frames that a save of the tags never reads (ADTS, whose tags are at its ends).
        bool unread_on_save = false;
    };

    // Why the component may not read the file at all (nesting it would recurse into without end,
    // counts it would hold without bound); nothing when it may.
    std::optional<std::string> refused;
    // Why the file's tags may be read but not written back: the component would write what it was
    // shown (a view with patches or hidden parts), or the file is damaged in a way a save would
    // make worse.
    std::optional<std::string> unwritable;
    std::vector<Patch> patches;
    std::vector<Moved> moved;
    std::vector<Hidden> hidden;
    // An AIFF or WAV file's ID3 chunk runs past the file's end and is shown as far as it reaches:
    // words it lacks may have been cut off.
    bool id3_chunk_cut = false;
    // Its sound chunk runs past the end: the header's length is that of the whole sound.
    bool sound_cut = false;

    bool plain() const {
        return !refused && !unwritable && patches.empty() && moved.empty() && hidden.empty();
    }
    // Whether a save of the tags may go ahead: the component writes nothing it was shown in part.
    bool writable() const;

    // How many of the `n` bytes from `pos` the component may see.
    size_t visible(uint64_t pos, size_t n) const;
    // Applies the patches to the `n` bytes read from `pos`.
    void patch(uint64_t pos, uint8_t* data, size_t n) const;
};

// Reads up to `n` bytes at `pos` into `out`; the number read.
using ReadBytes = std::function<size_t(uint64_t pos, uint8_t* out, size_t n)>;

// The view of a file of `size` bytes, told from its content (MP4 boxes, ID3v2 frames, RIFF and
// AIFF chunks, FLAC metadata blocks, Ogg pages, MPEG audio and ADTS frames). Its time grows with
// the number of structures it walks, which it bounds, never with the file's size. `sound_end` is
// where the file's sound ends before a long run of zeros (formats::sound_end): the component,
// which searches MPEG audio for frames byte by byte, is not shown them.
TagView survey_file(uint64_t size, const ReadBytes& read,
                    std::optional<uint64_t> sound_end = std::nullopt);

// Limits of what one file may make the component hold: those of every walker of the file.
namespace tag_limits = formats::limits;

}  // namespace zunavo
