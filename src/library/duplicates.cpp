#include "library/duplicates.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "library/catalogue_changes.h"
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

// The candidates: the present songs whose selection key (title and artist trimmed of spaces
// and lower-cased in ASCII, length rounded to the second) another present song shares, in
// the order of lower-cased title, then artist, then exact length, then path. The ids only:
// every other field is read when the answer is made, as a play or a rating changes it.
struct DuplicateCandidates {
    std::vector<int64_t> ids;
};

// A present song as the candidates' selection and order see it.
struct KeyedSong {
    int64_t id = 0;
    std::string title_key;
    std::string artist_key;
    int64_t seconds = 0;
    double duration = 0;
    std::string path;
};

// One walk of the present songs with the keys computed by SQLite's own functions; the keys
// shared by two songs or more are found and ordered in memory. Only a song whose rounded
// length is a number can share its key: SQL's comparisons never match a null.
Result<DuplicateCandidates> compute_candidates(db::Connection& conn) {
    ZN_TRY(auto st, conn.prepare("SELECT id, lower(trim(title)), lower(trim(artist)), "
                                 "CAST(round(duration) AS INTEGER), duration, path FROM songs "
                                 "WHERE likelihood(missing = 0, 0.999)"));
    std::vector<KeyedSong> songs;
    struct KeyHash {
        size_t operator()(const std::tuple<std::string_view, std::string_view, int64_t>& k) const {
            const size_t a = std::hash<std::string_view>()(std::get<0>(k));
            const size_t b = std::hash<std::string_view>()(std::get<1>(k));
            return a ^ (b * 0x9e3779b97f4a7c15ULL) ^ (static_cast<size_t>(std::get<2>(k)) << 1);
        }
    };
    ZN_TRY_STATUS(each_row(st, [&]() -> Status {
        if (st.is_null(3)) return {};
        KeyedSong s;
        s.id = st.get_int(0);  // a row id
        // The keys and the path as bytes, compared as SQL compares them; the fields are read
        // strictly with the answer's songs.
        s.title_key = st.get_text(1);
        s.artist_key = st.get_text(2);
        s.seconds = st.get_int(3);
        s.duration = st.get_double(4);
        s.path = st.get_text(5);
        songs.push_back(std::move(s));
        return {};
    }));
    std::unordered_map<std::tuple<std::string_view, std::string_view, int64_t>, int, KeyHash>
        counts;
    counts.reserve(songs.size());
    for (const auto& s : songs) ++counts[{s.title_key, s.artist_key, s.seconds}];
    std::vector<const KeyedSong*> shared;
    for (const auto& s : songs)
        if (counts[{s.title_key, s.artist_key, s.seconds}] > 1) shared.push_back(&s);
    // Text compared byte by byte, as SQLite's BINARY collation does; paths are unique.
    std::sort(shared.begin(), shared.end(), [](const KeyedSong* a, const KeyedSong* b) {
        return std::tie(a->title_key, a->artist_key, a->duration, a->path) <
               std::tie(b->title_key, b->artist_key, b->duration, b->path);
    });
    DuplicateCandidates out;
    out.ids.reserve(shared.size());
    for (const KeyedSong* s : shared) out.ids.push_back(s->id);
    return out;
}

}  // namespace

Result<std::vector<std::vector<Song>>> find_duplicates(db::Connection& conn) {
    ZN_TRY(const DuplicateCandidates candidates,
           cached_by_stamp<DuplicateCandidates>(conn, [&] { return compute_candidates(conn); }));
    ZN_TRY(auto songs, songs_by_ids(conn, candidates.ids));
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
    return std::make_unique<KeptByStamp<DuplicateCandidates>>(
        compute_candidates, KeptByStamp<DuplicateCandidates>::Warm::when_asked);
}

}  // namespace zunavo
