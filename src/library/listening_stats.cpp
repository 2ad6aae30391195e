#include "library/listening_stats.h"

#include <unordered_map>

#include <fmt/format.h>

namespace zunavo {

namespace {

constexpr int64_t kYear = 31'536'000;
constexpr int64_t kMonth = 2'592'000;

Result<std::vector<TopItem>> top_items(db::Connection& conn, const std::string& sql,
                                       int64_t since) {
    ZN_TRY(auto st, conn.prepare(sql));
    ZN_TRY_STATUS(st.bind_all({since, int64_t{10}}));
    std::vector<TopItem> out;
    while (true) {
        ZN_TRY(bool row, st.step());
        if (!row) break;
        TopItem t;
        ZN_TRY(t.id, column::integer(st, 0));
        ZN_TRY(t.name, column::text(st, 1));
        ZN_TRY(t.plays, column::integer(st, 2));
        ZN_TRY(t.artwork_path, column::opt_text(st, 3));
        out.push_back(std::move(t));
    }
    return out;
}

Result<std::vector<int64_t>> id_column(db::Statement& st) {
    std::vector<int64_t> out;
    while (true) {
        ZN_TRY(bool row, st.step());
        if (!row) break;
        ZN_TRY(int64_t id, column::integer(st, 0));
        out.push_back(id);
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

    {  // 1. totals
        ZN_TRY(auto st,
               conn.prepare("SELECT COUNT(*), COALESCE(SUM(s.duration), 0), COUNT(DISTINCT "
                            "h.song_id),\n"
                            "    COUNT(DISTINCT date(h.played_at, 'unixepoch', 'localtime'))\n"
                            "    FROM play_history h JOIN songs s ON s.id = h.song_id\n"
                            "    WHERE h.played_at >= ?1"));
        ZN_TRY_STATUS(st.bind(1, since));
        ZN_TRY(bool row, st.step());
        if (!row) return AppError::sql("Query returned no rows");
        ZN_TRY(out.plays, column::integer(st, 0));
        ZN_TRY(out.seconds, column::real(st, 1));
        ZN_TRY(out.songs, column::integer(st, 2));
        ZN_TRY(out.active_days, column::integer(st, 3));
    }

    std::unordered_map<std::string, std::pair<int64_t, double>> per_bucket;
    {  // 2. plays per bucket
        ZN_TRY(auto st, conn.prepare(fmt::format(
                            "SELECT strftime('{}', h.played_at, 'unixepoch', 'localtime'), "
                            "COUNT(*), COALESCE(SUM(s.duration), 0)\n"
                            "    FROM play_history h JOIN songs s ON s.id = h.song_id WHERE "
                            "h.played_at >= ?1 GROUP BY 1",
                            fmt_label)));
        ZN_TRY_STATUS(st.bind(1, since));
        while (true) {
            ZN_TRY(bool row, st.step());
            if (!row) break;
            ZN_TRY(auto label, column::text(st, 0));
            ZN_TRY(int64_t plays, column::integer(st, 1));
            ZN_TRY(double seconds, column::real(st, 2));
            per_bucket[label] = {plays, seconds};
        }
    }

    std::optional<int64_t> first_play;
    {  // 3. first play
        ZN_TRY(auto st,
               conn.prepare("SELECT MIN(played_at) FROM play_history WHERE played_at >= ?1"));
        ZN_TRY_STATUS(st.bind(1, since));
        ZN_TRY(bool row, st.step());
        if (row) {
            ZN_TRY(first_play, column::opt_integer(st, 0));
        }
    }

    {  // 4 and 5. every bucket from the start to now, with empty ones filled in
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
        while (true) {
            ZN_TRY(bool row, st.step());
            if (!row) break;
            ZN_TRY(auto label, column::text(st, 0));
            TimelinePoint p;
            if (auto it = per_bucket.find(label); it != per_bucket.end()) {
                p.plays = it->second.first;
                p.seconds = it->second.second;
            }
            p.label = std::move(label);
            out.timeline.push_back(std::move(p));
        }
    }

    {  // 6. top songs (missing songs left out)
        ZN_TRY(auto st,
               conn.prepare("SELECT h.song_id, COUNT(*) AS n FROM play_history h JOIN songs s ON "
                            "s.id = h.song_id\n"
                            "    WHERE h.played_at >= ?1 AND s.missing = 0 GROUP BY h.song_id "
                            "ORDER BY n DESC, MAX(h.played_at) DESC LIMIT ?2"));
        ZN_TRY_STATUS(st.bind_all({since, int64_t{10}}));
        std::vector<int64_t> ids;
        std::vector<int64_t> counts;
        while (true) {
            ZN_TRY(bool row, st.step());
            if (!row) break;
            ZN_TRY(int64_t id, column::integer(st, 0));
            ZN_TRY(int64_t n, column::integer(st, 1));
            ids.push_back(id);
            counts.push_back(n);
        }
        ZN_TRY(auto songs, songs_by_ids(conn, ids));
        // Position by position; the songs were present a statement ago, so none is skipped.
        for (size_t i = 0; i < songs.size() && i < counts.size(); ++i)
            out.top_songs.push_back({std::move(songs[i]), counts[i]});
    }

    ZN_TRY(out.top_artists,
           top_items(conn,
                     "SELECT ar.id, ar.name, COUNT(*) AS n, MAX(al.artwork_path)\n"
                     "    FROM play_history h JOIN song_artists sa ON sa.song_id = "
                     "h.song_id\n"
                     "    JOIN artists ar ON ar.id = sa.artist_id\n"
                     "    JOIN songs s ON s.id = h.song_id\n"
                     "    LEFT JOIN albums al ON al.id = s.album_id\n"
                     "    WHERE h.played_at >= ?1 GROUP BY ar.id ORDER BY n DESC "
                     "LIMIT ?2",
                     since));
    ZN_TRY(
        out.top_composers,
        top_items(conn,
                  fmt::format("SELECT c.id, c.name, COUNT(*) AS n, MAX(al.artwork_path)\n"
                              "    FROM play_history h JOIN song_composers sc ON sc.song_id = "
                              "h.song_id{} JOIN composers c ON c.id = sc.composer_id\n"
                              "    JOIN songs s ON s.id = h.song_id\n"
                              "    LEFT JOIN albums al ON al.id = s.album_id\n"
                              "    WHERE h.played_at >= ?1 GROUP BY c.id ORDER BY n DESC LIMIT ?2",
                              composer_fallback ? "" : " AND sc.source = 'tag'"),
                  since));
    ZN_TRY(out.top_albums, top_items(conn,
                                     "SELECT al.id, al.name, COUNT(*) AS n, al.artwork_path\n"
                                     "    FROM play_history h JOIN songs s ON s.id = h.song_id\n"
                                     "    JOIN albums al ON al.id = s.album_id\n"
                                     "    WHERE h.played_at >= ?1 GROUP BY al.id ORDER BY n DESC "
                                     "LIMIT ?2",
                                     since));

    {  // 10. heat map
        ZN_TRY(auto st,
               conn.prepare("SELECT CAST(strftime('%w', played_at, 'unixepoch', 'localtime') AS "
                            "INTEGER),\n"
                            "    CAST(strftime('%H', played_at, 'unixepoch', 'localtime') AS "
                            "INTEGER), COUNT(*)\n"
                            "    FROM play_history WHERE played_at >= ?1 GROUP BY 1, 2"));
        ZN_TRY_STATUS(st.bind(1, since));
        while (true) {
            ZN_TRY(bool row, st.step());
            if (!row) break;
            ZN_TRY(auto day, column::opt_integer(st, 0));
            ZN_TRY(auto hour, column::opt_integer(st, 1));
            ZN_TRY(int64_t n, column::integer(st, 2));
            if (day && hour && *day >= 0 && *day < 7 && *hour >= 0 && *hour < 24)
                out.heatmap[static_cast<size_t>(*day)][static_cast<size_t>(*hour)] = n;
        }
    }

    {  // 11. forgotten favourites
        ZN_TRY(auto st,
               conn.prepare("SELECT id FROM songs WHERE missing = 0 AND (favorite = 1 OR rating >= "
                            "4)\n"
                            "    AND (last_played IS NULL OR last_played < ?1) ORDER BY play_count "
                            "DESC, rating DESC LIMIT 20"));
        ZN_TRY_STATUS(st.bind(1, now - kYear));
        ZN_TRY(auto ids, id_column(st));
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
