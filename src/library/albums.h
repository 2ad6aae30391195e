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

// The album list in one order as kept with the connection until the catalogue changes, and its
// answer text once that has been written. Both are shared, so the answer can be written from
// the list once the lock is released.
struct KeptAlbumList {
    std::shared_ptr<const std::vector<AlbumSummary>> list;
    JsonText text;
};
Result<KeptAlbumList> album_list(db::Connection& conn, std::string_view sort);
// Keeps `text`, written from `list`, as the answer of the order while `list` is still its
// current list; from then on the catalogue refresher writes the text with each new list.
void keep_album_list_text(db::Connection& conn, std::string_view sort,
                          const std::shared_ptr<const std::vector<AlbumSummary>>& list,
                          JsonText text);
// The answer text of an album list.
JsonText album_list_text(const std::vector<AlbumSummary>& list);

// The answer of the order asked for last, with the stamp it is current for.
struct AlbumAnswer {
    std::string sort;
    JsonText text;
    CatalogueStamp stamp;
};
// The answer text of the order asked for last, when it has been written and the catalogue has
// not changed since: what the next start can show first.
std::optional<AlbumAnswer> current_album_answer(db::Connection& conn);
// Takes `text` as the answer of `sort` for the catalogue at `stamp` (an answer kept from an
// earlier run); the list itself is read again once the catalogue changes.
void adopt_album_answer(db::Connection& conn, std::string_view sort, const CatalogueStamp& stamp,
                        JsonText text);
// The answer text of `sort`, listed and written now unless it is current.
Result<JsonText> album_answer(db::Connection& conn, std::string_view sort);
// The album lists as kept data, for the catalogue refresher.
std::unique_ptr<KeptData> kept_album_lists();
// "Album not found" when the album has no present song.
Result<AlbumPage> load_album_page(db::Connection& conn, int64_t id);

Json album_summary_to_json(const AlbumSummary& a);
Json album_summaries_to_json(const std::vector<AlbumSummary>& list);
Json album_page_to_json(const AlbumPage& page);

}  // namespace zunavo
