#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/json.h"
#include "library/catalogue_changes.h"
#include "library/song_query.h"

namespace zunavo {

struct TimelinePoint {
    std::string label;
    int64_t plays = 0;
    double seconds = 0;
};

struct TopSong {
    Song song;
    int64_t plays = 0;
};

struct TopItem {
    int64_t id = 0;
    std::string name;
    int64_t plays = 0;
    std::optional<std::string> artwork_path;
};

struct ListeningStats {
    std::string period;
    int64_t plays = 0;
    double seconds = 0;
    int64_t songs = 0;
    int64_t active_days = 0;
    std::string bucket;
    std::vector<TimelinePoint> timeline;
    std::vector<TopSong> top_songs;
    std::vector<TopItem> top_artists;
    std::vector<TopItem> top_composers;
    std::vector<TopItem> top_albums;
    std::array<std::array<int64_t, 24>, 7> heatmap{};
    std::vector<Song> forgotten;
};

// Play statistics for "year" (365 days), "month" (30 days) or anything else (all time), in
// the local time zone, as of `now`. The caller holds the db lock. What they read of the
// catalogue and the play history is kept with the connection until the catalogue changes.
Result<ListeningStats> listening_stats(db::Connection& conn, const std::string& period,
                                       bool composer_fallback, int64_t now);

// What the statistics keep, as kept data for the catalogue refresher (computed from the start).
std::unique_ptr<KeptData> kept_listening_data();

Json listening_stats_to_json(const ListeningStats& s);

}  // namespace zunavo
