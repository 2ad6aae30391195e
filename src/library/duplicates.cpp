#include "library/duplicates.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "library/catalogue_changes.h"
#include "library/id_map.h"
#include "library/raw_statement.h"
#include "text/unicode.h"

namespace zunavo {

int64_t rounded_seconds(double d) {
    if (std::isnan(d)) return 0;
    const double r = std::round(d);
    if (r >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (r <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(r);
}

namespace {

using GroupKey = std::tuple<std::string, std::string, int64_t>;

GroupKey group_key(const Song& s) {
    return {text::to_lower_full(text::trim_white_space(s.title)),
            text::to_lower_full(text::trim_white_space(s.artist)), rounded_seconds(s.duration)};
}

// A candidate with what orders it: its selection keys, its exact length and its path.
struct Candidate {
    int64_t id = 0;
    size_t hash = 0;  // of its selection key
    std::string title, artist;
    int64_t seconds = 0;
    double duration = 0;
    std::string path;
};

// The candidates' order: lower-cased title, then artist, then exact length, then path.
bool candidate_before(const Candidate& a, const Candidate& b) {
    return std::tie(a.title, a.artist, a.duration, a.path) <
           std::tie(b.title, b.artist, b.duration, b.path);
}

// The candidates: the present songs whose selection key (title and artist trimmed of spaces
// and lower-cased in ASCII, length rounded to the second) another present song shares, in
// the candidates' order. Their ids are the answer's: every other field is read when the answer
// is made, as a play or a rating changes it. Kept beside them, so that a few changed songs
// can be brought in: the hash of every present song's selection key, by song and by hash.
struct DuplicateCandidates {
    std::vector<Candidate> entries;
    IdMap<size_t> hash_of{0};
    std::vector<std::pair<size_t, int64_t>> by_hash;  // sorted
};

size_t key_hash(std::string_view title, std::string_view artist, int64_t seconds) {
    const size_t a = std::hash<std::string_view>()(title);
    const size_t b = std::hash<std::string_view>()(artist);
    return a ^ (b * 0x9e3779b97f4a7c15ULL) ^ (static_cast<size_t>(seconds) << 1);
}

// A present song as the candidates' selection sees it; its keys lie in one buffer.
struct KeyedSong {
    int64_t id = 0;
    int64_t seconds = 0;
    double duration = 0;
    size_t hash = 0;
    uint32_t title_at = 0, artist_at = 0, end = 0;  // offsets into the buffer
};

// SQLite's lower(trim(x)) of a text: spaces (only) cut from both ends, ASCII letters lowered.
void append_selection_key(std::string& out, std::string_view text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return;
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);
    for (const char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
}

// The present songs with their selection keys, folded here as SQLite's lower(trim(...)) folds
// them (the rounding of the length is SQLite's own) without a new text per song and column.
// Only a song whose rounded length is a number can share its key: SQL's comparisons never
// match a null.
Status read_keyed_songs(db::Connection& conn, std::vector<KeyedSong>& songs, std::string& keys) {
    ZN_TRY(auto max_id, conn.query_value("SELECT MAX(id) FROM songs"));
    if (const auto* n = std::get_if<int64_t>(&max_id); n && *n > 0 && *n < 10'000'000) {
        songs.reserve(static_cast<size_t>(*n));
        keys.reserve(static_cast<size_t>(*n) * 48);
    }
    RawStatement st = prepare_raw(conn,
                                  "SELECT id, title, artist, CAST(round(duration) AS INTEGER), "
                                  "duration FROM songs WHERE likelihood(missing = 0, 0.999)");
    if (!st) return AppError::sql(sqlite3_errmsg(conn.raw()));
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        if (sqlite3_column_type(st.get(), 3) == SQLITE_NULL) continue;
        if (keys.size() > std::numeric_limits<uint32_t>::max() / 2)
            return AppError::sql("the song titles are too long to compare");
        KeyedSong s;
        s.id = sqlite3_column_int64(st.get(), 0);  // a row id
        s.seconds = sqlite3_column_int64(st.get(), 3);
        s.duration = sqlite3_column_double(st.get(), 4);
        s.title_at = static_cast<uint32_t>(keys.size());
        append_selection_key(keys, column_text_view(st.get(), 1));
        s.artist_at = static_cast<uint32_t>(keys.size());
        append_selection_key(keys, column_text_view(st.get(), 2));
        s.end = static_cast<uint32_t>(keys.size());
        songs.push_back(s);
    }
    if (rc != SQLITE_DONE) return AppError::sql(sqlite3_errmsg(conn.raw()));
    return {};
}

// One walk of the present songs; the keys shared by two songs or more are found in memory,
// by hash first (songs with a hash of their own share nothing), and ordered there. The keys
// are compared as bytes, as SQL compares them; the fields are read strictly with the
// answer's songs.
Result<DuplicateCandidates> compute_candidates(db::Connection& conn) {
    std::vector<KeyedSong> songs;
    std::string buffer;
    // The paths of the shared keys come from the same moment as the walk.
    return read_at_one_moment(conn, [&]() -> Result<DuplicateCandidates> {
        ZN_TRY_STATUS(read_keyed_songs(conn, songs, buffer));
        const std::string_view keys(buffer);
        using Key = std::tuple<std::string_view, std::string_view, int64_t>;
        const auto key = [&](const KeyedSong& s) -> Key {
            return {keys.substr(s.title_at, s.artist_at - s.title_at),
                    keys.substr(s.artist_at, s.end - s.artist_at), s.seconds};
        };
        int64_t max_id = 0;
        for (auto& s : songs) {
            const auto [title, artist, seconds] = key(s);
            s.hash = key_hash(title, artist, seconds);
            max_id = std::max(max_id, s.id);
        }
        std::vector<const KeyedSong*> by_hash;
        by_hash.reserve(songs.size());
        for (const auto& s : songs) by_hash.push_back(&s);
        std::sort(by_hash.begin(), by_hash.end(),
                  [](const KeyedSong* a, const KeyedSong* b) { return a->hash < b->hash; });
        const auto by_key = [&](const KeyedSong* a, const KeyedSong* b) {
            return key(*a) < key(*b);
        };
        std::vector<const KeyedSong*> shared;
        for (auto run = by_hash.begin(); run != by_hash.end();) {
            auto run_end = std::find_if(
                run, by_hash.end(), [&](const KeyedSong* s) { return s->hash != (*run)->hash; });
            if (run_end - run > 1) {
                std::sort(run, run_end, by_key);
                for (auto i = run; i != run_end;) {
                    auto j = std::find_if(i, run_end,
                                          [&](const KeyedSong* s) { return key(*s) != key(**i); });
                    if (j - i > 1) shared.insert(shared.end(), i, j);
                    i = j;
                }
            }
            run = run_end;
        }
        // Ties of key and exact length go by path (unique), read for these songs only.
        DuplicateCandidates out;
        out.entries.reserve(shared.size());
        {
            ZN_TRY(auto path_st, conn.prepare("SELECT path FROM songs WHERE id = ?1"));
            for (const KeyedSong* s : shared) {
                ZN_TRY_STATUS(path_st.reset());
                ZN_TRY_STATUS(path_st.bind(1, s->id));
                ZN_TRY(bool row, path_st.step());
                const auto [title, artist, seconds] = key(*s);
                out.entries.push_back({s->id, s->hash, std::string(title), std::string(artist),
                                       seconds, s->duration,
                                       row ? path_st.get_text(0) : std::string()});
            }
        }
        std::sort(out.entries.begin(), out.entries.end(), candidate_before);
        out.hash_of = IdMap<size_t>(max_id);
        out.by_hash.reserve(by_hash.size());
        for (const KeyedSong* s : by_hash) {
            out.hash_of.set(s->id) = s->hash;
            out.by_hash.emplace_back(s->hash, s->id);
        }
        std::sort(out.by_hash.begin(), out.by_hash.end());
        return out;
    });
}

// The changed songs brought in: their hashes replaced, and the candidates of every hash they
// had or have now found again among the songs of that hash, read one by one.
Result<bool> patch_candidates(db::Connection& conn, DuplicateCandidates& d,
                              const CatalogueEdits& e) {
    const auto changed = [&](int64_t id) {
        return std::binary_search(e.songs.begin(), e.songs.end(), id);
    };
    std::vector<size_t> touched;  // hashes whose candidates may differ
    for (int64_t id : e.songs)
        if (const size_t* h = d.hash_of.find(id)) {
            touched.push_back(*h);
            d.hash_of.erase(id);
        }
    std::erase_if(d.by_hash, [&](const auto& entry) { return changed(entry.second); });
    // A present song's selection key, or nothing when its rounded length is not a number.
    const auto read_key = [](sqlite3_stmt* st, Candidate& c) {
        if (sqlite3_column_type(st, 2) == SQLITE_NULL) return false;
        c.title.clear();
        c.artist.clear();
        append_selection_key(c.title, column_text_view(st, 0));
        append_selection_key(c.artist, column_text_view(st, 1));
        c.seconds = sqlite3_column_int64(st, 2);
        c.duration = sqlite3_column_double(st, 3);
        c.hash = key_hash(c.title, c.artist, c.seconds);
        return true;
    };
    constexpr const char* kKeyColumns =
        "SELECT title, artist, CAST(round(duration) AS INTEGER), duration, path, id FROM songs ";
    {
        const std::string sql = std::string(kKeyColumns) +
                                "WHERE id IN (SELECT value FROM json_each(?1)) AND "
                                "likelihood(missing = 0, 0.999)";
        RawStatement st = prepare_raw(conn, sql.c_str());
        if (!st) return AppError::sql(sqlite3_errmsg(conn.raw()));
        const std::string ids = ids_json_text(e.songs);
        sqlite3_bind_text(st.get(), 1, ids.data(), static_cast<int>(ids.size()), SQLITE_STATIC);
        std::vector<std::pair<size_t, int64_t>> added;
        int rc = SQLITE_ROW;
        Candidate c;
        while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
            if (!read_key(st.get(), c)) continue;
            const int64_t id = sqlite3_column_int64(st.get(), 5);  // a row id
            d.hash_of.set(id) = c.hash;
            added.emplace_back(c.hash, id);
            touched.push_back(c.hash);
        }
        if (rc != SQLITE_DONE) return AppError::sql(sqlite3_errmsg(conn.raw()));
        std::sort(added.begin(), added.end());
        const auto middle = d.by_hash.insert(d.by_hash.end(), added.begin(), added.end());
        std::inplace_merge(d.by_hash.begin(), middle, d.by_hash.end());
    }
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());

    std::vector<Candidate> fresh;
    {
        const std::string sql =
            std::string(kKeyColumns) + "WHERE id = ?1 AND likelihood(missing = 0, 0.999)";
        RawStatement st = prepare_raw(conn, sql.c_str());
        if (!st) return AppError::sql(sqlite3_errmsg(conn.raw()));
        std::vector<Candidate> members;
        for (size_t h : touched) {
            auto first = std::lower_bound(
                d.by_hash.begin(), d.by_hash.end(),
                std::pair<size_t, int64_t>(h, std::numeric_limits<int64_t>::min()));
            auto last = first;
            while (last != d.by_hash.end() && last->first == h) ++last;
            if (last - first < 2) continue;
            members.clear();
            for (auto i = first; i != last; ++i) {
                sqlite3_reset(st.get());
                sqlite3_bind_int64(st.get(), 1, i->second);
                const int rc = sqlite3_step(st.get());
                if (rc == SQLITE_DONE) continue;
                if (rc != SQLITE_ROW) return AppError::sql(sqlite3_errmsg(conn.raw()));
                Candidate c;
                if (!read_key(st.get(), c)) continue;
                c.id = i->second;
                c.path = std::string(column_text_view(st.get(), 4));
                members.push_back(std::move(c));
            }
            // Those sharing their whole key with another member (one hash may hold several).
            std::sort(members.begin(), members.end(), candidate_before);
            const auto same_key = [](const Candidate& a, const Candidate& b) {
                return a.title == b.title && a.artist == b.artist && a.seconds == b.seconds;
            };
            for (size_t i = 0; i < members.size();) {
                size_t j = i + 1;
                // Equal keys lie together: the order's first fields are the key's, and the
                // seconds follow the exact length.
                while (j < members.size() && same_key(members[i], members[j])) ++j;
                if (j - i > 1)
                    std::move(members.begin() + static_cast<std::ptrdiff_t>(i),
                              members.begin() + static_cast<std::ptrdiff_t>(j),
                              std::back_inserter(fresh));
                i = j;
            }
        }
    }
    std::erase_if(d.entries, [&](const Candidate& c) {
        return changed(c.id) || std::binary_search(touched.begin(), touched.end(), c.hash);
    });
    std::sort(fresh.begin(), fresh.end(), candidate_before);
    const auto middle = d.entries.insert(d.entries.end(), std::make_move_iterator(fresh.begin()),
                                         std::make_move_iterator(fresh.end()));
    std::inplace_merge(d.entries.begin(), middle, d.entries.end(), candidate_before);
    return true;
}

}  // namespace

Result<std::vector<std::vector<Song>>> find_duplicates(db::Connection& conn) {
    ZN_TRY(const DuplicateCandidates* candidates,
           kept_by_stamp<DuplicateCandidates>(
               conn, [&] { return compute_candidates(conn); }, patch_candidates));
    std::vector<int64_t> ids;
    ids.reserve(candidates->entries.size());
    for (const Candidate& c : candidates->entries) ids.push_back(c.id);
    ZN_TRY(auto songs, songs_by_ids(conn, ids));
    // Songs with one selection key are next to each other; the grouping key, which trims all
    // white space and lower-cases by the full Unicode rules, may join neighbouring runs.
    std::vector<std::vector<Song>> groups;
    GroupKey current;
    for (auto& song : songs) {
        GroupKey key = group_key(song);
        if (!groups.empty() && key == current) {
            groups.back().push_back(std::move(song));
        } else {
            current = std::move(key);
            groups.push_back({std::move(song)});
        }
    }
    return groups;
}

std::unique_ptr<KeptData> kept_duplicate_candidates() {
    using Kept = KeptByStamp<DuplicateCandidates>;
    return std::make_unique<Kept>(compute_candidates, Kept::Warm::at_start, patch_candidates);
}

}  // namespace zunavo
