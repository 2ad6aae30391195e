#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "formats/byte_window.h"
#include "formats/limits.h"

// The chunks of a WAV (RIFF) or AIFF (FORM) file, for every reader of one: the scan's length and
// ID3 chunk, and the tag view.
namespace zunavo::formats {

// The kind of chunked file whose first 12 bytes are `head`: true for AIFF (big-endian sizes),
// false for WAV; nothing for another kind.
std::optional<bool> chunk_file_big_endian(const uint8_t* head);

// One chunk, as its 8-byte header tells it.
struct Chunk {
    uint64_t at = 0;
    char name[4] = {};
    uint64_t size = 0;  // as the header says; it may run past the file's end

    std::string_view id() const { return {name, 4}; }
    uint64_t data() const { return at + 8; }
};

// How a walk of the chunks ended.
enum class ChunkWalkEnd {
    finished,  // at the file's end, or at a chunk whose header the file does not hold
    stopped,   // where the caller asked it to
    bounded,   // at limits::kMaxStructures chunks
};

// The chunk whose header is at `pos`; nothing when the file holds no 8 bytes there.
std::optional<Chunk> read_chunk(ByteSource& source, uint64_t pos, bool big_endian);

// Where the chunk after `c` begins: after its data and, when its size is odd, the pad byte that
// evens it, if it is there and zero (some writers leave it out).
uint64_t next_chunk(ByteSource& source, const Chunk& c);

// Walks the top-level chunks from the first (after the 12-byte file header) by their sizes.
// `seen` gets each chunk and answers whether the walk is over; a chunk that runs past the file's
// end is the last.
template <typename Seen>
ChunkWalkEnd walk_chunks(ByteSource& source, bool big_endian, Seen seen) {
    uint64_t pos = 12;
    for (size_t n = 0; n < limits::kMaxStructures; ++n) {
        const auto c = read_chunk(source, pos, big_endian);
        if (!c) return ChunkWalkEnd::finished;
        if (seen(*c)) return ChunkWalkEnd::stopped;
        pos = next_chunk(source, *c);
    }
    return ChunkWalkEnd::bounded;
}

}  // namespace zunavo::formats
