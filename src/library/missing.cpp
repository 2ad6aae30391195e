/*
 * Lists the songs flagged missing and removes them for good: their ids are read and deleted inside
 * one transaction, and pruning follows once that is committed.
 */
#include "library/missing.h"

#include "library/prune.h"

namespace zunavo {

Result<std::vector<Song>> missing_songs(db::Connection& conn) {
    return query_songs(conn, "WHERE s.missing = 1 ORDER BY s.path", {});
}

Result<int64_t> purge_missing_songs(db::Connection& conn, const BeginWrite& begin) {
    std::vector<int64_t> ids;
    {
        // Rolled back on every early return; only commit() keeps the deletions.
        ZN_TRY(auto tx, begin(conn));
        {
            ZN_TRY(auto st, conn.prepare("SELECT id FROM songs WHERE missing = 1"));
            while (true) {
                ZN_TRY(bool row, st.step());
                if (!row) break;
                ZN_TRY(int64_t id, column::integer(st, 0));
                ids.push_back(id);
            }
        }
        // The select is closed by now, so no cursor walks the table while rows go.
        for (int64_t id : ids) ZN_TRY_STATUS(delete_songs(conn, id));
        ZN_TRY_STATUS(tx.commit());
    }
    // An error here is returned although the deletions are already committed.
    ZN_TRY_STATUS(prune_library(conn));
    return static_cast<int64_t>(ids.size());
}

}  // namespace zunavo
