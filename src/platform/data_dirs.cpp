/*
 * Builds the folder paths from environment variables, read afresh at each call, and appends the
 * application identifier; nothing is created on the disk.
 */
#include "platform/data_dirs.h"

#include <cstdlib>

namespace zunavo::platform {

namespace {
// An XDG variable counts only when it holds an absolute path; otherwise $HOME/<fallback>.
Result<std::filesystem::path> xdg_base(const char* var, const char* home_fallback) {
    // An empty variable counts as unset too, since its first character is the terminator; like a
    // relative path, it falls through to HOME.
    if (const char* v = std::getenv(var); v != nullptr && v[0] == '/')
        return std::filesystem::path(v);
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return std::filesystem::path(home) / home_fallback;
    return AppError::shell("unknown path");
}
}  // namespace

Result<std::filesystem::path> data_dir() {
    ZN_TRY(auto base, xdg_base("XDG_DATA_HOME", ".local/share"));
    return base / kAppIdentifier;
}

Result<std::filesystem::path> local_data_dir() {
    return data_dir();
}

Result<std::filesystem::path> cache_dir() {
    ZN_TRY(auto base, xdg_base("XDG_CACHE_HOME", ".cache"));
    return base / kAppIdentifier;
}

}  // namespace zunavo::platform
