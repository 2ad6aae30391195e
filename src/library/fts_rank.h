#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"
#include "library/catalogue_changes.h"

namespace zunavo {

// Ranking of song full-text matches without FTS5's per-match look-ups.
//
// The full-text table's rank (FTS5's bm25) needs every matching row's token count, which FTS5
// reads with one index look-up per row: for a one-letter prefix that matches most of a large
// library, those look-ups are most of the search's time. Here the counts come from a cache
// per connection, filled in one pass and refreshed whenever the database may have changed,
// and the rank is computed with bm25's own formula and order of operations, so the values are
// the very doubles the rank column gives.

struct RankedMatch {
    int64_t rowid = 0;
    double rank = 0;
};

// Registers, on this connection, the full-text auxiliary function the ranking below reads the
// matches through, with the connection's token-count cache.
Status install_fts_ranking(db::Connection& conn);

// The connection's token counts as kept data, for the catalogue refresher.
std::unique_ptr<KeptData> kept_token_counts();

// Every row of songs_fts matching the full-text query, in row id order, with its rank.
// nullopt when this way of ranking cannot answer (not installed on this connection, the
// statement failed, or the cache does not agree with the table's own totals): the caller
// then runs the rank column's statement itself.
std::optional<std::vector<RankedMatch>> rank_fts_matches(db::Connection& conn,
                                                         const std::string& fts_query);

// The ids of the best `limit` present songs for the full-text query: by rank, then by play
// count, most played first (then by id). nullopt as above.
std::optional<std::vector<int64_t>> best_present_fts_matches(db::Connection& conn,
                                                             const std::string& fts_query,
                                                             size_t limit);

}  // namespace zunavo
