#include "scanner/reimport.h"

#include "core/app_state.h"
#include "library/library_folders.h"
#include "library/prune.h"
#include "scanner/import.h"
#include "scanner/statement_cache.h"
#include "scanner/upsert.h"

namespace zunavo::scanner {

Status reimport_songs(AppState& state, const std::vector<SongPath>& songs) {
    if (songs.empty()) return {};
    ZN_TRY(const auto folders, load_library_folders(state));
    ArtworkContext artwork(state.artwork_dir);
    std::vector<ImportItem> items;
    for (const SongPath& s : songs) items.push_back({s.path, s.id});
    // Read without the lock: reading the files is the long part.
    const auto scanned = read_scanned_files(items, folders, artwork);

    // Each write waits for another program's writer without holding the shared connection.
    ZN_TRY_STATUS(with_db_write(state, [&](db::Connection& c) -> Status {
        StatementCache sc(c);
        ZN_TRY(auto all, db::Transaction::begin(c));  // all the songs or none
        for (size_t i = 0; i < items.size(); ++i)
            ZN_TRY_STATUS(upsert_song(sc, items[i].path, scanned[i], items[i].song_id));
        return all.commit();
    }));
    return with_db_write(state, [](db::Connection& c) { return prune_library(c); });
}

}  // namespace zunavo::scanner
