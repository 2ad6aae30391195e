#include "library/albums.h"

#include <array>
#include <memory>

#include "library/catalogue_changes.h"
#include "library/json_record.h"

namespace zunavo {

namespace {

// The missing flag's condition is marked as true for nearly every song: the sampled ANALYZE
// estimate of the flag's index could otherwise lead the planner to read every present song
// before the albums it needs.
constexpr std::string_view kAlbumSelect =
    "SELECT al.id, al.name, COALESCE(al.display_artist, 'Unknown Artist'),\n"
    "    al.artist_id, al.year, al.artwork_path, COUNT(s.id), COALESCE(SUM(s.duration), 0)\n"
    "    FROM albums al JOIN songs s ON s.album_id = al.id AND likelihood(s.missing = 0, 0.999)";

Result<AlbumSummary> album_summary_from_row(const db::Statement& row) {
    AlbumSummary a;
    ZN_TRY(a.id, column::integer(row, 0));
    ZN_TRY(a.name, column::text(row, 1));
    ZN_TRY(a.artist, column::text(row, 2));
    ZN_TRY(a.artist_id, column::opt_integer(row, 3));
    ZN_TRY(a.year, column::opt_integer(row, 4));
    ZN_TRY(a.artwork_path, column::opt_text(row, 5));
    ZN_TRY(a.song_count, column::integer(row, 6));
    ZN_TRY(a.duration, column::real(row, 7));
    return a;
}

}  // namespace

Result<std::vector<AlbumSummary>> query_albums(db::Connection& conn, std::string_view tail,
                                               const std::vector<db::Value>& values) {
    std::string sql(kAlbumSelect);
    sql.append(" ").append(tail);
    ZN_TRY(auto st, conn.prepare(sql));
    ZN_TRY_STATUS(bind_exactly(st, values));
    return read_rows<AlbumSummary>(st, album_summary_from_row);
}

std::string_view album_order(std::string_view sort) {
    if (sort == "year") return "al.year DESC, al.name COLLATE NOCASE";
    if (sort == "artist")
        return "al.display_artist COLLATE NOCASE, al.year, al.name COLLATE NOCASE";
    if (sort == "recent") return "MAX(s.date_added) DESC";
    return "al.name COLLATE NOCASE";
}

Result<std::vector<AlbumSummary>> list_albums(db::Connection& conn, std::string_view sort) {
    std::string tail = "GROUP BY al.id ORDER BY ";
    tail.append(album_order(sort));
    return query_albums(conn, tail, {});
}

namespace {

// The four orders of the album list.
constexpr std::array<std::string_view, 4> kListSorts = {"name", "artist", "year", "recent"};

size_t list_sort_index(std::string_view sort) {
    for (size_t i = 0; i < kListSorts.size(); ++i)
        if (kListSorts[i] == sort) return i;
    return 0;  // any other key sorts by name
}

// The album list in each order asked for, each as of one state of the catalogue. An entry no
// longer current stays until listed again: it tells the refresher which orders to list after
// a change. The lists are shared with the answers being written from them. Once an order's
// answer text has been asked for, the refresher writes it with each new list, off the lock,
// so that the first answer after a change does not write two megabytes for itself.
struct AlbumListCache {
    struct Entry {
        bool wanted = false;
        bool text_wanted = false;
        std::optional<CatalogueStamp> stamp;
        std::shared_ptr<const std::vector<AlbumSummary>> list;
        JsonText text;
    };
    std::array<Entry, kListSorts.size()> entries;
    size_t last_asked = 0;
};

Result<std::shared_ptr<const std::vector<AlbumSummary>>> list_in_order(db::Connection& conn,
                                                                       size_t index) {
    ZN_TRY(auto list, list_albums(conn, kListSorts[index]));
    return std::make_shared<const std::vector<AlbumSummary>>(std::move(list));
}

class KeptAlbumLists final : public KeptData {
  public:
    // The name order: the albums view's first order.
    void seed(db::Connection& shared) override {
        shared.cache<AlbumListCache>().entries[0].wanted = true;
    }
    bool stale(db::Connection& shared, const CatalogueStamp& stamp) override {
        listed_ = {};
        const auto& entries = shared.cache<AlbumListCache>().entries;
        bool any = false;
        for (size_t i = 0; i < entries.size(); ++i) {
            todo_[i] = entries[i].wanted && entries[i].stamp != stamp;
            with_text_[i] = entries[i].text_wanted;
            any = any || todo_[i];
        }
        return any;
    }
    Status compute(db::Connection& own) override {
        for (size_t i = 0; i < todo_.size(); ++i)
            if (todo_[i]) {
                ZN_TRY(listed_[i].list, list_in_order(own, i));
                if (with_text_[i]) listed_[i].text = album_list_text(*listed_[i].list);
            }
        return {};
    }
    void publish(db::Connection& shared, const CatalogueStamp& stamp) override {
        auto& entries = shared.cache<AlbumListCache>().entries;
        for (size_t i = 0; i < entries.size(); ++i)
            if (listed_[i].list && entries[i].stamp != stamp) {
                entries[i].list = std::move(listed_[i].list);
                entries[i].text = std::move(listed_[i].text);
                entries[i].stamp = stamp;
            }
        listed_ = {};
    }
    void discard() override { listed_ = {}; }

