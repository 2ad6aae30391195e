/*
 * Trims a folder to a size cap by deleting its oldest entries. It lists the whole folder and adds
 * up the sizes first, then sorts, then unlinks from the oldest on until the total fits.
 */
#include "audio/playback_cache.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace zunavo {
namespace {

struct CacheEntry {
    int64_t modified = 0;
    uint64_t size = 0;
    std::filesystem::path path;
};

}  // namespace

void prune_playback_cache(const std::filesystem::path& folder,
                          const std::vector<std::filesystem::path>& keep, uint64_t cap) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;

    std::vector<CacheEntry> entries;
    uint64_t total = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& e = *it;
        std::error_code entry_ec;
        const auto status = e.symlink_status(entry_ec);
        if (entry_ec) continue;
        const auto modified = e.last_write_time(entry_ec);
        if (entry_ec) continue;
        // The status does not follow symbolic links, so links, like folders, count as 0.
        uint64_t size = 0;
        if (fs::is_regular_file(status)) {
            size = e.file_size(entry_ec);
            if (entry_ec) continue;
        }
        entries.push_back({modified.time_since_epoch().count(), size, e.path()});
        total += size;
    }

    std::stable_sort(entries.begin(), entries.end(), [](const CacheEntry& a, const CacheEntry& b) {
        if (a.modified != b.modified) return a.modified < b.modified;
        if (a.size != b.size) return a.size < b.size;
        return a.path < b.path;
    });

    for (const CacheEntry& e : entries) {
        // With a cap of 100 and sizes 60, 50 and 30, oldest first, the total of 140 drops to 80
        // after one deletion and the rest stay.
        if (total <= cap) break;
        // Paths are compared as written, so `keep` must spell them with the same folder prefix as
        // `folder`.
        if (std::find(keep.begin(), keep.end(), e.path) != keep.end()) continue;
        // unlink refuses folders, which stay.
        if (::unlink(e.path.c_str()) == 0) total -= e.size;
    }
}

}  // namespace zunavo
