#include "library/catalogue_mark.h"

namespace zunavo {

Status ensure_catalogue_mark(db::Connection& conn) {
    constexpr int64_t kTriggers = 6;
    const auto in_place = [&conn]() -> Result<bool> {
        ZN_TRY(const int64_t present,
               conn.query_int("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND "
                              "name GLOB 'catalogue_mark_*'"));
        return present == kTriggers;
    };
    // Looked up first, so that a start-up with the mark in place writes nothing.
    ZN_TRY(const bool present, in_place());
    if (present) return {};
    // A fresh token: the library's state before the triggers existed is unknown to any mark.
    constexpr std::string_view kDraw = "UPDATE catalogue_mark SET token = randomblob(16);";
    std::string sql =
        "CREATE TABLE IF NOT EXISTS catalogue_mark (id INTEGER PRIMARY KEY CHECK (id = 1), "
        "token BLOB NOT NULL);"
        "INSERT OR IGNORE INTO catalogue_mark (id, token) VALUES (1, randomblob(16));";
    sql.append(kDraw);
    const auto trigger = [&](std::string_view name, std::string_view when) {
        sql.append("CREATE TRIGGER IF NOT EXISTS catalogue_mark_")
            .append(name)
            .append(" AFTER ")
            .append(when)
            .append(" BEGIN ")
            .append(kDraw)
            .append(" END;");
    };
    trigger("song_added", "INSERT ON songs");
    trigger("song_removed", "DELETE ON songs");
    // Only the columns the album list reads: plays, ratings and loudness leave the mark alone.
    trigger("song_changed", "UPDATE OF album_id, missing, duration, date_added ON songs");
    trigger("album_added", "INSERT ON albums");
    trigger("album_removed", "DELETE ON albums");
    trigger("album_changed", "UPDATE ON albums");
    ZN_TRY(auto tx, db::Transaction::begin(conn));
    // Another program starting on the same file may have put it in place meanwhile.
    ZN_TRY(const bool placed, in_place());
    if (placed) return {};
    ZN_TRY_STATUS(conn.exec(sql));
    return tx.commit();
}

Result<std::string> read_catalogue_mark(db::Connection& conn) {
    ZN_TRY(auto st, conn.prepare("SELECT hex(token) FROM catalogue_mark WHERE id = 1"));
    ZN_TRY(bool row, st.step());
    if (!row) return AppError::msg("The library has no catalogue mark");
    return st.get_text(0);
}

}  // namespace zunavo
