#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace zunavo::platform {

// Writes a file whole under a temporary name in its folder and renames it into place, so a
// reader never sees half of it and two writers of the same file cannot interleave.
bool write_file_atomically(const std::filesystem::path& target, std::span<const uint8_t> data);

}  // namespace zunavo::platform
