#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"

struct sqlite3_stmt;

namespace zunavo {

// Binds `values` to ?1, ?2, ... and fails unless they are exactly the statement's parameters.
Status bind_exactly(db::Statement& st, const std::vector<db::Value>& values);

// Runs `row` (returning Status) once for each row as the statement steps to its end.
template <typename Row>
Status each_row(db::Statement& st, Row&& row) {
    while (true) {
        ZN_TRY(bool more, st.step());
        if (!more) return {};
        ZN_TRY_STATUS(row());
    }
}

// Every row of the statement, each read by `read` (returning Result<T> for the statement).
template <typename T, typename Read>
Result<std::vector<T>> read_rows(db::Statement& st, Read&& read) {
    std::vector<T> out;
    ZN_TRY_STATUS(each_row(st, [&]() -> Status {
        ZN_TRY(T value, read(st));
        out.push_back(std::move(value));
        return {};
    }));
    return out;
}

// The first column of every row of a query, read as a strict integer (an id list).
Result<std::vector<int64_t>> query_ids(db::Connection& conn, std::string_view sql,
                                       const std::vector<db::Value>& params);

// Strict column readers shared by the catalogue's row readers; a stored value of another
// kind is an Sql error naming the column.
namespace column {
// The same rules for a text column of a row read straight from SQLite, without a copy: the view
// lasts until the statement steps again.
Result<std::string_view> text_view(sqlite3_stmt* row, int col);
Result<double> real(sqlite3_stmt* row, int col);

Result<int64_t> integer(const db::Statement& row, int col);
Result<std::optional<int64_t>> opt_integer(const db::Statement& row, int col);
Result<std::string> text(const db::Statement& row, int col);
Result<std::optional<std::string>> opt_text(const db::Statement& row, int col);
Result<double> real(const db::Statement& row, int col);
Result<std::optional<double>> opt_real(const db::Statement& row, int col);
}  // namespace column

}  // namespace zunavo
