#include "playlists/playlist_edit.h"

#include "core/schema.h"
#include "library/smart_rules.h"
#include "text/unicode.h"

namespace zunavo {

namespace {

db::Value opt_text(const std::optional<std::string>& v) {
    if (!v) return nullptr;
    return *v;
}

}  // namespace

Result<std::vector<PlaylistSummary>> list_playlists(db::Connection& conn) {
    return list_playlist_summaries(conn,
                                   "ORDER BY CASE p.kind WHEN 'normal' THEN 0 WHEN 'mixtape' "
                                   "THEN 1 ELSE 2 END, p.name COLLATE NOCASE");
}

bool is_playlist_kind(std::string_view kind) {
    return kind == "normal" || kind == "mixtape" || kind == "smart";
}

Status check_rules_text(const std::optional<std::string>& rules) {
    if (!rules) return {};
    auto read = deserialize_smart_rules(*rules);
    if (!read) return AppError::msg("Invalid rules: " + read.error().text());
    return {};
}

Result<PlaylistSummary> create_playlist(db::Connection& conn, const std::string& name,
                                        const std::string& kind,
                                        const std::optional<std::string>& rules) {
    ZN_TRY_STATUS(check_rules_text(rules));
    // The summary runs a smart playlist's rules: a row whose rules fail to run (a pattern too
    // long for the database, say) is never kept, or it would fail every later list.
    ZN_TRY(auto tx, db::Transaction::begin(conn));
    ZN_TRY_STATUS(conn.execute(
        "INSERT INTO playlists (name, kind, rules, created_at) VALUES (?1, ?2, ?3, ?4)",
        {std::string(text::trim_white_space(name)), kind, opt_text(rules), unix_now()}));
    ZN_TRY(auto summary, load_playlist_summary(conn, conn.last_insert_rowid()));
    ZN_TRY_STATUS(tx.commit());
    return summary;
}

Result<PlaylistSummary> rename_playlist(db::Connection& conn, int64_t id, const std::string& name,
                                        const std::optional<std::string>& rules) {
    ZN_TRY_STATUS(check_rules_text(rules));
    // As for a new playlist: rules that fail to run leave the row as it was.
    ZN_TRY(auto tx, db::Transaction::begin(conn));
    ZN_TRY_STATUS(
        conn.execute("UPDATE playlists SET name = ?1, rules = COALESCE(?2, rules) WHERE id = ?3",
                     {std::string(text::trim_white_space(name)), opt_text(rules), id}));
    ZN_TRY(auto summary, load_playlist_summary(conn, id));
    ZN_TRY_STATUS(tx.commit());
    return summary;
}

Status delete_playlist(db::Connection& conn, int64_t id) {
    return conn.execute("DELETE FROM playlists WHERE id = ?1", {id});
}

Json playlist_summaries_to_json(const std::vector<PlaylistSummary>& list) {
    Json out = Json::array();
    for (const auto& p : list) out.push_back(playlist_summary_to_json(p));
    return out;
}

}  // namespace zunavo
