#pragma once

#include <sqlite3.h>

#include <memory>
#include <string_view>

#include "core/db.h"

namespace zunavo {

// A statement stepped with SQLite's own calls, for the few walks of a whole table where the
// copies db::Statement makes of every text would be most of the time.
struct FinalizeStatement {
    void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};
using RawStatement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// Null when the statement does not prepare.
inline RawStatement prepare_raw(db::Connection& conn, const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(conn.raw(), sql, -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return nullptr;
    }
    return RawStatement(st);
}

// A column's text, as SQLite converts its value; good until the statement steps again.
inline std::string_view column_text_view(sqlite3_stmt* st, int col) {
    const auto* p = sqlite3_column_text(st, col);
    const int n = sqlite3_column_bytes(st, col);
    return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n))
             : std::string_view();
}

}  // namespace zunavo
