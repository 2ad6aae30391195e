/*
 * Writes a mixtape's cover data and the layout of its two sides. Cover data is checked as JSON
 * before its UPDATE, while a layout is a series of row updates committed together.
 */
#include "playlists/mixtape.h"

#include "core/json_text.h"

namespace zunavo {

Status set_playlist_meta(db::Connection& conn, int64_t playlist_id, const std::string& meta) {
    if (auto ok = check_json_text(meta); !ok)
        return AppError::msg("Invalid label: " + ok.error().text());
    return conn.execute("UPDATE playlists SET meta = ?1 WHERE id = ?2", {meta, playlist_id});
}

Status arrange_mixtape(db::Connection& conn, int64_t playlist_id,
                       const std::vector<int64_t>& side_a, const std::vector<int64_t>& side_b) {
    ZN_TRY(auto tx, db::Transaction::begin(conn));
    {
        ZN_TRY(auto st, conn.prepare("UPDATE playlist_songs SET side = ?1, position = ?2 WHERE "
                                     "id = ?3 AND playlist_id = ?4"));
        // Side B is written second, so an id in both lists ends there: with A {5, 7} and B {7},
        // entry 7 ends as B 0.
        for (const auto& [side, ids] : {std::pair{"A", &side_a}, std::pair{"B", &side_b}}) {
            int64_t position = 0;
            for (int64_t id : *ids) {
                ZN_TRY_STATUS(st.reset());
                ZN_TRY_STATUS(st.bind_all({std::string(side), position++, id, playlist_id}));
                ZN_TRY_STATUS(st.step());
            }
        }
    }
    return tx.commit();
}

}  // namespace zunavo
