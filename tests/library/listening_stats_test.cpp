#include "catalogue_fixture.h"

#include <ctime>

#include "core/schema.h"

namespace zunavo::testing {
namespace {

using ListeningStatsTest = CatalogueTest;

// Unix time of a local wall-clock moment `days_ago` days before today.
int64_t local_time(int days_ago, int hour, int minute) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    tm.tm_mday -= days_ago;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = 0;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

TEST_F(ListeningStatsTest, EmptyHistoryStillHasATimeline) {
    const Json month = ok("listening_stats", {{"period", "month"}});
    EXPECT_EQ(keys_of(month),
              (std::vector<std::string>{"period", "plays", "seconds", "songs", "activeDays",
                                        "bucket", "timeline", "topSongs", "topArtists",
                                        "topComposers", "topAlbums", "heatmap", "forgotten"}));
    EXPECT_EQ(month["bucket"], "day");
    EXPECT_GE(month["timeline"].size(), 30u);
    EXPECT_LE(month["timeline"].size(), 32u);
    EXPECT_EQ(month["heatmap"].size(), 7u);
    EXPECT_EQ(month["heatmap"][0].size(), 24u);
    const Json year = ok("listening_stats", {{"period", "year"}});
    EXPECT_EQ(year["bucket"], "month");
    EXPECT_GE(year["timeline"].size(), 12u);
    EXPECT_LE(year["timeline"].size(), 13u);
    const Json all = ok("listening_stats", {{"period", "Year"}});
    EXPECT_EQ(all["period"], "Year");
    ASSERT_EQ(all["timeline"].size(), 1u);
    EXPECT_EQ(all["timeline"][0]["plays"], 0);
    EXPECT_EQ(all["plays"], 0);
}

TEST_F(ListeningStatsTest, PlaysCountedByLocalTimeAndCredits) {
    int64_t kept = 0, gone = 0, forgotten = 0, recent_fav = 0, two = 0, by_tag = 0;
    const int64_t late = local_time(3, 23, 30);
    build([&](LibraryBuilder& b) {
        const int64_t a1 = b.artist("One");
        const int64_t a2 = b.artist("Two");
        two = a2;
        const int64_t al = b.album({.name = "Al", .artwork = "/art/al.jpg"});
        by_tag = b.composer("By Tag");
        const int64_t by_album_artist = b.composer("By Album Artist");
        kept = b.song({.title = "kept", .album_id = al, .duration = 100, .artist_ids = {a1, a2}});
        gone = b.song({.title = "gone", .duration = 10, .missing = true, .artist_ids = {a1}});
        b.credit_composer(kept, by_tag, "tag");
        b.credit_composer(gone, by_album_artist, "album_artist");
        b.play(kept, late);
        for (int i = 0; i < 5; ++i) b.play(gone, late - 60 * (i + 1));
        const int64_t now = unix_now();
        forgotten =
            b.song({.title = "old fav", .favorite = true, .last_played = now - 366 * 86400});
        recent_fav = b.song({.title = "new fav", .favorite = true, .last_played = now - 86400});
        b.song({.title = "four stars never played", .rating = 4});
    });
    const Json s = ok("listening_stats", {{"period", "month"}});
    EXPECT_EQ(s["plays"], 6);
    EXPECT_DOUBLE_EQ(s["seconds"].get<double>(), 150.0);
    EXPECT_EQ(s["songs"], 2);
    EXPECT_EQ(s["activeDays"], 1);
    ASSERT_EQ(s["topSongs"].size(), 1u);  // the missing song is left out here only
    EXPECT_EQ(s["topSongs"][0]["song"]["id"], kept);
    EXPECT_EQ(s["topSongs"][0]["plays"], 1);
    EXPECT_EQ(names_of(s["topArtists"]), (std::vector<std::string>{"One", "Two"}));
    EXPECT_EQ(s["topArtists"][0]["plays"], 6);
    EXPECT_EQ(s["topArtists"][1]["plays"], 1);
    EXPECT_EQ(s["topArtists"][1]["artworkPath"], "/art/al.jpg");
    EXPECT_EQ(names_of(s["topComposers"]), (std::vector<std::string>{"By Album Artist", "By Tag"}));
    EXPECT_EQ(names_of(s["topAlbums"]), (std::vector<std::string>{"Al"}));
    // Heat map cell of the 23:30 local play.
    std::time_t t = static_cast<std::time_t>(late);
    std::tm tm{};
    localtime_r(&t, &tm);
    EXPECT_EQ(s["heatmap"][tm.tm_wday][23], 6);  // 23:25 to 23:30, all in hour 23
    char label[16];
    std::strftime(label, sizeof label, "%Y-%m-%d", &tm);
    int64_t day_plays = -1;
    for (const auto& p : s["timeline"])
        if (p["label"] == label) day_plays = p["plays"].get<int64_t>();
    EXPECT_EQ(day_plays, 6);
    // Favourites or four stars, not played in the last 365 days: the old favourite and the
    // never played four-star song.
    EXPECT_EQ(s["forgotten"].size(), 2u);
    const auto forgotten_ids = ids_of(s["forgotten"]);
    EXPECT_TRUE(std::find(forgotten_ids.begin(), forgotten_ids.end(), forgotten) !=
                forgotten_ids.end());
    EXPECT_TRUE(std::find(forgotten_ids.begin(), forgotten_ids.end(), recent_fav) ==
                forgotten_ids.end());

    build([&](LibraryBuilder& b) {
        b.exec("INSERT INTO settings (key, value) VALUES ('composer_fallback', 'false')");
    });
    EXPECT_EQ(names_of(ok("listening_stats", {{"period", "all"}})["topComposers"]),
              (std::vector<std::string>{"By Tag"}));
    (void)two;
    (void)by_tag;
}

}  // namespace
}  // namespace zunavo::testing
