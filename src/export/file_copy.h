#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>

#include "core/result.h"

namespace zunavo {

// Copies `source` to `target` whole or not at all: the data goes to `temp` (in the target's
// folder; a symbolic link there is never followed), is flushed to the disk, and then takes the
// target's name, replacing a file of that name. On failure the temporary file is removed and
// the target is as it was. A source that is not a regular file (a FIFO or a device put in a
// song's place) fails at once with "Not a regular file", nothing read from it. `stop` is looked
// at between chunks of the data: once requested the copy ends with stopped_error().
Status copy_file_atomically(const std::filesystem::path& source, const std::filesystem::path& temp,
                            const std::filesystem::path& target, std::stop_token stop = {});

// Writes `bytes` as the whole file `target` the same way, through `temp`.
Status write_file_atomically(const std::string& bytes, const std::filesystem::path& temp,
                             const std::filesystem::path& target);

// True when `path` is a regular file (not a link) whose whole content is `bytes`.
bool file_holds(const std::filesystem::path& path, const std::string& bytes);

// Flushes a folder's entries (new and renamed files) to the disk.
Status sync_folder(const std::filesystem::path& folder);

// The bytes the calling user may still write on the file system that holds `path`, or nothing
// when the system cannot tell.
std::optional<uint64_t> free_bytes(const std::filesystem::path& path);

// The size of a regular file, symbolic links followed, or nothing when it cannot be read or is
// something else (a FIFO or a device has no size to copy).
std::optional<uint64_t> file_size_of(const std::filesystem::path& path);

// True when both sizes can be read and are equal. The target is not followed when it is a
// symbolic link (a link is never taken for a copy already there).
bool same_file_size(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace zunavo
