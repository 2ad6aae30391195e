#include "library/folders.h"

#include "library/catalogue_changes.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include <sqlite3.h>

#include "library/json_record.h"
#include "library/library_folders.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace zunavo {

namespace {

constexpr char kSep = '/';

// The first text after every text that starts with `prefix`, which ends with the separator:
// a path starts with the prefix exactly when prefix <= path < upper, byte for byte.
std::string prefix_upper_bound(const std::string& prefix) {
    std::string upper = prefix;
    upper.back() = static_cast<char>(kSep + 1);
    return upper;
}

}  // namespace

std::string folder_display_name(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == kSep) p.pop_back();
    const auto slash = p.rfind(kSep);
    const std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
    if (last.empty() || last == ".." || last == "." || p == std::string(1, kSep)) return path;
    return last;
}

std::string folder_prefix(const std::string& path) {
    std::string p = path;
    while (!p.empty() && p.back() == kSep) p.pop_back();
    p += kSep;
    return p;
}

bool compare_names_ci(const std::string& a, const std::string& b) {
    return text::to_lower_full(a) < text::to_lower_full(b);
}

namespace {

Result<FolderContents> walk_folder(db::Connection& conn, const std::string& prefix) {
    // Range form of "substr(s.path, 1, <characters of prefix>) = prefix": the same songs, found
    // through the index on path instead of reading every song. The album's cover is read only
    // for the songs whose tile still needs one.
    // The walk reads its rows straight from SQLite: each path is looked at in place, without a
    // copy per song.
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(conn.raw(),
                           "SELECT s.id, s.path, s.duration, s.artwork_path, s.album_id\n"
                           "         FROM songs s\n"
                           "         WHERE likelihood(s.missing = 0, 0.999) AND s.path >= ?1 AND "
                           "s.path < ?2 ORDER BY s.path",
                           -1, &raw, nullptr) != SQLITE_OK)
        return conn.last_error();
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(raw, sqlite3_finalize);
    const std::string upper = prefix_upper_bound(prefix);
    sqlite3_bind_text(raw, 1, prefix.data(), static_cast<int>(prefix.size()), SQLITE_STATIC);
    sqlite3_bind_text(raw, 2, upper.data(), static_cast<int>(upper.size()), SQLITE_STATIC);
    // Album covers are looked up one by one for the first few tiles; a folder with many tiles
    // reads every album's cover once instead.
    constexpr int kSingleLookups = 32;
    std::optional<db::Statement> album_art;
    std::unordered_map<int64_t, std::optional<std::string>> album_art_cache;
    bool all_albums_read = false;
    int lookups = 0;
    // Songs of one album lie next to each other: the previous row's album is asked again most.
    const std::optional<std::string>* last_cover = nullptr;
    int64_t last_album = 0;
    auto cover_of = [&](std::optional<std::string> own,
                        std::optional<int64_t> album_id) -> Result<std::optional<std::string>> {
        if (own || !album_id) return own;
        if (last_cover != nullptr && last_album == *album_id) return *last_cover;
        if (auto it = album_art_cache.find(*album_id); it != album_art_cache.end()) {
            last_album = *album_id;
            last_cover = &it->second;
            return it->second;
        }
        if (all_albums_read) return std::optional<std::string>();  // no such album
        if (++lookups > kSingleLookups) {
            ZN_TRY(auto all, conn.prepare("SELECT id, artwork_path FROM albums"));
            while (true) {
                ZN_TRY(bool row, all.step());
                if (!row) break;
                ZN_TRY(int64_t id, column::integer(all, 0));
                ZN_TRY(album_art_cache[id], column::opt_text(all, 1));
            }
            all_albums_read = true;
            auto it = album_art_cache.find(*album_id);
            return it == album_art_cache.end() ? std::optional<std::string>() : it->second;
        }
        if (!album_art) {
            ZN_TRY(auto q, conn.prepare("SELECT artwork_path FROM albums WHERE id = ?1"));
            album_art.emplace(std::move(q));
        }
        ZN_TRY_STATUS(album_art->reset());
        ZN_TRY_STATUS(album_art->bind(1, *album_id));
        ZN_TRY(bool row, album_art->step());
        std::optional<std::string> art;
        if (row) {
            ZN_TRY(art, column::opt_text(*album_art, 0));
        }
        album_art_cache.emplace(*album_id, art);
        return art;
    };

