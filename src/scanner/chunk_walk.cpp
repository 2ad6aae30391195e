#include "scanner/chunk_walk.h"

#include <algorithm>
#include <array>

#include "scanner/song_file.h"

namespace zunavo::scanner {

namespace {

constexpr int kMaxChunks = 4096;  // a walk over damaged sizes ends here at the latest

uint32_t read_u32(const uint8_t* p, bool big_endian) {
    return big_endian
               ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
               : (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

}  // namespace

std::optional<ChunkData> find_chunk(SongFile& file, std::initializer_list<std::string_view> names) {
    std::array<uint8_t, 12> head{};
    if (!file.read_exact(0, head.data(), head.size())) return std::nullopt;
    const std::string_view magic(reinterpret_cast<const char*>(head.data()), 4);
    const std::string_view form(reinterpret_cast<const char*>(head.data() + 8), 4);
    bool big_endian = false;
    if (magic == "RIFF" && form == "WAVE")
        big_endian = false;
    else if (magic == "FORM" && (form == "AIFF" || form == "AIFC"))
        big_endian = true;
    else
        return std::nullopt;
    uint64_t offset = head.size();
    for (int i = 0; i < kMaxChunks; ++i) {
        std::array<uint8_t, 8> chunk{};
        if (!file.read_exact(offset, chunk.data(), chunk.size())) return std::nullopt;
        const std::string_view name(reinterpret_cast<const char*>(chunk.data()), 4);
        const uint64_t size = read_u32(chunk.data() + 4, big_endian);
        const uint64_t data = offset + chunk.size();
        if (std::find(names.begin(), names.end(), name) != names.end()) {
            const uint64_t held = file.size() > data ? file.size() - data : 0;
            return ChunkData{data, std::min(size, held)};
        }
        offset = data + size + (size & 1);  // chunks are padded to an even length
    }
    return std::nullopt;
}

std::optional<uint64_t> pcm_sound_bytes(const std::string& path) {
    auto file = SongFile::open(path);
    if (!file) return std::nullopt;
    auto chunk = find_chunk(*file, {"data", "SSND"});
    if (!chunk) return std::nullopt;
    std::array<uint8_t, 4> name{};
    if (!file->read_exact(chunk->offset - 8, name.data(), name.size())) return std::nullopt;
    if (std::string_view(reinterpret_cast<const char*>(name.data()), 4) == "data")
        return chunk->size;
    // An AIFF sound chunk starts with the offset of its first sample and a block size.
    std::array<uint8_t, 4> skip{};
    if (chunk->size < 8 || !file->read_exact(chunk->offset, skip.data(), skip.size()))
        return std::nullopt;
    const uint64_t before = 8 + uint64_t{read_u32(skip.data(), true)};
    return chunk->size > before ? chunk->size - before : 0;
}

}  // namespace zunavo::scanner
