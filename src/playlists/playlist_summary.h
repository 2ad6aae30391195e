#pragma once

#include <optional>
#include <string>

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

// The caller holds the db lock. Fails with "Query returned no rows" for an unknown id.
Result<PlaylistSummary> load_playlist_summary(db::Connection& conn, int64_t id);
Json playlist_summary_to_json(const PlaylistSummary& p);

}  // namespace zunavo
