#pragma once

#include <memory>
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

  private:
    Result<db::Statement*> get(std::string_view sql);

    db::Connection& conn_;
    std::unordered_map<std::string, std::unique_ptr<db::Statement>> cache_;
};

}  // namespace zunavo::scanner
