#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "core/json.h"
#include "library/catalogue_changes.h"
#include "library/song_query.h"

namespace zunavo {

// Counts for the settings page.
struct LibraryStats {
    int64_t songs = 0;
    int64_t albums = 0;
    int64_t artists = 0;
    int64_t playlists = 0;
    int64_t missing = 0;
    double duration = 0;
};

// The ORDER BY terms (without ORDER BY) of the song list for a sort key; unknown keys
// sort by title. Shared by the song pages and the id list so both come in one order.
std::string song_order_clause(std::string_view sort, bool desc);

// One page of present songs in the chosen order (negative limit: no limit).
Result<std::vector<Song>> list_songs(db::Connection& conn, std::string_view sort, bool desc,
                                     int64_t offset, int64_t limit);
Result<std::vector<int64_t>> list_song_ids(db::Connection& conn, std::string_view sort, bool desc);
Result<int64_t> count_songs(db::Connection& conn);
Result<LibraryStats> library_stats(db::Connection& conn);
// The library figures of library_stats as kept data, for the catalogue refresher.
std::unique_ptr<KeptData> kept_library_figures();
// Genres of present songs, the most used first; kept with the connection until the catalogue
// changes.
Result<std::vector<std::string>> genre_names(db::Connection& conn);
// The genre names as kept data, for the catalogue refresher (computed once asked for).
std::unique_ptr<KeptData> kept_genre_names();

Json library_stats_to_json(const LibraryStats& s);

}  // namespace zunavo
