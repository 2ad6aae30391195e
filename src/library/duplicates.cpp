#include "library/duplicates.h"

#include <cmath>
#include <limits>
#include <tuple>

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

}  // namespace

Result<std::vector<std::vector<Song>>> find_duplicates(db::Connection& conn) {
    ZN_TRY(auto songs,
           query_songs(conn,
                       "WHERE s.missing = 0 AND (lower(trim(s.title)), lower(trim(s.artist)), "
                       "CAST(round(s.duration) AS INTEGER)) IN (\n"
                       "             SELECT lower(trim(title)), lower(trim(artist)), "
                       "CAST(round(duration) AS INTEGER)\n"
                       "             FROM songs WHERE missing = 0 GROUP BY 1, 2, 3 HAVING COUNT(*) "
                       "> 1)\n"
                       "         ORDER BY lower(trim(s.title)), lower(trim(s.artist)), s.duration, "
                       "s.path",
                       {}));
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

}  // namespace zunavo
