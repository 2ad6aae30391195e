/*
 * Compiles each SQL text once and hands the same statement back on later calls, reset and rebound,
 * so a caller must finish with its rows before asking for that text again.
 */
#include "scanner/statement_cache.h"

namespace zunavo::scanner {

Result<db::Statement*> StatementCache::get(std::string_view sql) {
    auto it = cache_.find(sql);
    if (it == cache_.end()) {
        ZN_TRY(auto st, conn_.prepare(sql));
        // The map holds pointers, so a statement already handed out keeps its address when the
        // table grows.
        it = cache_.emplace(std::string(sql), std::make_unique<db::Statement>(std::move(st))).first;
    }
    return it->second.get();
}

std::optional<int64_t> StatementCache::known_id(int table, const std::string& key) const {
    const auto t = static_cast<size_t>(table);
    if (t >= ids_.size()) return std::nullopt;
    auto it = ids_[t].find(key);
    if (it == ids_[t].end()) return std::nullopt;
    return it->second;
}

void StatementCache::remember_id(int table, const std::string& key, int64_t id) {
    const auto t = static_cast<size_t>(table);
    // Remembering an id for table 3 first makes empty maps for 0 to 2 as well.
    if (t >= ids_.size()) ids_.resize(t + 1);
    ids_[t].insert_or_assign(key, id);
}

Result<db::Statement*> StatementCache::query(std::string_view sql,
                                             const std::vector<db::Value>& params) {
    ZN_TRY(db::Statement * st, get(sql));
    // SQLite refuses to bind to a statement that was stepped and not reset.
    ZN_TRY_STATUS(st->reset());
    ZN_TRY_STATUS(st->bind_all(params));
    return st;
}

Status StatementCache::execute(std::string_view sql, const std::vector<db::Value>& params) {
    ZN_TRY(db::Statement * st, query(sql, params));
    while (true) {
        ZN_TRY(bool row, st->step());
        if (!row) break;
    }
    return st->reset();
}

}  // namespace zunavo::scanner
