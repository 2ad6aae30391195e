#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/db.h"
#include "library/catalogue_changes.h"
#include "library/smart_rules.h"

namespace zunavo {

// What a rule set's answers depend on besides the catalogue.
struct SmartDependence {
    bool clock = false;            // a day cut-off: computed on every call
    bool listening = false;        // the songs chosen read ratings, favourites or plays
    bool listening_order = false;  // their order does
    bool random = false;           // their order is new on every call
};
SmartDependence dependence_of(const SmartRules& rules);

// A rule set compiled for the songs table as `s`, joined only to the tables it reads (albums
// as `al`, genres as `g`). `values` holds one value per "?" of `where` and then of the tail.
struct SmartQuery {
    std::string from;
    std::string where;
    std::string order_by;
    std::vector<db::Value> values;

    std::string from_where() const;
};
SmartQuery smart_query(const SmartRules& rules);

// Whether the rule set caps its songs (a limit of 1 or more).
bool has_limit(const SmartRules& rules);

// "ORDER BY ..., s.id" with the rule set's limit, whose value is appended to `q.values`:
// songs equal in every term of the order come by id.
std::string order_and_limit(SmartQuery& q, const SmartRules& rules);

// The number of the rule set's songs, up to its limit, counted now.
Result<int64_t> count_now(db::Connection& conn, const SmartRules& rules);

// Rows this connection changed in playlist edits, which no song's record reads.
struct PlaylistEditRows {
    int64_t rows = 0;
};

// Runs a playlist edit on the shared connection: its rows change neither what the catalogue's
// summaries read nor any song's record, so the kept summaries and smart playlist answers stay
// current.
template <typename Edit>
auto without_song_change(db::Connection& conn, Edit&& edit) {
    const int64_t before = conn.total_changes();
    auto result = without_catalogue_change(conn, std::forward<Edit>(edit));
    conn.cache<PlaylistEditRows>().rows += conn.total_changes() - before;
    return result;
}

// The rows this connection changed that a song's record may read: all but playlist edits.
int64_t song_changes(db::Connection& conn);

// The stamp under which an answer stays current: the catalogue's, or one that also moves with
// every write of this connection that may change a song's record when the answer reads
// listening data (ratings, favourites, plays) or is the songs' records.
CatalogueStamp stamp_at(db::Connection& conn, CatalogueStamp catalogue, bool listening);
Result<CatalogueStamp> stamp_for(db::Connection& conn, bool listening);

}  // namespace zunavo
