#include "library/smart_query.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include <fmt/format.h>

#include "core/db_rows.h"

namespace zunavo {

namespace {

// Whether compiled text reads the table of `alias` ("al", "g"): the aliases only appear in
// front of a column name.
bool reads_alias(std::string_view sql, std::string_view alias) {
    for (size_t at = sql.find(alias); at != std::string_view::npos; at = sql.find(alias, at + 1)) {
        const bool starts = at == 0 || !(std::isalnum(static_cast<unsigned char>(sql[at - 1])) ||
                                         sql[at - 1] == '_');
        if (starts && at + alias.size() < sql.size() && sql[at + alias.size()] == '.') return true;
    }
    return false;
}

}  // namespace

SmartDependence dependence_of(const SmartRules& rules) {
    constexpr std::string_view kListening[] = {"rating", "favorite", "play_count", "last_played"};
    SmartDependence d;
    for (const auto& rule : rules.rules) {
        if (rule.field == "date_added" || rule.field == "last_played") d.clock = true;
        if (std::find(std::begin(kListening), std::end(kListening), rule.field) !=
            std::end(kListening))
            d.listening = true;
    }
    if (rules.sort) {
        d.random = *rules.sort == "random";
        d.listening_order =
            *rules.sort == "rating" || *rules.sort == "play_count" || *rules.sort == "last_played";
    }
    return d;
}

std::string SmartQuery::from_where() const {
    return fmt::format("{} WHERE {}", from, where);
}

// Each song has at most one album and one genre row (their ids are primary keys), so leaving
// an unread LEFT JOIN out changes no row. The missing flag is true for nearly every song: said
// so, the planner walks an index of a rule's column (year, date added) instead of the flag's
// index.
SmartQuery smart_query(const SmartRules& rules) {
    CompiledRules c = compile_smart_rules(rules);
    std::string from = "FROM songs s";
    const std::string both = c.where + ' ' + c.order_by;
    if (reads_alias(both, "al")) from += " LEFT JOIN albums al ON al.id = s.album_id";
    if (reads_alias(both, "g")) from += " LEFT JOIN genres g ON g.id = s.genre_id";
    constexpr std::string_view kPresent = "s.missing = 0 AND ";
    std::string where = std::move(c.where);
    if (where.starts_with(kPresent))
        where.replace(0, kPresent.size(), "likelihood(s.missing = 0, 0.999) AND ");
    return {std::move(from), std::move(where), std::move(c.order_by), std::move(c.values)};
}

bool has_limit(const SmartRules& rules) {
    return rules.limit && *rules.limit >= 1;
}

// Without a limit no LIMIT is written: SQLite then sorts the rows in its sorter, where any
// LIMIT (even one that reads as none) inserts each row into a temporary b-tree, several times
// as costly for a long list of whole songs.
std::string order_and_limit(SmartQuery& q, const SmartRules& rules) {
    std::string tail = fmt::format("ORDER BY {}, s.id", q.order_by);
    if (has_limit(rules)) {
        tail += " LIMIT ?";
        q.values.emplace_back(*rules.limit);
    }
    return tail;
}

// With a limit, the count stops at the limit's number of songs instead of reading on.
Result<int64_t> count_now(db::Connection& conn, const SmartRules& rules) {
    SmartQuery q = smart_query(rules);
    std::string sql = "SELECT COUNT(*) " + q.from_where();
    if (has_limit(rules)) {
        sql = fmt::format("SELECT COUNT(*) FROM (SELECT 1 {} LIMIT ?)", q.from_where());
        q.values.emplace_back(*rules.limit);
    }
    ZN_TRY(auto st, conn.prepare(sql));
    ZN_TRY_STATUS(st.bind_all(q.values));
    ZN_TRY(bool row, st.step());
    if (!row) return AppError::sql("Query returned no rows");
    return column::integer(st, 0);
}

int64_t song_changes(db::Connection& conn) {
    return conn.total_changes() - conn.cache<PlaylistEditRows>().rows;
}

CatalogueStamp stamp_at(db::Connection& conn, CatalogueStamp catalogue, bool listening) {
    if (listening) catalogue.own_changes = song_changes(conn);
    return catalogue;
}

Result<CatalogueStamp> stamp_for(db::Connection& conn, bool listening) {
    ZN_TRY(const CatalogueStamp stamp, catalogue_stamp(conn));
    return stamp_at(conn, stamp, listening);
}

}  // namespace zunavo
