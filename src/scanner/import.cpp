#include "scanner/import.h"

#include <algorithm>
#include <filesystem>

#include "core/job_threads.h"
#include "core/parallel.h"
#include "library/library_folders.h"
#include "scanner/statement_cache.h"
#include "scanner/upsert.h"

namespace zunavo::scanner {

namespace fs = std::filesystem;

std::optional<ImportItem> classify_known_file(const std::string& path, const KnownSong& song) {
    if (song.missing) return ImportItem{path, song.id};
    const auto stamp = file_stamp(path);
    if (!stamp || stamp->mtime != song.file_mtime || stamp->size != song.file_size)
        return ImportItem{path, song.id};
    return std::nullopt;
}

std::optional<ImportItem> classify_scanned_file(const std::string& path, const KnownSongs& known) {
    auto it = known.find(path);
    if (it == known.end()) return ImportItem{path, std::nullopt};
    return classify_known_file(path, it->second);
}

std::vector<ScannedSong> read_scanned_files(const std::vector<ImportItem>& items,
                                            const std::vector<std::string>& folders,
                                            ArtworkContext& ctx, const std::stop_token& stop) {
    std::vector<ScannedSong> out(items.size());
    parallel_each(items.size(), [&](size_t i) {
        if (stop.stop_requested()) return;
        const std::string& path = items[i].path;
        std::string root;
        for (const auto& f : folders)
            if (is_within(path, f)) {
                root = f;
                break;
            }
        if (root.empty()) {
            const fs::path p(path);
            root = p.has_parent_path() ? p.parent_path().string() : path;
        }
        out[i] = read_song_file(path, root, ctx);
    });
    return out;
}

Status import_batch(db::Connection& conn, const std::vector<std::string>& folders,
                    ArtworkContext& ctx, const std::vector<ImportItem>& items,
                    ImportCounters& counters, const ProgressFn& progress,
                    const std::stop_token& stop) {
    const uint64_t total = items.size();
    progress("reading", 0, total);
    StatementCache sc(conn);
    for (size_t start = 0; start < items.size(); start += kImportChunk) {
        if (stop.stop_requested()) return stopped_error();
        const size_t end = std::min(items.size(), start + kImportChunk);
        const std::vector<ImportItem> chunk(items.begin() + static_cast<ptrdiff_t>(start),
                                            items.begin() + static_cast<ptrdiff_t>(end));
        const auto songs = read_scanned_files(chunk, folders, ctx, stop);

        ZN_TRY(auto tx, db::Transaction::begin(conn));
        for (size_t i = 0; i < chunk.size(); ++i) {
            // Leaving here drops the transaction, which rolls the chunk back.
            if (stop.stop_requested()) return stopped_error();
            ZN_TRY(auto r, upsert_song(sc, chunk[i].path, songs[i], chunk[i].song_id));
            if (r.inserted)
                ++counters.added;
            else
                ++counters.updated;
        }
        ZN_TRY_STATUS(tx.commit());
        progress("reading", end, total);
    }
    return {};
}

}  // namespace zunavo::scanner
