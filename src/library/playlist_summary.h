#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "core/json.h"

namespace zunavo {

// A playlist as lists show it, with the number of songs it holds now.
struct PlaylistSummary {
    int64_t id = 0;
    std::string name;
    std::string kind;
    std::optional<std::string> rules;
    std::optional<std::string> meta;
    int64_t song_count = 0;
};

// The summaries of the playlists a tail written against the alias p picks ("WHERE ...",
// "ORDER BY ..."), binding `values` to ?1, ?2, ...; fails as a whole at the first one that
// fails. The caller holds the db lock, as for every function here.
Result<std::vector<PlaylistSummary>> query_playlist_summaries(db::Connection& conn,
                                                              std::string_view tail,
                                                              const std::vector<db::Value>& values);

// Every playlist's summary in the order a tail such as "ORDER BY ..." gives. A playlist whose
// song count fails (rules the database cannot run) is left out and reported to the log, so that
// one playlist cannot hide all the others.
Result<std::vector<PlaylistSummary>> list_playlist_summaries(db::Connection& conn,
                                                             std::string_view order_by);

// Fails with "Query returned no rows" for an unknown id.
Result<PlaylistSummary> load_playlist_summary(db::Connection& conn, int64_t id);

// The same without counting: song_count stays 0, for callers that read the songs themselves.
Result<PlaylistSummary> load_playlist_fields(db::Connection& conn, int64_t id);

Json playlist_summary_to_json(const PlaylistSummary& p);

}  // namespace zunavo
