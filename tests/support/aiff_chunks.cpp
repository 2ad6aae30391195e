/*
 * Splices extra chunks into an AIFF file held whole in memory, directly behind the 12-byte FORM
 * header, and writes it back.
 */
#include "support/aiff_chunks.h"

#include <fstream>

#include "support/temp_dir.h"

namespace zunavo::testing {
namespace {

std::string be32(size_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

}  // namespace

void add_aiff_chunks(const std::filesystem::path& file,
                     const std::vector<std::pair<std::string, std::string>>& chunks) {
    std::string bytes = read_file(file);
    std::string extra;
    for (const auto& [id, data] : chunks) {
        extra += id + be32(data.size()) + data;
        if (data.size() % 2) extra.push_back('\0');
    }
    bytes.insert(12, extra);
    // The size at byte 4 leaves out its own eight-byte header, so it is computed after the
    // insertion.
    bytes.replace(4, 4, be32(bytes.size() - 8));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace zunavo::testing
