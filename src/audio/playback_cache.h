#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace zunavo {

// The size cap of the playback folder: 3 GiB.
inline constexpr uint64_t kPlaybackCacheCap = 3ull * 1024 * 1024 * 1024;

// Deletes the oldest entries of `folder` (by modification time, then size, then path) while the
// folder holds more than `cap` bytes. Entries listed in `keep` (the copy just made and the
// copies the player is using) are never deleted; sub-folders count with size 0 and are never
// removed. Never fails: unreadable entries are left out and refused deletions are passed over.
void prune_playback_cache(const std::filesystem::path& folder,
                          const std::vector<std::filesystem::path>& keep,
                          uint64_t cap = kPlaybackCacheCap);

}  // namespace zunavo
