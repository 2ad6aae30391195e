#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "library/playlist_summary.h"

namespace zunavo {

// Every playlist in list order: normal ones, then mixtapes, then the rest (smart), each by name
// without ASCII case; a smart playlist whose rules fail to run is left out (and logged). The
// caller holds the db lock, as for every function here.
Result<std::vector<PlaylistSummary>> list_playlists(db::Connection& conn);

// Whether `kind` is one of the three kinds a playlist can have: "normal", "mixtape" or "smart"
// (exact, case-sensitive).
bool is_playlist_kind(std::string_view kind);

// Refuses rules text that does not read strictly as a rule set: "Invalid rules: ...".
Status check_rules_text(const std::optional<std::string>& rules);

// Inserts a playlist with the trimmed name and the rules text exactly as given, and answers its
// summary. The kind is one of the three (the command refuses any other before this runs); the
// rules are checked first, and nothing is written when
// they do not read. One transaction with the summary: when the summary fails (rules that do not
// run), nothing is kept.
Result<PlaylistSummary> create_playlist(db::Connection& conn, const std::string& name,
                                        const std::string& kind,
                                        const std::optional<std::string>& rules);

// Renames the playlist and replaces its rules when `rules` is given (absent rules are kept),
// then answers its summary, in one transaction; an unknown id fails with "Query returned no
// rows", and a summary that fails leaves the row unchanged.
Result<PlaylistSummary> rename_playlist(db::Connection& conn, int64_t id, const std::string& name,
                                        const std::optional<std::string>& rules);

// Deletes the playlist; its entries go with it through the foreign key. An unknown id is no
// failure.
Status delete_playlist(db::Connection& conn, int64_t id);

Json playlist_summaries_to_json(const std::vector<PlaylistSummary>& list);

}  // namespace zunavo
