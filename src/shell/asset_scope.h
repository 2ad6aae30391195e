#pragma once

#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zunavo::shell {

// Decodes %XX escapes once. A malformed escape gives nothing.
std::optional<std::string> percent_decode(std::string_view text);

// True when `path` is `root` or lies below it, compared component by component (so /music
// does not contain /music2). Both paths must be absolute and free of "." and "..".
bool path_within(const std::filesystem::path& root, const std::filesystem::path& path);

// The folders whose files the page may load through the local-file scheme. Grants come from
// worker threads, look-ups from the GUI thread.
class AssetScope {
  public:
    void grant(const std::filesystem::path& folder);

    // The absolute path named by the still percent-encoded path of a request URL when it lies
    // inside a granted folder; nothing for a malformed escape, a NUL, a relative path or a
    // "." or ".." component. Does not look at the disk.
    std::optional<std::filesystem::path> resolve(std::string_view encoded_path) const;

  private:
    mutable std::shared_mutex mutex_;
    std::vector<std::filesystem::path> roots_;
};

}  // namespace zunavo::shell
