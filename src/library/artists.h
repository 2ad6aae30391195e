#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "core/json.h"
#include "library/albums.h"
#include "library/catalogue_changes.h"
#include "library/song_query.h"

namespace zunavo {

// An artist (or composer) with its present songs and their albums counted.
struct ArtistSummary {
    int64_t id = 0;
    std::string name;
    int64_t song_count = 0;
    int64_t album_count = 0;
    std::optional<std::string> artwork_path;
};

// The page of one artist or composer.
struct ArtistPage {
    ArtistSummary artist;
    std::vector<AlbumSummary> albums;
    std::vector<Song> songs;
};

// The composer summary query; `fallback` off counts only credits taken from composer tags.
Result<std::vector<ArtistSummary>> query_composers(db::Connection& conn, bool fallback,
                                                   std::string_view tail,
                                                   const std::vector<db::Value>& values);

// Summaries of the given artists, in the order given; artists without a present linked song
// (or without a row) are left out: songs credited to the artist or on its albums, each once.
Result<std::vector<ArtistSummary>> summarize_artists(db::Connection& conn,
                                                     const std::vector<int64_t>& ids);

// Summaries of every artist with a present linked song, by name without regard to ASCII case,
// from one pass over the songs, albums and credits.
Result<std::vector<ArtistSummary>> all_artist_summaries(db::Connection& conn);
// The same list as the connection keeps it, good while the caller holds the db lock.
Result<const std::vector<ArtistSummary>*> kept_artist_summaries(db::Connection& conn);
// The kept list when it is current, else null; nothing is computed.
Result<const std::vector<ArtistSummary>*> current_artist_summaries(db::Connection& conn);
// The artist list as kept data, for the catalogue refresher.
std::unique_ptr<KeptData> kept_artist_list();

Result<std::vector<ArtistSummary>> list_artists(db::Connection& conn);
// "Artist not found" when the artist has no present linked song.
Result<ArtistPage> load_artist_page(db::Connection& conn, int64_t id);

// Every composer with a counted credit on a present song, by name without regard to ASCII
// case; `fallback` off counts only credits taken from composer tags. Both lists come from one
// pass over the albums, the present songs and the credits, kept with the connection.
Result<std::vector<ArtistSummary>> list_composers(db::Connection& conn, bool fallback);
// The composer lists as kept data, for the catalogue refresher.
std::unique_ptr<KeptData> kept_composer_lists();
// "Music director not found" when the composer has no counted credit on a present song.
Result<ArtistPage> load_composer_page(db::Connection& conn, bool fallback, int64_t id);

Result<ArtistSummary> artist_summary_from_row(const db::Statement& row);
Json artist_summary_to_json(const ArtistSummary& a);
Json artist_summaries_to_json(const std::vector<ArtistSummary>& list);
Json artist_page_to_json(const ArtistPage& page);

}  // namespace zunavo
