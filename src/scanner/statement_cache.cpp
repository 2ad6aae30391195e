#include "scanner/statement_cache.h"

namespace zunavo::scanner {

Result<db::Statement*> StatementCache::get(std::string_view sql) {
    auto it = cache_.find(sql);
    if (it == cache_.end()) {
        ZN_TRY(auto st, conn_.prepare(sql));
        it = cache_.emplace(std::string(sql), std::make_unique<db::Statement>(std::move(st))).first;
    }
    return it->second.get();
}

namespace {

std::string id_key(int table, const std::string& key) {
    std::string out(1, static_cast<char>('0' + table));
    out += key;
    return out;
}

}  // namespace

std::optional<int64_t> StatementCache::known_id(int table, const std::string& key) const {
    auto it = ids_.find(id_key(table, key));
    if (it == ids_.end()) return std::nullopt;
    return it->second;
}

void StatementCache::remember_id(int table, const std::string& key, int64_t id) {
    ids_.insert_or_assign(id_key(table, key), id);
}

Result<db::Statement*> StatementCache::query(std::string_view sql,
                                             const std::vector<db::Value>& params) {
    ZN_TRY(db::Statement * st, get(sql));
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
