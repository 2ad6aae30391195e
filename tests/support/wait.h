#pragma once

#include <chrono>
#include <filesystem>

namespace zunavo::testing {

// The limit of every wait in the tests. Tests wait for an event or a condition, never for time
// to pass; this only turns a hang into a failure, and is long enough for any busy machine.
inline constexpr std::chrono::seconds kHangBound{60};

// Waits until `path` exists (told by inotify on its folder, which must exist); false when
// `bound` passed first.
bool wait_for_path(const std::filesystem::path& path, std::chrono::milliseconds bound = kHangBound);

}  // namespace zunavo::testing
