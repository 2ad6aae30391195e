#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/db.h"

namespace zunavo::scanner {

// Prepared statements of one connection keyed by their SQL text, so each text is compiled
// once and reused. Must not outlive the connection.
class StatementCache {
  public:
    explicit StatementCache(db::Connection& conn) : conn_(conn) {}

    db::Connection& connection() { return conn_; }

    // Runs the statement to completion with the given parameters.
    Status execute(std::string_view sql, const std::vector<db::Value>& params);
    // The statement reset and bound, ready for step().
    Result<db::Statement*> query(std::string_view sql, const std::vector<db::Value>& params);

    // Ids of rows found or made through this cache by their unique key (a name table's or an
    // album's), so that a batch asks the database for each once. Sound because a batch is
    // written under the library write lock, which keeps every other writer from removing or
    // rekeying such rows, and ends at its first failure, dropping the cache with the rows its
    // transaction made. `table` (from 0, small) tells the keys of different tables apart.
    std::optional<int64_t> known_id(int table, const std::string& key) const;
    void remember_id(int table, const std::string& key, int64_t id);

  private:
    Result<db::Statement*> get(std::string_view sql);

    // Looked up by the SQL text as given, without a copy of it.
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };

    db::Connection& conn_;
    std::unordered_map<std::string, std::unique_ptr<db::Statement>, TextHash, std::equal_to<>>
        cache_;
    // One map per table, so that a look-up builds no key of its own.
    std::vector<std::unordered_map<std::string, int64_t>> ids_;
};

}  // namespace zunavo::scanner