  private:
    std::array<bool, kListSorts.size()> todo_{};
    std::array<bool, kListSorts.size()> with_text_{};
    // Each order's new list, with its answer text when that is wanted.
    std::array<KeptAlbumList, kListSorts.size()> listed_;
};

}  // namespace

Result<KeptAlbumList> album_list(db::Connection& conn, std::string_view sort) {
    const size_t index = list_sort_index(sort);
    ZN_TRY(const CatalogueStamp stamp, catalogue_stamp(conn));
    auto& cache = conn.cache<AlbumListCache>();
    cache.last_asked = index;
    auto& entry = cache.entries[index];
    entry.wanted = true;
    if (!usable_at(entry.stamp, stamp)) {
        entry.stamp.reset();
        entry.text.reset();
        ZN_TRY(entry.list, list_in_order(conn, index));
        entry.stamp = stamp;
    }
    return KeptAlbumList{entry.list, entry.text};
}

void keep_album_list_text(db::Connection& conn, std::string_view sort,
                          const std::shared_ptr<const std::vector<AlbumSummary>>& list,
                          JsonText text) {
    auto& entry = conn.cache<AlbumListCache>().entries[list_sort_index(sort)];
    entry.text_wanted = true;
    if (entry.list == list) entry.text = std::move(text);
}

JsonText album_list_text(const std::vector<AlbumSummary>& list) {
    return std::make_shared<const std::string>(dump_json(album_summaries_to_json(list)));
}

std::optional<AlbumAnswer> current_album_answer(db::Connection& conn) {
    auto now = catalogue_stamp(conn);
    if (!now) return std::nullopt;
    const auto& cache = conn.cache<AlbumListCache>();
    const auto& entry = cache.entries[cache.last_asked];
    if (!entry.text || entry.stamp != *now) return std::nullopt;
    return AlbumAnswer{std::string(kListSorts[cache.last_asked]), entry.text, *now};
}

void adopt_album_answer(db::Connection& conn, std::string_view sort, const CatalogueStamp& stamp,
                        JsonText text) {
    auto& cache = conn.cache<AlbumListCache>();
    cache.last_asked = list_sort_index(sort);
    auto& entry = cache.entries[cache.last_asked];
    entry.wanted = true;
    entry.text_wanted = true;
    entry.stamp = stamp;
    entry.list.reset();
    entry.text = std::move(text);
}

Result<JsonText> album_answer(db::Connection& conn, std::string_view sort) {
    ZN_TRY(auto kept, album_list(conn, sort));
    if (kept.text) return kept.text;
    JsonText text = album_list_text(*kept.list);
    keep_album_list_text(conn, sort, kept.list, text);
    return text;
}

std::unique_ptr<KeptData> kept_album_lists() {
    return std::make_unique<KeptAlbumLists>();
}

Result<AlbumPage> load_album_page(db::Connection& conn, int64_t id) {
    // The summary and the songs as of one moment, though a scan commits between the two.
    return db::read_at_one_moment(conn, [&]() -> Result<AlbumPage> {
        ZN_TRY(auto found, query_albums(conn, "WHERE al.id = ?1 GROUP BY al.id", {id}));
        if (found.empty()) return AppError::msg("Album not found");
        ZN_TRY(auto songs,
               query_songs(conn,
                           "WHERE s.album_id = ?1 AND s.missing = 0\n"
                           "         ORDER BY COALESCE(s.disc_number, 1), COALESCE(s.track_number, "
                           "9999), s.title COLLATE NOCASE",
                           {id}));
        return AlbumPage{std::move(found.front()), std::move(songs)};
    });
}

Json album_summary_to_json(const AlbumSummary& a) {
    return JsonRecord(8)
        .add("id", a.id)
        .add("name", a.name)
        .add("artist", a.artist)
        .add("artistId", opt(a.artist_id))
        .add("year", opt(a.year))
        .add("artworkPath", opt(a.artwork_path))
        .add("songCount", a.song_count)
        .add("duration", finite_or_null(a.duration))
        .take();
}

Json album_summaries_to_json(const std::vector<AlbumSummary>& list) {
    return json_list(list, album_summary_to_json);
}

Json album_page_to_json(const AlbumPage& page) {
    Json j = Json::object();
    j["album"] = album_summary_to_json(page.album);
    j["songs"] = songs_to_json(page.songs);
    return j;
}

}  // namespace zunavo
