#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "formats/byte_window.h"
#include "formats/limits.h"

// The metadata blocks of a FLAC stream, for every reader of them: the scan's look for where the
// frames begin, and the tag view.
namespace zunavo::formats {

// One metadata block, as its 4-byte header tells it.
struct FlacBlock {
    uint64_t at = 0;
    uint8_t header = 0;  // the last-block flag and the type
    uint64_t size = 0;   // of its body

    int type() const { return header & 0x7F; }
    bool last() const { return (header & 0x80) != 0; }
    uint64_t end() const { return at + 4 + size; }
};

// How a walk of the blocks ended.
enum class FlacBlocksEnd {
    last,     // at the block marked last: the frames begin after it
    cut,      // at the file's end before that
    stopped,  // where the caller asked it to
    bounded,  // at limits::kMaxStructures blocks
};

// The block whose header is at `pos`; nothing when the file holds no 4 bytes there.
std::optional<FlacBlock> read_flac_block(ByteSource& source, uint64_t pos);

// Walks the blocks from the first, whose header is at `at` (just after "fLaC"), by their sizes.
// `seen` gets each block and answers whether the walk is over.
template <typename Seen>
FlacBlocksEnd walk_flac_blocks(ByteSource& source, uint64_t at, Seen seen) {
    uint64_t pos = at;
    for (size_t n = 0; n < limits::kMaxStructures; ++n) {
        const auto block = read_flac_block(source, pos);
        if (!block) return FlacBlocksEnd::cut;
        if (seen(*block)) return FlacBlocksEnd::stopped;
        if (block->last()) return FlacBlocksEnd::last;
        pos = block->end();
    }
    return FlacBlocksEnd::bounded;
}

}  // namespace zunavo::formats
