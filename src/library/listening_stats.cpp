#include "library/listening_stats.h"

#include "library/id_map.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

namespace zunavo {

namespace {

constexpr int64_t kYear = 31'536'000;
constexpr int64_t kMonth = 2'592'000;
constexpr size_t kTop = 10;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t floor_div(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

struct CivilDate {
    int64_t year;
    int month;
    int day;
};

CivilDate civil_from_days(int64_t z) {
    z += 719'468;
    const int64_t era = floor_div(z, 146'097);
    const int64_t doe = z - era * 146'097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (month <= 2), month, day};
}

// Local calendar fields of Unix times as SQLite's 'unixepoch', 'localtime' modifiers give them
// here: the C library's offset for that moment (also before 1971 and after 2037) applied to the
// UTC time. The offset of each UTC hour is asked once; an hour in which it changes is asked per
// second.
class LocalClock {
  public:
    struct Fields {
        int64_t day_number;  // local days since 1970-01-01
        int64_t year;
        int month;
        int day;
        int weekday;  // 0 = Sunday
        int hour;
    };

    Fields fields(int64_t t) {
        const int64_t local = t + offset(t);
        const int64_t days = floor_div(local, 86'400);
        const CivilDate d = civil_from_days(days);
        return {days,
                d.year,
                d.month,
                d.day,
                static_cast<int>(floor_div(days + 4, 7) * -7 + days + 4),
                static_cast<int>((local - days * 86'400) / 3'600)};
    }

    // Calendar fields of a local day number.
    Fields day_fields(int64_t days) const {
        const CivilDate d = civil_from_days(days);
        return {days, d.year, d.month, d.day, 0, 0};
    }

  private:
    static int64_t system_offset(int64_t t) {
        const std::time_t tt = static_cast<std::time_t>(t);
        std::tm tm{};
        if (localtime_r(&tt, &tm) == nullptr) return 0;
        return tm.tm_gmtoff;
    }

    // The zone's offset at t. Nearly every UTC day keeps one offset from start to end: it is
    // looked up once per day (plays come in time order, so the last day is tried first), and
    // by the hour, or by the second within the hour of a change, only on a day with a change.
    int64_t offset(int64_t t) {
        const int64_t day = floor_div(t, 86'400);
        if (day != last_day_) {
            auto it = by_day_.find(day);
            if (it == by_day_.end()) {
                const int64_t start = day * 86'400;
                const int64_t first = system_offset(start);
                const bool same = system_offset(start + 43'199) == first &&
                                  system_offset(start + 86'399) == first;
                it =
                    by_day_.emplace(day, same ? std::optional<int64_t>(first) : std::nullopt).first;
            }
            last_day_ = day;
            last_day_offset_ = it->second;
        }
        return last_day_offset_ ? *last_day_offset_ : hour_offset(t);
    }

    int64_t hour_offset(int64_t t) {
        const int64_t hour = floor_div(t, 3'600);
        auto it = by_hour_.find(hour);
        if (it == by_hour_.end()) {
            const int64_t first = system_offset(hour * 3'600);
            const int64_t last = system_offset(hour * 3'600 + 3'599);
            it =
                by_hour_.emplace(hour, first == last ? std::optional<int64_t>(first) : std::nullopt)
                    .first;
        }
        return it->second ? *it->second : system_offset(t);
    }

    int64_t last_day_ = std::numeric_limits<int64_t>::min();
    std::optional<int64_t> last_day_offset_;
    std::unordered_map<int64_t, std::optional<int64_t>> by_day_;
    std::unordered_map<int64_t, std::optional<int64_t>> by_hour_;
};

std::string bucket_label(const LocalClock::Fields& f, bool by_day) {
    return by_day ? fmt::format("{:04}-{:02}-{:02}", f.year, f.month, f.day)
                  : fmt::format("{:04}-{:02}", f.year, f.month);
}

// What the statistics need of a song, and its plays within the period.
struct SongFacts {
    bool missing = false;
    double duration = 0;
    std::optional<int64_t> album_id;
    int64_t plays = 0;
    int64_t last = 0;  // latest play, when plays > 0
};

// Plays and seconds of one local day.
struct DayTotals {
    int64_t plays = 0;
    double seconds = 0;
};

struct Tally {
    int64_t plays = 0;
    const std::string* artwork = nullptr;  // the greatest album cover among the plays
};

// The entries with the most plays, most first; equal counts in no particular order.
std::vector<std::pair<int64_t, Tally>> by_plays(const std::unordered_map<int64_t, Tally>& tally) {
    std::vector<std::pair<int64_t, Tally>> list(tally.begin(), tally.end());
    std::sort(list.begin(), list.end(),
              [](const auto& a, const auto& b) { return a.second.plays > b.second.plays; });
    return list;
}

void raise_artwork(Tally& t, const std::optional<std::string>* art) {
    if (art && *art && (!t.artwork || **art > *t.artwork)) t.artwork = &**art;
}

// Top artists or composers: every play counts once for each credit of its song.
Result<std::vector<TopItem>> top_credited(
    db::Connection& conn, const std::string& credits_sql, const std::string& name_sql,
    const std::string& max_id_sql, IdMap<SongFacts>& songs,
    const std::unordered_map<int64_t, std::optional<std::string>>& album_art) {
    ZN_TRY(auto max_id, conn.query_value(max_id_sql));
    IdMap<Tally> tally(std::holds_alternative<int64_t>(max_id) ? std::get<int64_t>(max_id) : 0);
    std::vector<int64_t> credited;  // names with a counted play, each once
    {
        ZN_TRY(auto st, conn.prepare(credits_sql));
        ZN_TRY_STATUS(each_row(st, [&]() -> Status {
            // Both columns reference integer row ids under enforced foreign keys.
            const SongFacts* f = songs.find(st.get_int(0));
            if (f == nullptr || f->plays == 0) return {};
            const int64_t who = st.get_int(1);
            Tally& t = tally.set(who);
            if (t.plays == 0) credited.push_back(who);
            t.plays += f->plays;
            if (f->album_id) {
                auto art = album_art.find(*f->album_id);
                raise_artwork(t, art == album_art.end() ? nullptr : &art->second);
            }
            return {};
        }));
    }
    ZN_TRY(auto name_st, conn.prepare(name_sql));
    std::vector<TopItem> out;
    std::sort(credited.begin(), credited.end(),
              [&](int64_t a, int64_t b) { return tally.find(a)->plays > tally.find(b)->plays; });
    for (int64_t id : credited) {
        const Tally& t = *tally.find(id);
        if (out.size() == kTop) break;
        ZN_TRY_STATUS(name_st.reset());
        ZN_TRY_STATUS(name_st.bind(1, id));
        ZN_TRY(bool row, name_st.step());
        if (!row) continue;  // a credit without its name row joins nothing
        TopItem item;
        item.id = id;
        ZN_TRY(item.name, column::text(name_st, 0));
        item.plays = t.plays;
        if (t.artwork) item.artwork_path = *t.artwork;
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace

Result<ListeningStats> listening_stats(db::Connection& conn, const std::string& period,
                                       bool composer_fallback, int64_t now) {
    ListeningStats out;
    out.period = period;
    const int64_t since = period == "year" ? now - kYear : period == "month" ? now - kMonth : 0;
    const bool by_day = period == "month";
    out.bucket = by_day ? "day" : "month";
    const std::string_view fmt_label = by_day ? "%Y-%m-%d" : "%Y-%m";

    // One pass over the period's plays, joined in memory with the few facts of each song,
    // gives the totals, the buckets, the heat map and the plays of every song; the local
    // fields of each play are those of SQLite's 'localtime'.
    ZN_TRY(auto max_id, conn.query_value("SELECT MAX(id) FROM songs"));
    IdMap<SongFacts> songs(std::holds_alternative<int64_t>(max_id) ? std::get<int64_t>(max_id) : 0);
    {
        ZN_TRY(auto st, conn.prepare("SELECT id, duration, missing, album_id FROM songs"));
        ZN_TRY_STATUS(each_row(st, [&]() -> Status {
            // The row id, and the album's, are integers; the flag and the length are read
            // strictly as everywhere else.
            SongFacts& f = songs.set(st.get_int(0));
            ZN_TRY(f.duration, column::real(st, 1));
            ZN_TRY(int64_t missing, column::integer(st, 2));
            f.missing = missing != 0;
            f.album_id = st.get_opt_int(3);
            return {};
        }));
    }
    std::vector<int64_t> played;                  // songs with a play, each once
    std::unordered_map<int64_t, DayTotals> days;  // node-based: a pointer stays valid
    int64_t current_day = 0;
    DayTotals* day_totals = nullptr;
    std::optional<int64_t> first_play;
    LocalClock clock;
    {
        // A walk of the table: reading most plays through the time index would look up every
        // row a second time; a month of plays is a small part of a quick walk.
        ZN_TRY(auto st,
               conn.prepare("SELECT song_id, played_at FROM play_history WHERE +played_at >= ?1"));
        ZN_TRY_STATUS(st.bind(1, since));
        ZN_TRY_STATUS(each_row(st, [&]() -> Status {
            const int64_t song = st.get_int(0);  // references an integer row id
            ZN_TRY(int64_t at, column::integer(st, 1));
            if (!first_play || at < *first_play) first_play = at;
            const LocalClock::Fields local = clock.fields(at);
            out.heatmap[static_cast<size_t>(local.weekday)][static_cast<size_t>(local.hour)] += 1;
            SongFacts* f = songs.find(song);
            if (f == nullptr) return {};  // joins no song
            out.plays += 1;
            out.seconds += f->duration;
            if (f->plays++ == 0) {
                played.push_back(song);
                f->last = at;
            } else {
                f->last = std::max(f->last, at);
            }
            // Plays come in time order: most belong to the previous play's day.
            if (day_totals == nullptr || local.day_number != current_day) {
                current_day = local.day_number;
                day_totals = &days[current_day];
            }
            day_totals->plays += 1;
            day_totals->seconds += f->duration;
            return {};
        }));
    }
    out.songs = static_cast<int64_t>(played.size());
    out.active_days = static_cast<int64_t>(days.size());
    // Day totals folded into the buckets' labels, in day order so each bucket adds its days'
    // seconds in time order.
    std::unordered_map<std::string, DayTotals> per_bucket;
    {
        std::vector<std::pair<int64_t, DayTotals>> ordered(days.begin(), days.end());
        std::sort(ordered.begin(), ordered.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [day, totals] : ordered) {
            DayTotals& b = per_bucket[bucket_label(clock.day_fields(day), by_day)];
            b.plays += totals.plays;
            b.seconds += totals.seconds;
        }
    }

    {  // every bucket from the start to now, with empty ones filled in
        const int64_t start = since > 0 ? since : first_play.value_or(now);
        const int64_t step = by_day ? 86'400 : 2'419'200;
        ZN_TRY(auto st,
               conn.prepare(fmt::format(
                   "WITH RECURSIVE t(x) AS (SELECT ?1 UNION ALL SELECT x + ?3 FROM t WHERE x + ?3 "
                   "<= ?2 + ?3)\n"
                   "    SELECT DISTINCT strftime('{0}', x, 'unixepoch', 'localtime') FROM t\n"
                   "    WHERE strftime('{0}', x, 'unixepoch', 'localtime') <= strftime('{0}', ?2, "
                   "'unixepoch', 'localtime')",
                   fmt_label)));
        ZN_TRY_STATUS(st.bind_all({start, now, step}));
        ZN_TRY_STATUS(each_row(st, [&]() -> Status {
            ZN_TRY(auto label, column::text(st, 0));
            TimelinePoint p;
            if (auto it = per_bucket.find(label); it != per_bucket.end()) {
                p.plays = it->second.plays;
                p.seconds = it->second.seconds;
            }
            p.label = std::move(label);
            out.timeline.push_back(std::move(p));
            return {};
        }));
    }

    {  // top songs: present songs, most played first, then the most recently played
        std::vector<const SongFacts*> facts;
        std::vector<int64_t> present;
        for (int64_t id : played)
            if (!songs.find(id)->missing) present.push_back(id);
        const size_t n = std::min(kTop, present.size());
        std::partial_sort(present.begin(), present.begin() + static_cast<std::ptrdiff_t>(n),
                          present.end(), [&](int64_t a, int64_t b) {
                              const SongFacts& x = *songs.find(a);
                              const SongFacts& y = *songs.find(b);
                              if (x.plays != y.plays) return x.plays > y.plays;
                              return x.last > y.last;
                          });
        present.resize(n);
        ZN_TRY(auto found, songs_by_ids(conn, present));
        for (size_t i = 0; i < found.size() && i < present.size(); ++i)
            out.top_songs.push_back({std::move(found[i]), songs.find(present[i])->plays});
    }

    std::unordered_map<int64_t, std::optional<std::string>> album_art;
    std::unordered_map<int64_t, std::string> album_name;
    {
        ZN_TRY(auto st, conn.prepare("SELECT id, name, artwork_path FROM albums"));
        ZN_TRY_STATUS(each_row(st, [&]() -> Status {
            ZN_TRY(int64_t id, column::integer(st, 0));
            ZN_TRY(album_name[id], column::text(st, 1));
            ZN_TRY(album_art[id], column::opt_text(st, 2));
            return {};
        }));
    }
    ZN_TRY(out.top_artists, top_credited(conn, "SELECT song_id, artist_id FROM song_artists",
                                         "SELECT name FROM artists WHERE id = ?1",
                                         "SELECT MAX(id) FROM artists", songs, album_art));
    ZN_TRY(
        out.top_composers,
        top_credited(conn,
                     composer_fallback
                         ? "SELECT song_id, composer_id FROM song_composers"
                         : "SELECT song_id, composer_id FROM song_composers WHERE source = 'tag'",
                     "SELECT name FROM composers WHERE id = ?1", "SELECT MAX(id) FROM composers",
                     songs, album_art));
    {  // top albums: plays of songs on an album
        std::unordered_map<int64_t, Tally> tally;
        for (int64_t id : played) {
            const SongFacts& f = *songs.find(id);
            if (f.album_id && album_name.count(*f.album_id)) tally[*f.album_id].plays += f.plays;
        }
        for (const auto& [id, t] : by_plays(tally)) {
            if (out.top_albums.size() == kTop) break;
            out.top_albums.push_back({id, album_name.at(id), t.plays, album_art.at(id)});
        }
    }

    {  // forgotten favourites, along their own index (the flag's likelihood keeps the planner
       // off the missing-flag index)
        ZN_TRY(auto st,
               conn.prepare("SELECT id FROM songs WHERE likelihood(missing = 0, 0.999) AND "
                            "(favorite = 1 OR rating >= "
                            "4)\n"
                            "    AND (last_played IS NULL OR last_played < ?1) ORDER BY play_count "
                            "DESC, rating DESC LIMIT 20"));
        ZN_TRY_STATUS(st.bind(1, now - kYear));
        std::vector<int64_t> ids;
        ZN_TRY_STATUS(each_row(st, [&]() -> Status {
            ZN_TRY(int64_t id, column::integer(st, 0));
            ids.push_back(id);
            return {};
        }));
        ZN_TRY(out.forgotten, songs_by_ids(conn, ids));
    }
    return out;
}

Json listening_stats_to_json(const ListeningStats& s) {
    auto items = [](const std::vector<TopItem>& list) {
        Json arr = Json::array();
        for (const auto& t : list) {
            Json j = Json::object();
            j["id"] = t.id;
            j["name"] = t.name;
            j["plays"] = t.plays;
            j["artworkPath"] = t.artwork_path ? Json(*t.artwork_path) : Json(nullptr);
            arr.push_back(std::move(j));
        }
        return arr;
    };
    Json j = Json::object();
    j["period"] = s.period;
    j["plays"] = s.plays;
    j["seconds"] = finite_or_null(s.seconds);
    j["songs"] = s.songs;
    j["activeDays"] = s.active_days;
    j["bucket"] = s.bucket;
    Json timeline = Json::array();
    for (const auto& p : s.timeline) {
        Json t = Json::object();
        t["label"] = p.label;
        t["plays"] = p.plays;
        t["seconds"] = finite_or_null(p.seconds);
        timeline.push_back(std::move(t));
    }
    j["timeline"] = std::move(timeline);
    Json top_songs = Json::array();
    for (const auto& t : s.top_songs) {
        Json e = Json::object();
        e["song"] = song_to_json(t.song);
        e["plays"] = t.plays;
        top_songs.push_back(std::move(e));
    }
    j["topSongs"] = std::move(top_songs);
    j["topArtists"] = items(s.top_artists);
    j["topComposers"] = items(s.top_composers);
    j["topAlbums"] = items(s.top_albums);
    Json heat = Json::array();
    for (const auto& row : s.heatmap) heat.push_back(Json(row));
    j["heatmap"] = std::move(heat);
    j["forgotten"] = songs_to_json(s.forgotten);
    return j;
}

}  // namespace zunavo
