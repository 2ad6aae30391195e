#include "library/smart_songs.h"

#include <unordered_map>

#include <fmt/format.h>

#include "core/db_rows.h"
#include "library/catalogue_changes.h"
#include "library/smart_query.h"
#include "library/smart_rules.h"

namespace zunavo {

namespace {

Result<std::vector<int64_t>> ids_now(db::Connection& conn, const SmartRules& rules) {
    SmartQuery q = smart_query(rules);
    const std::string tail = order_and_limit(q, rules);
    return query_ids(conn, fmt::format("SELECT s.id {} {}", q.from_where(), tail), q.values);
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
            const SmartDependence d = dependence_of(parse_smart_rules(text));
            Todo t;
            t.text = text;
            t.count_listening = d.listening;
            t.ids_listening = d.listening || d.listening_order;
            t.count = e.count.asked && e.count.stamp != stamp_at(shared, stamp, t.count_listening);
            t.ids = e.ids.asked && e.ids.stamp != stamp_at(shared, stamp, t.ids_listening);
            if (t.count || t.ids) todo_.push_back(std::move(t));
        }
        if (todo_.empty()) return false;
        song_changes_ = song_changes(shared);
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
        const bool listening_current = song_changes(shared) == song_changes_;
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
    int64_t song_changes_ = 0;
};

}  // namespace

std::unique_ptr<KeptData> kept_smart_songs() {
    return std::make_unique<KeptSmartSongsData>();
}

Result<int64_t> smart_song_count(db::Connection& conn, const std::optional<std::string>& text) {
    const SmartRules rules = parse_smart_rules(text);
    const SmartDependence d = dependence_of(rules);
    if (d.clock) return count_now(conn, rules);
    ZN_TRY(const CatalogueStamp stamp, stamp_for(conn, d.listening));
    return conn.cache<KeptSmartSongs>().entry(text).count.get(
        stamp, [&] { return count_now(conn, rules); });
}

Result<std::vector<int64_t>> smart_song_ids(db::Connection& conn,
                                            const std::optional<std::string>& text) {
    const SmartRules rules = parse_smart_rules(text);
    const SmartDependence d = dependence_of(rules);
    if (d.clock || d.random) return ids_now(conn, rules);
    ZN_TRY(const CatalogueStamp stamp, stamp_for(conn, d.listening || d.listening_order));
    return conn.cache<KeptSmartSongs>().entry(text).ids.get(stamp,
                                                            [&] { return ids_now(conn, rules); });
}

}  // namespace zunavo
