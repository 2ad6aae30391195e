#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "core/json.h"
#include "library/catalogue_changes.h"
#include "library/song_query.h"

namespace zunavo {

// An album with its present songs counted.
struct AlbumSummary {
    int64_t id = 0;
    std::string name;
    std::string artist;
    std::optional<int64_t> artist_id;
    std::optional<int64_t> year;
    std::optional<std::string> artwork_path;
    int64_t song_count = 0;
    double duration = 0;
};

struct AlbumPage {
    AlbumSummary album;
    std::vector<Song> songs;
};

// Runs the album summary SELECT (aliases al and s), one blank, then `tail`.
Result<std::vector<AlbumSummary>> query_albums(db::Connection& conn, std::string_view tail,
                                               const std::vector<db::Value>& values);

// The ORDER BY text for a sort key of the album list; unknown keys sort by name.
std::string_view album_order(std::string_view sort);

Result<std::vector<AlbumSummary>> list_albums(db::Connection& conn, std::string_view sort);
// The same list, kept with the connection for each order until the catalogue changes; the
// list is shared, so the answer can be written from it once the lock is released.
Result<std::shared_ptr<const std::vector<AlbumSummary>>> album_list(db::Connection& conn,
                                                                    std::string_view sort);
// The album lists as kept data, for the catalogue refresher.
std::unique_ptr<KeptData> kept_album_lists();
// "Album not found" when the album has no present song.
Result<AlbumPage> load_album_page(db::Connection& conn, int64_t id);

Json album_summary_to_json(const AlbumSummary& a);
Json album_summaries_to_json(const std::vector<AlbumSummary>& list);
Json album_page_to_json(const AlbumPage& page);

}  // namespace zunavo
