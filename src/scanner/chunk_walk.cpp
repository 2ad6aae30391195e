/*
 * Locates a named chunk in a RIFF or FORM file and works out from it how many bytes of sound the
 * file holds. find_chunk takes the byte order from the first 12 bytes and walks the chunks with
 * it. pcm_sound_bytes then looks at the chunk's name, because the two sound chunks are laid out
 * differently.
 */
#include "scanner/chunk_walk.h"

#include <algorithm>
#include <array>

#include "formats/riff_chunks.h"
#include "scanner/song_file.h"

namespace zunavo::scanner {

std::optional<ChunkData> find_chunk(SongFile& file, std::initializer_list<std::string_view> names) {
    std::array<uint8_t, 12> head{};
    if (!file.read_exact(0, head.data(), head.size())) return std::nullopt;
    const auto big_endian = formats::chunk_file_big_endian(head.data());
    if (!big_endian) return std::nullopt;
    SongFileSource source(file);
    std::optional<ChunkData> found;
    formats::walk_chunks(source, *big_endian, [&](const formats::Chunk& c) {
        if (std::find(names.begin(), names.end(), c.id()) == names.end()) return false;
        // Limits the size to what the file holds: data at 44 with a claimed size of 1000 in a file
        // of 544 bytes gives 500. Comparing first keeps the unsigned subtraction from wrapping
        // when the data would start past the end.
        const uint64_t held = file.size() > c.data() ? file.size() - c.data() : 0;
        found = ChunkData{c.data(), std::min(c.size, held)};
        return true;
    });
    return found;
}

std::optional<uint64_t> pcm_sound_bytes(const std::string& path) {
    auto file = SongFile::open(path);
    if (!file) return std::nullopt;
    auto chunk = find_chunk(*file, {"data", "SSND"});
    if (!chunk) return std::nullopt;
    std::array<uint8_t, 4> name{};
    // A chunk's data follows its 4-byte name and 4-byte size, so the name lies 8 bytes before the
    // offset.
    if (!file->read_exact(chunk->offset - 8, name.data(), name.size())) return std::nullopt;
    if (std::string_view(reinterpret_cast<const char*>(name.data()), 4) == "data")
        return chunk->size;
    // An AIFF sound chunk starts with the offset of its first sample and a block size.
    std::array<uint8_t, 4> skip{};
    if (chunk->size < 8 || !file->read_exact(chunk->offset, skip.data(), skip.size()))
        return std::nullopt;
    // The offset is big-endian and counts from after the two 4-byte fields. A chunk of 1008 bytes
    // with offset 0 holds 1000 bytes of sound; an offset reaching past the chunk gives 0.
    const uint64_t before =
        8 + (uint64_t{skip[0]} << 24 | uint64_t{skip[1]} << 16 | uint64_t{skip[2]} << 8 | skip[3]);
    return chunk->size > before ? chunk->size - before : 0;
}

}  // namespace zunavo::scanner
