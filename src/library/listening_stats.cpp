#include "library/listening_stats.h"

#include "library/catalogue_changes.h"
#include "library/id_map.h"
#include "library/narrow_ids.h"

#include <algorithm>
#include <ctime>
#include <functional>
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
    // The local day number of t and its cell of the heat map (weekday * 24 + hour): the fields
    // the statistics need of every play, without the calendar date.
    std::pair<int64_t, uint8_t> day_and_cell(int64_t t) {
        const int64_t local = t + offset(t);
        const int64_t days = floor_div(local, 86'400);
        const int64_t weekday = floor_div(days + 4, 7) * -7 + days + 4;
        const int64_t hour = (local - days * 86'400) / 3'600;
        return {days, static_cast<uint8_t>(weekday * 24 + hour)};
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

std::string bucket_label(const CivilDate& f, bool by_day) {
    return by_day ? fmt::format("{:04}-{:02}-{:02}", f.year, f.month, f.day)
                  : fmt::format("{:04}-{:02}", f.year, f.month);
}

// What the statistics need of a song. Ids are narrowed (NarrowIds) in all the data kept: it
// holds a few hundred thousand credits and plays.
struct SongFacts {
    double duration = 0;
    uint32_t album = 0;  // when has_album
    bool has_album = false;
    bool missing = false;
};

// A song's plays within the period.
struct SongPlays {
    int64_t plays = 0;
    int64_t last = 0;  // latest play, when plays > 0
};

// What the statistics need of an album.
struct AlbumFacts {
    std::string name;
    std::optional<std::string> artwork_path;
};

// One credit of a song: an artist, or a composer with its source; in the row order of its
// table.
struct Credit {
    uint32_t row = 0;
    uint32_t song = 0;
    uint32_t who = 0;
    bool from_tag = false;
};

// One row of the play history. Its local fields come from its time and its length from its
// song when the statistics are made: a play's facts are those of its song now, as the plays of
// a changed song are read again with it.
struct Play {
    int64_t at = 0;
    uint32_t row = 0;
    uint32_t song = 0;
};
static_assert(sizeof(Play) == 16);

// What the statistics read of the catalogue, and the play history, kept with the connection
// until the catalogue changes. Plays are only ever added between changes (a play's row goes
// only with its song, which is a catalogue change), so the history is brought up to date by
// reading the rows after the last one read.
struct StatsData {
    NarrowIds ids;  // of every id below
    int64_t max_song = 0;
    IdMap<SongFacts> songs{0};
    int64_t max_album = 0;
    IdMap<AlbumFacts> albums{0};
    int64_t max_artist = 0;
    std::vector<Credit> artist_credits;
    int64_t max_composer = 0;
    std::vector<Credit> composer_credits;
    std::vector<Play> plays;  // in row order
    int64_t last_play_row = 0;
    LocalClock clock;  // the local fields of the plays (it keeps the zone's offsets)
    // Each song's plays within the period of the statistics being made: room kept from one
    // call to the next, every entry back at zero between calls.
    IdMap<SongPlays> period_plays{0};
};

Result<int64_t> max_row_id(db::Connection& conn, std::string_view table) {
    ZN_TRY(auto v, conn.query_value(std::string("SELECT MAX(id) FROM ").append(table)));
    return std::holds_alternative<int64_t>(v) ? std::get<int64_t>(v) : 0;
}

Play play_of(StatsData& d, int64_t row, int64_t song, int64_t at) {
    return {at, d.ids.narrow(row), d.ids.narrow(song)};
}

std::optional<int64_t> album_of(const StatsData& d, const SongFacts& f) {
    return f.has_album ? std::optional<int64_t>(d.ids.wide(f.album)) : std::nullopt;
}

// Appends the plays recorded since the last one read.
Status read_new_plays(db::Connection& conn, StatsData& d) {
    // A whole history is read into room for every row, not grown step by step (each step a
    // copy of it). The rows are counted: ids need not be dense (another program may have
    // written one near 2^63).
    if (d.plays.empty()) {
        ZN_TRY(const int64_t rows, conn.query_int("SELECT COUNT(*) FROM play_history WHERE id > ?1",
                                                  {d.last_play_row}));
        d.plays.reserve(static_cast<size_t>(rows));
    }
    ZN_TRY(auto st, conn.prepare("SELECT id, song_id, played_at FROM play_history WHERE id > ?1 "
                                 "ORDER BY id"));
    ZN_TRY_STATUS(st.bind(1, d.last_play_row));
    return each_row(st, [&]() -> Status {
        d.last_play_row = st.get_int(0);     // the row id
        const int64_t song = st.get_int(1);  // references an integer row id
        ZN_TRY(int64_t at, column::integer(st, 2));
        d.plays.push_back(play_of(d, d.last_play_row, song, at));
        return {};
    });
}

// The credits of a table in row order: every one, or those of the songs of the JSON list.
Result<std::vector<Credit>> read_credits(db::Connection& conn, NarrowIds& ids,
                                         std::string_view table, std::string_view who,
                                         std::string_view from_tag,
                                         const std::string* songs = nullptr) {
    std::string sql = fmt::format("SELECT rowid, song_id, {}, {} FROM {}", who, from_tag, table);
    if (songs) sql += " WHERE song_id IN (SELECT value FROM json_each(?1))";
    sql += " ORDER BY rowid";
    ZN_TRY(auto st, conn.prepare(sql));
    if (songs) ZN_TRY_STATUS(st.bind(1, *songs));
    std::vector<Credit> out;
    ZN_TRY_STATUS(each_row(st, [&]() -> Status {
        // Row ids, and ids that reference integer row ids under enforced foreign keys.
        out.push_back({ids.narrow(st.get_int(0)), ids.narrow(st.get_int(1)),
                       ids.narrow(st.get_int(2)), st.get_int(3) != 0});
        return {};
    }));
    return out;
}

Result<std::vector<Credit>> read_artist_credits(db::Connection& conn, NarrowIds& ids,
                                                const std::string* songs = nullptr) {
    return read_credits(conn, ids, "song_artists", "artist_id", "1", songs);
}

Result<std::vector<Credit>> read_composer_credits(db::Connection& conn, NarrowIds& ids,
                                                  const std::string* songs = nullptr) {
    return read_credits(conn, ids, "song_composers", "composer_id", "source = 'tag'", songs);
}

// Song facts from rows of (id, duration, missing, album_id).
Status read_song_facts(db::Statement& st, StatsData& d) {
    return each_row(st, [&]() -> Status {
        // The row id, and the album's, are integers; the flag and the length are read
        // strictly as everywhere else.
        SongFacts& f = d.songs.set(st.get_int(0));
        ZN_TRY(f.duration, column::real(st, 1));
        ZN_TRY(int64_t missing, column::integer(st, 2));
        f.missing = missing != 0;
        if (const auto album = st.get_opt_int(3)) {
            f.album = d.ids.narrow(*album);
            f.has_album = true;
        }
        return {};
    });
}

// Album facts from rows of (id, name, artwork_path).
Status read_album_facts(db::Statement& st, StatsData& d) {
    return each_row(st, [&]() -> Status {
        ZN_TRY(int64_t id, column::integer(st, 0));
        AlbumFacts& a = d.albums.set(id);
        ZN_TRY(a.name, column::text(st, 1));
        ZN_TRY(a.artwork_path, column::opt_text(st, 2));
        return {};
    });
}

Result<StatsData> compute_stats_data(db::Connection& conn) {
    StatsData d;
    ZN_TRY(d.max_song, max_row_id(conn, "songs"));
    d.songs = IdMap<SongFacts>(d.max_song);
    d.period_plays = IdMap<SongPlays>(d.max_song);
    {
        ZN_TRY(auto st, conn.prepare("SELECT id, duration, missing, album_id FROM songs"));
        ZN_TRY_STATUS(read_song_facts(st, d));
    }
    ZN_TRY(d.max_album, max_row_id(conn, "albums"));
    d.albums = IdMap<AlbumFacts>(d.max_album);
    {
        ZN_TRY(auto st, conn.prepare("SELECT id, name, artwork_path FROM albums"));
        ZN_TRY_STATUS(read_album_facts(st, d));
    }
    ZN_TRY(d.max_artist, max_row_id(conn, "artists"));
    ZN_TRY(d.artist_credits, read_artist_credits(conn, d.ids));
    ZN_TRY(d.max_composer, max_row_id(conn, "composers"));
    ZN_TRY(d.composer_credits, read_composer_credits(conn, d.ids));
    ZN_TRY_STATUS(read_new_plays(conn, d));
    return d;
}

// Merges `added` (in row order) into `kept` (in row order) once the entries of changed songs
// are taken out of it.
template <typename Entry, typename Changed>
void replace_rows(const NarrowIds& ids, std::vector<Entry>& kept, std::vector<Entry> added,
                  const Changed& changed) {
    std::erase_if(kept, [&](const Entry& e) { return changed(ids.wide(e.song)); });
    if (added.empty()) return;
    const auto middle = kept.insert(kept.end(), added.begin(), added.end());
    std::inplace_merge(kept.begin(), middle, kept.end(), [&](const Entry& a, const Entry& b) {
        return ids.wide(a.row) < ids.wide(b.row);
    });
}

// The changed songs brought in: their facts, their albums' facts, their credits and their
// plays read again.
Result<bool> patch_stats_data(db::Connection& conn, StatsData& d, const CatalogueEdits& e) {
    if (e.songs.empty() && e.albums.empty()) return true;
    constexpr int64_t kMarkedIds = 1 << 26;  // room for marks by id, else read whole
    if (!e.songs.empty() && (e.songs.back() >= kMarkedIds || e.songs.front() < 0)) return false;
    std::vector<bool> is_changed(e.songs.empty() ? 0 : static_cast<size_t>(e.songs.back()) + 1);
    for (int64_t id : e.songs) is_changed[static_cast<size_t>(id)] = true;
    const auto changed = [&](int64_t id) {
        return id >= 0 && static_cast<size_t>(id) < is_changed.size() &&
               is_changed[static_cast<size_t>(id)];
    };
    const std::string songs = ids_json_text(e.songs);
    for (int64_t id : e.songs) d.songs.erase(id);
    {
        ZN_TRY(auto st, conn.prepare("SELECT id, duration, missing, album_id FROM songs WHERE id "
                                     "IN (SELECT value FROM json_each(?1))"));
        ZN_TRY_STATUS(st.bind(1, songs));
        ZN_TRY_STATUS(read_song_facts(st, d));
    }
    std::vector<int64_t> albums = e.albums;
    for (int64_t id : e.songs)
        if (const SongFacts* f = d.songs.find(id); f && f->has_album)
            albums.push_back(d.ids.wide(f->album));
    for (int64_t id : albums) d.albums.erase(id);
    {
        ZN_TRY(auto st, conn.prepare("SELECT id, name, artwork_path FROM albums WHERE id IN "
                                     "(SELECT value FROM json_each(?1))"));
        ZN_TRY_STATUS(st.bind(1, ids_json_text(albums)));
        ZN_TRY_STATUS(read_album_facts(st, d));
    }
    if (e.songs.empty()) return true;
    ZN_TRY(auto artist_credits, read_artist_credits(conn, d.ids, &songs));
    replace_rows(d.ids, d.artist_credits, std::move(artist_credits), changed);
    ZN_TRY(auto composer_credits, read_composer_credits(conn, d.ids, &songs));
    replace_rows(d.ids, d.composer_credits, std::move(composer_credits), changed);
    // Their plays up to the last of the others (later ones come with the new plays): the
    // numbers of plays removed at the end may have been given again.
    std::erase_if(d.plays, [&](const Play& p) { return changed(d.ids.wide(p.song)); });
    d.last_play_row = d.plays.empty() ? 0 : d.ids.wide(d.plays.back().row);
    std::vector<Play> plays;
    {
        ZN_TRY(auto st, conn.prepare("SELECT id, song_id, played_at FROM play_history WHERE "
                                     "song_id IN (SELECT value FROM json_each(?1)) AND id <= ?2 "
                                     "ORDER BY id"));
        ZN_TRY_STATUS(st.bind_all({songs, d.last_play_row}));
        ZN_TRY_STATUS(each_row(st, [&]() -> Status {
            ZN_TRY(int64_t at, column::integer(st, 2));
            plays.push_back(play_of(d, st.get_int(0), st.get_int(1), at));  // row ids
            return {};
        }));
    }
    replace_rows(d.ids, d.plays, std::move(plays), changed);
    return true;
}

// Plays and seconds of one local day.
struct DayTotals {
    int64_t plays = 0;
    double seconds = 0;
};

struct Tally {
    int64_t plays = 0;
    const std::string* artwork = nullptr;  // the greatest album cover among the plays
};

void raise_artwork(Tally& t, const std::optional<std::string>* art) {
    if (art && *art && (!t.artwork || **art > *t.artwork)) t.artwork = &**art;
}

// Top artists or composers: every play counts once for each credit of its song.
Result<std::vector<TopItem>> top_credited(db::Connection& conn, const std::vector<Credit>& credits,
                                          bool tag_only, const std::string& name_sql,
                                          int64_t max_id, const StatsData& d,
                                          const IdMap<SongPlays>& plays) {
    IdMap<Tally> tally(max_id);
    std::vector<int64_t> credited;  // names with a counted play, each once
    for (const Credit& c : credits) {
        if (tag_only && !c.from_tag) continue;
        const int64_t song = d.ids.wide(c.song);
        const SongPlays* p = plays.find(song);
        if (p == nullptr || p->plays == 0) continue;
        const int64_t who = d.ids.wide(c.who);
        Tally& t = tally.set(who);
        if (t.plays == 0) credited.push_back(who);
        t.plays += p->plays;
        const SongFacts* f = d.songs.find(song);
        if (f && f->has_album) {
            const AlbumFacts* album = d.albums.find(d.ids.wide(f->album));
            raise_artwork(t, album ? &album->artwork_path : nullptr);
        }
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

    ZN_TRY(StatsData * kept, kept_by_stamp<StatsData>(
                                 conn, [&] { return compute_stats_data(conn); }, patch_stats_data));
    ZN_TRY_STATUS(read_new_plays(conn, *kept));
    const StatsData& d = *kept;
    LocalClock& play_clock = kept->clock;

    // One pass over the period's plays, joined in memory with the few facts of each song,
    // gives the totals, the buckets, the heat map and the plays of every song; the local
    // fields of each play (those of SQLite's 'localtime') were worked out when it was read.
    IdMap<SongPlays>& song_plays = kept->period_plays;
    std::vector<int64_t> played;  // songs with a play, each once
    // Every entry goes back to zero however the call ends.
    const std::unique_ptr<std::vector<int64_t>, std::function<void(std::vector<int64_t>*)>>
        reset_plays(&played, [&](std::vector<int64_t>* ids) {
            for (int64_t id : *ids) *song_plays.find(id) = {};
        });
    std::unordered_map<int64_t, DayTotals> days;  // node-based: a pointer stays valid
    int64_t current_day = 0;
    DayTotals* day_totals = nullptr;
    std::optional<int64_t> first_play;
    for (const Play& play : d.plays) {
        if (play.at < since) continue;
        const int64_t at = play.at;
        if (!first_play || at < *first_play) first_play = at;
        const auto [day, cell] = play_clock.day_and_cell(at);
        out.heatmap[cell / 24][cell % 24] += 1;
        const int64_t song = d.ids.wide(play.song);
        const SongFacts* facts = d.songs.find(song);
        if (facts == nullptr) continue;  // joins no song
        out.plays += 1;
        out.seconds += facts->duration;
        SongPlays& p = song_plays.set(song);
        if (p.plays++ == 0) {
            played.push_back(song);
            p.last = at;
        } else {
            p.last = std::max(p.last, at);
        }
        // Plays come in time order: most belong to the previous play's day.
        if (day_totals == nullptr || day != current_day) {
            current_day = day;
            day_totals = &days[current_day];
        }
        day_totals->plays += 1;
        day_totals->seconds += facts->duration;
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
            DayTotals& b = per_bucket[bucket_label(civil_from_days(day), by_day)];
            b.plays += totals.plays;
            b.seconds += totals.seconds;
        }
    }

    {  // every bucket from the start to now, with empty ones filled in
        // Stepped by local calendar days (or months), not by a fixed number of seconds: a step
        // of 24 hours across the 23-hour day on which summer time begins passes over a date
        // when it starts in the last hour before midnight.
        const int64_t start = since > 0 ? since : first_play.value_or(now);
        const int64_t first_day = play_clock.day_and_cell(start).first;
        const int64_t last_day = play_clock.day_and_cell(now).first;
        auto add_bucket = [&](std::string label) {
            TimelinePoint p;
            if (auto it = per_bucket.find(label); it != per_bucket.end()) {
                p.plays = it->second.plays;
                p.seconds = it->second.seconds;
            }
            p.label = std::move(label);
            out.timeline.push_back(std::move(p));
        };
        if (by_day) {
            for (int64_t day = first_day; day <= last_day; ++day)
                add_bucket(bucket_label(civil_from_days(day), true));
        } else if (first_day <= last_day) {
            // Months counted from year 0: the month index of a date.
            const auto month_index = [](const CivilDate& d) { return d.year * 12 + d.month - 1; };
            const int64_t last = month_index(civil_from_days(last_day));
            for (int64_t m = month_index(civil_from_days(first_day)); m <= last; ++m) {
                const CivilDate date{floor_div(m, 12),
                                     static_cast<int>(m - floor_div(m, 12) * 12) + 1, 1};
                add_bucket(bucket_label(date, false));
            }
        }
    }

    {  // top songs: present songs, most played first, then the most recently played
        std::vector<int64_t> present;
        for (int64_t id : played)
            if (!d.songs.find(id)->missing) present.push_back(id);
        const size_t n = std::min(kTop, present.size());
        std::partial_sort(present.begin(), present.begin() + static_cast<std::ptrdiff_t>(n),
                          present.end(), [&](int64_t a, int64_t b) {
                              const SongPlays& x = *song_plays.find(a);
                              const SongPlays& y = *song_plays.find(b);
                              if (x.plays != y.plays) return x.plays > y.plays;
                              return x.last > y.last;
                          });
        present.resize(n);
        ZN_TRY(auto found, songs_by_ids(conn, present));
        for (size_t i = 0; i < found.size() && i < present.size(); ++i)
            out.top_songs.push_back({std::move(found[i]), song_plays.find(present[i])->plays});
    }

    ZN_TRY(out.top_artists,
           top_credited(conn, d.artist_credits, false, "SELECT name FROM artists WHERE id = ?1",
                        d.max_artist, d, song_plays));
    ZN_TRY(out.top_composers,
           top_credited(conn, d.composer_credits, !composer_fallback,
                        "SELECT name FROM composers WHERE id = ?1", d.max_composer, d, song_plays));
    {  // top albums: plays of songs on an album
        IdMap<int64_t> tally(d.max_album);
        std::vector<int64_t> albums;  // albums with a play, each once
        for (int64_t id : played) {
            const std::optional<int64_t> album = album_of(d, *d.songs.find(id));
            if (!album || d.albums.find(*album) == nullptr) continue;
            int64_t& plays = tally.set(*album);
            if (plays == 0) albums.push_back(*album);
            plays += song_plays.find(id)->plays;
        }
        const size_t n = std::min(kTop, albums.size());
        std::partial_sort(albums.begin(), albums.begin() + static_cast<std::ptrdiff_t>(n),
                          albums.end(),
                          [&](int64_t a, int64_t b) { return *tally.find(a) > *tally.find(b); });
        for (size_t i = 0; i < n; ++i) {
            const AlbumFacts& a = *d.albums.find(albums[i]);
            out.top_albums.push_back({albums[i], a.name, *tally.find(albums[i]), a.artwork_path});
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

std::unique_ptr<KeptData> kept_listening_data() {
    using Kept = KeptByStamp<StatsData>;
    return std::make_unique<Kept>(compute_stats_data, Kept::Warm::at_start, patch_stats_data);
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
