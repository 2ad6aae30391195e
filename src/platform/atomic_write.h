#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace zunavo::platform {

// How far a write is taken before it counts as done.
enum class Durability {
    cached,  // in the system's cache: survives the program's crash, not the machine's
    synced,  // on the disk, the rename included: survives a power cut too
};

// Writes a file whole under a temporary name in its folder and renames it into place, so a
// reader never sees half of it and two writers of the same file cannot interleave.
bool write_file_atomically(const std::filesystem::path& target, std::span<const uint8_t> data,
                           Durability durability = Durability::cached);

}  // namespace zunavo::platform