    FolderContents c;
    std::unordered_map<std::string, size_t> by_name;
    const FolderEntry* current = nullptr;  // the entry of the previous row, if it had one
    size_t current_index = 0;
    while (true) {
        const int rc = sqlite3_step(raw);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return conn.last_error();
        ZN_TRY(const std::string_view song_path, column::text_view(raw, 1));
        ZN_TRY(double duration, column::real(raw, 2));
        c.total_songs += 1;
        c.total_duration += duration;
        const std::string_view rest = song_path.substr(prefix.size());
        const auto sep = rest.find(kSep);
        if (sep == std::string_view::npos) {
            c.direct_ids.push_back(sqlite3_column_int64(raw, 0));  // the row id
            continue;
        }
        // Paths in byte order keep each subfolder's songs together: the previous row's entry
        // is found without a lookup.
        const std::string_view name = rest.substr(0, sep);
        if (current == nullptr || current->name != name) {
            auto [it, added] = by_name.try_emplace(std::string(name), c.folders.size());
            if (added) {
                FolderEntry e;
                e.path = prefix + std::string(name);
                e.name = std::string(name);
                c.folders.push_back(std::move(e));
            }
            current_index = it->second;
        }
        FolderEntry& entry = c.folders[current_index];
        current = &entry;
        entry.song_count += 1;
        entry.duration += duration;
        if (!entry.artwork_path) {
            std::optional<std::string> own;
            if (sqlite3_column_type(raw, 3) != SQLITE_NULL) {
                ZN_TRY(const std::string_view art, column::text_view(raw, 3));
                own = std::string(art);
            }
            std::optional<int64_t> album_id;
            if (sqlite3_column_type(raw, 4) == SQLITE_INTEGER)
                album_id = sqlite3_column_int64(raw, 4);  // references an album's row id
            ZN_TRY(entry.artwork_path, cover_of(std::move(own), album_id));
        }
    }
    // Stable sort on lower-cased names computed once per entry.
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(c.folders.size());
    for (size_t i = 0; i < c.folders.size(); ++i)
        keys.emplace_back(text::to_lower_full(c.folders[i].name), i);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<FolderEntry> sorted;
    sorted.reserve(keys.size());
    for (const auto& k : keys) sorted.push_back(std::move(c.folders[k.second]));
    c.folders = std::move(sorted);
    return c;
}

// The contents of the largest folders walked lately, each as of one state of the catalogue. A
// folder holding most of the library takes a walk of every song, and the folder view asks
// for it again each time the user comes back up to it. Entries no longer current stay until
// walked again: they tell the refresher which folders to walk after a change.
struct LargeFolderCache {
    static constexpr int64_t kMinSongs = 2000;
    static constexpr size_t kFolders = 4;
    struct Entry {
        std::string prefix;
        std::optional<CatalogueStamp> stamp;
        std::shared_ptr<const FolderContents> contents;
    };
    std::vector<Entry> entries;  // latest last

    // Keeps `contents` of `prefix` as of `stamp` if the folder is large (and drops what was
    // kept of it before either way).
    void keep(const std::string& prefix, const CatalogueStamp& stamp,
              std::shared_ptr<const FolderContents> contents) {
        std::erase_if(entries, [&](const Entry& e) { return e.prefix == prefix; });
        if (contents->total_songs < kMinSongs) return;
        if (entries.size() == kFolders) entries.erase(entries.begin());
        entries.push_back({prefix, stamp, std::move(contents)});
    }
};

class KeptLargeFolders final : public KeptData {
  public:
    // The music folders themselves: the folder view's first page walks them.
    void seed(db::Connection& shared) override {
        auto folders = read_library_folders(shared);
        if (!folders) return;
        auto& cache = shared.cache<LargeFolderCache>();
        for (const auto& f : *folders) {
            const std::string prefix = folder_prefix(f);
            const bool known = std::any_of(cache.entries.begin(), cache.entries.end(),
                                           [&](const auto& e) { return e.prefix == prefix; });
            if (!known && cache.entries.size() < LargeFolderCache::kFolders)
                cache.entries.push_back({prefix, std::nullopt, nullptr});
        }
    }
    bool stale(db::Connection& shared, const CatalogueStamp& stamp) override {
        walked_.clear();
        for (const auto& e : shared.cache<LargeFolderCache>().entries)
            if (e.stamp != stamp) walked_.push_back({e.prefix, {}});
        return !walked_.empty();
    }
    Status compute(db::Connection& own) override {
        for (auto& folder : walked_) {
            ZN_TRY(folder.second, walk_folder(own, folder.first));
        }
        return {};
    }
    void publish(db::Connection& shared, const CatalogueStamp& stamp) override {
        auto& cache = shared.cache<LargeFolderCache>();
        for (auto& walked : walked_) {
            auto& [prefix, contents] = walked;
            // Compared through `walked`: clang before 16 cannot capture a structured binding.
            const bool current = std::any_of(
                cache.entries.begin(), cache.entries.end(),
                [&](const auto& e) { return e.prefix == walked.first && e.stamp == stamp; });
            if (!current)
                cache.keep(prefix, stamp,
                           std::make_shared<const FolderContents>(std::move(contents)));
        }
        walked_.clear();
    }
    void discard() override { walked_.clear(); }

  private:
    std::vector<std::pair<std::string, FolderContents>> walked_;
};

}  // namespace

