#include "library/smart_songs.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "core/db_rows.h"
#include "library/catalogue_changes.h"
#include "library/smart_rules.h"
#include "library/song_query.h"

namespace zunavo {

namespace {

// What a rule set's answers depend on besides the catalogue.
struct Dependence {
    bool clock = false;            // a day cut-off: computed on every call
    bool listening = false;        // the songs chosen read ratings, favourites or plays
    bool listening_order = false;  // their order does
    bool random = false;           // their order is new on every call
};

Dependence dependence_of(const SmartRules& rules) {
    constexpr std::string_view kListening[] = {"rating", "favorite", "play_count", "last_played"};
    Dependence d;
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

// The compiled rules over only the tables they read. Each song has at most one album and one
// genre row (their ids are primary keys), so leaving an unread LEFT JOIN out changes no row.
// The missing flag is true for nearly every song: said so, the planner walks an index of a
// rule's column (year, date added) instead of the flag's index.
struct SmartQuery {
    std::string from_where;
    std::string order_by;
    std::vector<db::Value> values;
};

SmartQuery smart_query(const SmartRules& rules) {
    CompiledRules c = compile_smart_rules(rules);
    std::string from = "FROM songs s";
    const std::string both = c.where + ' ' + c.order_by;
    if (reads_alias(both, "al")) from += " LEFT JOIN albums al ON al.id = s.album_id";
    if (reads_alias(both, "g")) from += " LEFT JOIN genres g ON g.id = s.genre_id";
    constexpr std::string_view kPresent = "s.missing = 0 AND ";
    std::string where = c.where;
    if (where.starts_with(kPresent))
        where.replace(0, kPresent.size(), "likelihood(s.missing = 0, 0.999) AND ");
    return {fmt::format("{} WHERE {}", from, where), std::move(c.order_by), std::move(c.values)};
}

bool has_limit(const SmartRules& rules) {
    return rules.limit && *rules.limit >= 1;
}

// With a limit, the count stops at the limit's number of songs instead of reading on.
Result<int64_t> count_now(db::Connection& conn, const SmartRules& rules) {
    SmartQuery q = smart_query(rules);
    std::string sql = "SELECT COUNT(*) " + q.from_where;
    if (has_limit(rules)) {
        sql = fmt::format("SELECT COUNT(*) FROM (SELECT 1 {} LIMIT ?)", q.from_where);
        q.values.emplace_back(*rules.limit);
    }
    ZN_TRY(auto st, conn.prepare(sql));
    ZN_TRY_STATUS(st.bind_all(q.values));
    ZN_TRY(bool row, st.step());
    if (!row) return AppError::sql("Query returned no rows");
    return column::integer(st, 0);
}

Result<std::vector<int64_t>> ids_now(db::Connection& conn, const SmartRules& rules) {
    SmartQuery q = smart_query(rules);
    // SQLite reads a negative LIMIT as no limit.
    q.values.emplace_back(has_limit(rules) ? *rules.limit : int64_t{-1});
    return query_ids(
        conn, fmt::format("SELECT s.id {} ORDER BY {}, s.id LIMIT ?", q.from_where, q.order_by),
        q.values);
}

// The stamp under which an answer stays current: the catalogue's, or one that also moves with
// every write of this connection when the answer reads listening data.
CatalogueStamp stamp_at(const db::Connection& conn, CatalogueStamp catalogue, bool listening) {
    if (listening) catalogue.own_changes = conn.total_changes();
    return catalogue;
}

Result<CatalogueStamp> stamp_for(db::Connection& conn, bool listening) {
    ZN_TRY(const CatalogueStamp stamp, catalogue_stamp(conn));
    return stamp_at(conn, stamp, listening);
}

// One kept answer: its value, and the stamp under which it is current (none while it is not).
// `asked` stays set once it was computed, so that the refresher knows what to compute again.
template <typename T>
struct KeptAnswer {
    std::optional<CatalogueStamp> stamp;
    bool asked = false;
    T value{};

    // The value under `current`, computed again when not current. The stamp is taken before
    // computing: a change committed meanwhile moves it again.
    template <typename Compute>
    Result<T> get(const CatalogueStamp& current, Compute&& compute) {
        if (stamp == current) return value;
        stamp.reset();
        ZN_TRY(T v, std::forward<Compute>(compute)());
        value = v;
        stamp = current;
        asked = true;
        return v;
    }
};

struct KeptSmartSongs {
    struct Entry {
        KeptAnswer<int64_t> count;
        KeptAnswer<std::vector<int64_t>> ids;
    };
    // By rules text; a playlist whose rules change is kept under its new text.
    std::unordered_map<std::string, Entry> by_rules;

    Entry& entry(const std::optional<std::string>& rules) {
        // Rule sets of deleted or edited playlists are dropped now and then.
        constexpr size_t kMostKept = 64;
        if (by_rules.size() >= kMostKept && !by_rules.count(rules.value_or(std::string())))
            by_rules.clear();
        return by_rules[rules.value_or(std::string())];
    }
};

// Computes the kept answers that are out of date again, on the refresher's connection.
class KeptSmartSongsData final : public KeptData {
  public:
    void seed(db::Connection&) override {}  // rule sets are kept once asked for

    bool stale(db::Connection& shared, const CatalogueStamp& stamp) override {
        todo_.clear();
        for (const auto& [text, e] : shared.cache<KeptSmartSongs>().by_rules) {
            const Dependence d = dependence_of(parse_smart_rules(text));
            Todo t;
            t.text = text;
            t.count_listening = d.listening;
            t.ids_listening = d.listening || d.listening_order;
            t.count = e.count.asked && e.count.stamp != stamp_at(shared, stamp, t.count_listening);
            t.ids = e.ids.asked && e.ids.stamp != stamp_at(shared, stamp, t.ids_listening);
            if (t.count || t.ids) todo_.push_back(std::move(t));
        }
        if (todo_.empty()) return false;
        total_changes_ = shared.total_changes();
        return true;
    }

    Status compute(db::Connection& own) override {
        for (auto& t : todo_) {
            const SmartRules rules = parse_smart_rules(t.text);
            if (t.count) {
                ZN_TRY(t.count_value, count_now(own, rules));
            }
            if (t.ids) {
                ZN_TRY(t.ids_value, ids_now(own, rules));
            }
        }
        return {};
    }

    void publish(db::Connection& shared, const CatalogueStamp& stamp) override {
        // A listening change on the shared connection since `stale` leaves the answers that
        // read listening data out of date.
        const bool listening_current = shared.total_changes() == total_changes_;
        auto& kept = shared.cache<KeptSmartSongs>().by_rules;
        for (auto& t : todo_) {
            auto it = kept.find(t.text);
            if (it == kept.end()) continue;
            auto& e = it->second;
            if (t.count && (listening_current || !t.count_listening)) {
                e.count.value = t.count_value;
                e.count.stamp = stamp_at(shared, stamp, t.count_listening);
            }
            if (t.ids && (listening_current || !t.ids_listening)) {
                e.ids.value = std::move(t.ids_value);
                e.ids.stamp = stamp_at(shared, stamp, t.ids_listening);
            }
        }
        todo_.clear();
    }

    void discard() override { todo_.clear(); }

  private:
    struct Todo {
        std::string text;
        bool count = false;
        bool ids = false;
        bool count_listening = false;
        bool ids_listening = false;
        int64_t count_value = 0;
        std::vector<int64_t> ids_value;
    };
    std::vector<Todo> todo_;
    int64_t total_changes_ = 0;
};

// The last songs texts asked for, most recent first.
struct KeptSmartTexts {
    struct Entry {
        std::string rules;
        CatalogueStamp stamp;
        SmartSongsText answer;
    };
    // Each text of a large playlist is megabytes long.
    static constexpr size_t kMostKept = 4;
    std::vector<Entry> recent;
};

Result<SmartSongsText> write_songs_text(db::Connection& conn,
                                        const std::optional<std::string>& rules) {
    ZN_TRY(const auto ids, smart_song_ids(conn, rules));
    ZN_TRY(const auto songs, songs_by_ids(conn, ids));
    return SmartSongsText{std::make_shared<const std::string>(dump_json(songs_to_json(songs))),
                          static_cast<int64_t>(songs.size())};
}

}  // namespace

Result<SmartSongsText> smart_songs_text(db::Connection& conn,
                                        const std::optional<std::string>& text) {
    const Dependence d = dependence_of(parse_smart_rules(text));
    if (d.clock || d.random) return write_songs_text(conn, text);
    // Moves with every write of this connection and every commit of another.
    ZN_TRY(const CatalogueStamp stamp, stamp_for(conn, true));
    const std::string key = text.value_or(std::string());
    auto& recent = conn.cache<KeptSmartTexts>().recent;
    auto it = std::find_if(recent.begin(), recent.end(),
                           [&](const KeptSmartTexts::Entry& e) { return e.rules == key; });
    if (it != recent.end() && it->stamp == stamp) {
        std::rotate(recent.begin(), it, it + 1);
        return recent.front().answer;
    }
    if (it != recent.end()) recent.erase(it);
    ZN_TRY(SmartSongsText answer, write_songs_text(conn, text));
    recent.insert(recent.begin(), {key, stamp, answer});
    if (recent.size() > KeptSmartTexts::kMostKept) recent.pop_back();
    return answer;
}

std::unique_ptr<KeptData> kept_smart_songs() {
    return std::make_unique<KeptSmartSongsData>();
}

Result<int64_t> smart_song_count(db::Connection& conn, const std::optional<std::string>& text) {
    const SmartRules rules = parse_smart_rules(text);
    const Dependence d = dependence_of(rules);
    if (d.clock) return count_now(conn, rules);
    ZN_TRY(const CatalogueStamp stamp, stamp_for(conn, d.listening));
    return conn.cache<KeptSmartSongs>().entry(text).count.get(
        stamp, [&] { return count_now(conn, rules); });
}

Result<std::vector<int64_t>> smart_song_ids(db::Connection& conn,
                                            const std::optional<std::string>& text) {
    const SmartRules rules = parse_smart_rules(text);
    const Dependence d = dependence_of(rules);
    if (d.clock || d.random) return ids_now(conn, rules);
    ZN_TRY(const CatalogueStamp stamp, stamp_for(conn, d.listening || d.listening_order));
    return conn.cache<KeptSmartSongs>().entry(text).ids.get(stamp,
                                                            [&] { return ids_now(conn, rules); });
}

}  // namespace zunavo
