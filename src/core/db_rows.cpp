/*
 * Reads SQLite columns as strict C++ types and binds or collects whole sets of values. A reader
 * looks at the stored type before it takes the value, so a mismatch becomes an Sql error naming
 * the column index instead of a converted value; the one widening allowed is integer to real. Some
 * readers work on a raw sqlite3_stmt row, the others on the Value a Statement hands back, and both
 * word their errors through the type_name and bad_type pairs. query_ids joins the parts: prepare,
 * bind, then step through read_rows with integer on column 0.
 */
#include "core/db_rows.h"

#include <fmt/format.h>

#include <sqlite3.h>

#include "text/unicode.h"

namespace zunavo {

namespace column {
namespace {

// The cases follow the order of the alternatives in db::Value, so reordering that variant changes
// these names. Index 4, the byte vector, takes the default.
const char* type_name(const db::Value& v) {
    switch (v.index()) {
        case 0:
            return "Null";
        case 1:
            return "Integer";
        case 2:
            return "Real";
        case 3:
            return "Text";
        default:
            return "Blob";
    }
}

AppError bad_type(const db::Value& v, int col) {
    return AppError::sql(fmt::format("Invalid column type {} at index: {}", type_name(v), col));
}

// Takes SQLite's own type codes, which are numbered differently from the variant's indexes; the
// default stands for SQLITE_BLOB.
const char* type_name(int sqlite_type) {
    switch (sqlite_type) {
        case SQLITE_NULL:
            return "Null";
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_TEXT:
            return "Text";
        default:
            return "Blob";
    }
}

AppError bad_type(int sqlite_type, int col) {
    return AppError::sql(
        fmt::format("Invalid column type {} at index: {}", type_name(sqlite_type), col));
}

}  // namespace

Result<std::string_view> text_view(sqlite3_stmt* row, int col) {
    // Asked before sqlite3_column_text, because a conversion made by that call would leave the
    // reported type undefined.
    const int type = sqlite3_column_type(row, col);
    if (type != SQLITE_TEXT) return bad_type(type, col);
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(row, col));
    // The byte count is taken after the text call, so it measures the UTF-8 form, and a NUL inside
    // the text does not cut the view short.
    const std::string_view text(bytes, static_cast<size_t>(sqlite3_column_bytes(row, col)));
    // SQLite stores text without checking its encoding, so malformed bytes can turn up here.
    if (!text::is_valid_utf8(text))
        return AppError::sql(fmt::format("Invalid UTF-8 text at index: {}", col));
    return text;
}

Result<double> real(sqlite3_stmt* row, int col) {
    const int type = sqlite3_column_type(row, col);
    if (type == SQLITE_FLOAT) return sqlite3_column_double(row, col);
    // A stored 3 reads as 3.0; magnitudes above 2^53 may be rounded.
    if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(row, col));
    return bad_type(type, col);
}

Result<int64_t> integer(const db::Statement& row, int col) {
    db::Value v = row.get_value(col);
    if (auto* i = std::get_if<int64_t>(&v)) return *i;
    return bad_type(v, col);
}

Result<std::optional<int64_t>> opt_integer(const db::Statement& row, int col) {
    db::Value v = row.get_value(col);
    if (std::holds_alternative<std::nullptr_t>(v)) return std::optional<int64_t>();
    if (auto* i = std::get_if<int64_t>(&v)) return std::optional<int64_t>(*i);
    return bad_type(v, col);
}

Result<std::optional<std::string>> opt_text(const db::Statement& row, int col) {
    db::Value v = row.get_value(col);
    if (std::holds_alternative<std::nullptr_t>(v)) return std::optional<std::string>();
    if (auto* s = std::get_if<std::string>(&v)) {
        if (!text::is_valid_utf8(*s))
            return AppError::sql(fmt::format("Invalid UTF-8 text at index: {}", col));
        return std::optional<std::string>(std::move(*s));
    }
    return bad_type(v, col);
}

Result<std::string> text(const db::Statement& row, int col) {
    db::Value v = row.get_value(col);
    if (auto* s = std::get_if<std::string>(&v)) {
        if (!text::is_valid_utf8(*s))
            return AppError::sql(fmt::format("Invalid UTF-8 text at index: {}", col));
        // The move is spelled out because *s is not a plain local name, and returning it bare
        // would copy the string.
        return std::move(*s);
    }
    return bad_type(v, col);
}

Result<std::optional<double>> opt_real(const db::Statement& row, int col) {
    db::Value v = row.get_value(col);
    if (std::holds_alternative<std::nullptr_t>(v)) return std::optional<double>();
    if (auto* d = std::get_if<double>(&v)) return std::optional<double>(*d);
    if (auto* i = std::get_if<int64_t>(&v)) return std::optional<double>(static_cast<double>(*i));
    return bad_type(v, col);
}

Result<double> real(const db::Statement& row, int col) {
    // NULL is turned away first, so the optional from opt_real holds a value when it is
    // dereferenced below.
    if (row.is_null(col)) return bad_type(db::Value(nullptr), col);
    ZN_TRY(auto d, opt_real(row, col));
    return *d;
}

}  // namespace column

Status bind_exactly(db::Statement& st, const std::vector<db::Value>& values) {
    ZN_TRY_STATUS(st.bind_all(values));  // a value beyond the last parameter fails here
    // A parameter left unbound would silently read as NULL: probing the next index tells.
    const int next = static_cast<int>(values.size()) + 1;
    // Success is the bad outcome here. With two values for ?1 to ?3, binding index 3 works and the
    // call fails with "Got 2"; with only ?1 and ?2, index 3 is refused and the count is right.
    if (st.bind(next, nullptr))
        return AppError::sql(
            fmt::format("Wrong number of parameters passed to query. Got {}", values.size()));
    return {};
}

Result<std::vector<int64_t>> query_ids(db::Connection& conn, std::string_view sql,
                                       const std::vector<db::Value>& params) {
    ZN_TRY(auto st, conn.prepare(sql));
    ZN_TRY_STATUS(st.bind_all(params));
    // A NULL or non-integer id ends the read with its error, and the ids gathered before it are
    // dropped.
    return read_rows<int64_t>(st, [](const db::Statement& row) { return column::integer(row, 0); });
}

}  // namespace zunavo
