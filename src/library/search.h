#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "core/json.h"
#include "library/albums.h"
#include "library/artists.h"
#include "library/playlist_summary.h"
#include "library/song_query.h"

namespace zunavo {

struct SearchResults {
    std::vector<AlbumSummary> albums;
    std::vector<Song> songs;
    std::vector<ArtistSummary> artists;
    std::vector<PlaylistSummary> playlists;
};

// One full-text term: quotes doubled, the word quoted, matched as a prefix.
std::string fts_term(std::string_view word);
// The full-text query for the typed text: one term per white-space separated word.
std::string fts_query(std::string_view trimmed);

// The summaries of these playlists in order; a playlist that fails to load is left out.
std::vector<PlaylistSummary> summarize_playlist_hits(db::Connection& conn,
                                                     const std::vector<int64_t>& ids);

// The whole search; the caller holds the db lock.
Result<SearchResults> search_library(db::Connection& conn, std::string_view query);

Json search_results_to_json(const SearchResults& r);

}  // namespace zunavo