Result<std::shared_ptr<const FolderContents>> folder_contents(db::Connection& conn,
                                                              const std::string& path) {
    const std::string prefix = folder_prefix(path);
    ZN_TRY(const CatalogueStamp stamp, catalogue_stamp(conn));
    auto& cache = conn.cache<LargeFolderCache>();
    auto hit = std::find_if(cache.entries.begin(), cache.entries.end(), [&](const auto& e) {
        return e.prefix == prefix && usable_at(e.stamp, stamp);
    });
    if (hit != cache.entries.end()) return hit->contents;
    ZN_TRY(auto walked, walk_folder(conn, prefix));
    auto c = std::make_shared<const FolderContents>(std::move(walked));
    cache.keep(prefix, stamp, c);
    return c;
}

std::unique_ptr<KeptData> kept_large_folders() {
    return std::make_unique<KeptLargeFolders>();
}

namespace {

const std::string* containing_folder(const std::vector<std::string>& folders,
                                     const std::string& path) {
    for (const auto& f : folders)
        if (is_within(path, f)) return &f;
    return nullptr;
}

}  // namespace

Result<FolderPage> folder_page(db::Connection& conn, const std::vector<std::string>& folders,
                               const std::optional<std::string>& requested) {
    FolderPage page;
    if (!requested && folders.size() != 1) {
        page.name = "Folders";
        page.crumbs.push_back({"Folders", std::nullopt});
        std::vector<FolderEntry> entries;
        for (const auto& f : folders) {
            ZN_TRY(auto c, folder_contents(conn, f));
            FolderEntry e;
            e.path = f;
            e.name = folder_display_name(f);
            e.song_count = c->total_songs;
            e.duration = c->total_duration;
            for (const auto& sub : c->folders)
                if (sub.artwork_path) {
                    e.artwork_path = sub.artwork_path;
                    break;
                }
            e.is_library_folder = true;
            page.total_songs += e.song_count;
            entries.push_back(std::move(e));
        }
        page.folders = std::make_shared<const std::vector<FolderEntry>>(std::move(entries));
        return page;
    }
    const std::string path = requested ? *requested : folders.front();
    const std::string* base = containing_folder(folders, path);
    if (base == nullptr) return AppError::msg("That folder isn't in your library");

    if (folders.size() >= 2) page.crumbs.push_back({"Folders", std::nullopt});
    page.crumbs.push_back({folder_display_name(*base), *base});
    const auto base_parts = path_components(*base);
    const auto parts = path_components(path);
    std::string running = *base;
    for (size_t i = base_parts.size(); i < parts.size(); ++i) {
        if (running.empty() || running.back() != kSep) running += kSep;
        running += parts[i];
        page.crumbs.push_back({parts[i], running});
    }

    ZN_TRY(auto c, folder_contents(conn, path));
    // A folder the library has no song under is either waiting for its first scan or gone from
    // disk; only the disk tells them apart, and only then is it asked.
    if (requested && c->total_songs == 0 && c->folders.empty() && !is_existing_folder(path))
        return AppError::msg("Folder not found");
    ZN_TRY(page.songs, songs_by_ids(conn, c->direct_ids));
    page.path = path;
    page.name = folder_display_name(path);
    page.total_songs = c->total_songs;
    page.folders = std::shared_ptr<const std::vector<FolderEntry>>(c, &c->folders);
    return page;
}

Result<std::vector<int64_t>> folder_song_ids(db::Connection& conn,
                                             const std::vector<std::string>& folders,
                                             const std::string& path) {
    if (containing_folder(folders, path) == nullptr)
        return AppError::msg("That folder isn't in your library");
    const std::string prefix = folder_prefix(path);
    // Range form of the prefix test, as in folder_contents.
    return query_ids(conn,
                     "SELECT id FROM songs WHERE likelihood(missing = 0, 0.999) AND path >= ?1 AND "
                     "path < ?2 ORDER BY path",
                     {prefix, prefix_upper_bound(prefix)});
}

Json folder_page_to_json(const FolderPage& page) {
    Json j = Json::object();
    j["path"] = page.path ? Json(*page.path) : Json(nullptr);
    j["name"] = page.name;
    Json crumbs = Json::array();
    for (const auto& c : page.crumbs) {
        Json e = Json::object();
        e["name"] = c.name;
        e["path"] = c.path ? Json(*c.path) : Json(nullptr);
        crumbs.push_back(std::move(e));
    }
    j["crumbs"] = std::move(crumbs);
    j["folders"] = json_list(*page.folders, [](const FolderEntry& f) {
        return JsonRecord(6)
            .add("path", f.path)
            .add("name", f.name)
            .add("songCount", f.song_count)
            .add("duration", finite_or_null(f.duration))
            .add("artworkPath", opt(f.artwork_path))
            .add("isLibraryFolder", f.is_library_folder)
            .take();
    });
    j["songs"] = songs_to_json(page.songs);
    j["totalSongs"] = page.total_songs;
    return j;
}

}  // namespace zunavo
