/*
 * Checks the listening statistics in two ways: against figures worked out by hand on small
 * libraries, and against reference answers that the tests compute themselves with the C library's
 * calendar or plain SQL. Tests fill the catalogue through build(), whose later calls work on what
 * earlier ones left, then read the statistics through ok() as JSON or by calling listening_stats()
 * with a chosen `now`. Days, months and hours are local ones, so results hang on the process-wide
 * TZ setting. A test that needs a certain zone must set it before it computes a local moment or
 * asks for statistics.
 */
#include "catalogue_fixture.h"

#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/schema.h"
#include "library/listening_stats.h"

namespace zunavo::testing {
namespace {

using ListeningStatsTest = CatalogueTest;

// A fixture of its own, so that three tests can run one long comparison with different row ids.
// The body stands further down, after the helpers it uses.
struct ListeningStatsPlain : CatalogueTest {
    void expect_plain_answers(int64_t shift);
};

// Unix time of a local wall-clock moment `days_ago` days before today.
int64_t local_time(int days_ago, int hour, int minute) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // May give zero or a negative day, which mktime carries into the month before: 2 March less 3
    // days is day -1, that is 27 February in a common year.
    tm.tm_mday -= days_ago;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = 0;
    // Today's daylight saving flag may not hold on the target day; -1 makes mktime work it out,
    // where a stale flag could move the result by an hour.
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
    // A month is 30 times 24 hours and normally touches 31 local dates. A clock change inside it
    // can make that 32 (from 23:15 to 00:15) or 30 (from 00:15 to 23:15), hence the range.
    EXPECT_GE(month["timeline"].size(), 30u);
    EXPECT_LE(month["timeline"].size(), 32u);
    EXPECT_EQ(month["heatmap"].size(), 7u);
    EXPECT_EQ(month["heatmap"][0].size(), 24u);
    const Json year = ok("listening_stats", {{"period", "year"}});
    EXPECT_EQ(year["bucket"], "month");
    // 365 days back usually lands in the same month a year earlier, which gives 13 labels. It is
    // 12 when a leap day lies between and today ends a month: 31 December 2028 goes back to 1
    // January 2028.
    EXPECT_GE(year["timeline"].size(), 12u);
    EXPECT_LE(year["timeline"].size(), 13u);
    // The period is matched by exact case: "Year" is echoed back but not handled as "year", and an
    // empty history then gives one bucket with no plays instead of twelve or more.
    const Json all = ok("listening_stats", {{"period", "Year"}});
    EXPECT_EQ(all["period"], "Year");
    ASSERT_EQ(all["timeline"].size(), 1u);
    EXPECT_EQ(all["timeline"][0]["plays"], 0);
    EXPECT_EQ(all["plays"], 0);
}

// The process's time zone set to `zone` for the guard's life, then given back.
class ZoneGuard {
  public:
    explicit ZoneGuard(const char* zone) {
        // Copied into a string at once, because the setenv below may overwrite or free the text
        // that getenv points to.
        if (const char* old = std::getenv("TZ")) saved_ = old;
        setenv("TZ", zone, 1);
        // localtime_r need not read TZ again by itself, so the new zone is loaded here explicitly.
        tzset();
    }
    ~ZoneGuard() {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // A copy would give the old zone back a second time, perhaps while the first guard is still
    // meant to hold.
    ZoneGuard(const ZoneGuard&) = delete;
    ZoneGuard& operator=(const ZoneGuard&) = delete;

  private:
    // Empty when TZ was not set at all, which differs from TZ set to an empty text; the destructor
    // unsets the variable in that case.
    std::optional<std::string> saved_;
};

// Unix time of a local wall-clock moment in the current zone.
int64_t local_moment(int year, int month, int day, int hour, int minute) {
    // The zone is whatever TZ says at the time of the call, so a ZoneGuard has to be in place
    // first. Month and day count from 1, as in the case tables.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

// The local labels ("%Y-%m-%d" or "%Y-%m") of every date, or month, from that of `from` to that
// of `to`, walked by the C library's own calendar arithmetic at local noon.
std::vector<std::string> local_labels(int64_t from, int64_t to, bool by_day) {
    const auto local = [](int64_t t) {
        const std::time_t tt = static_cast<std::time_t>(t);
        std::tm tm{};
        localtime_r(&tt, &tm);
        return tm;
    };
    const char* format = by_day ? "%Y-%m-%d" : "%Y-%m";
    const auto label = [&](const std::tm& tm) {
        char text[16];
        std::strftime(text, sizeof text, format, &tm);
        return std::string(text);
    };
    const std::string last = label(local(to));
    std::tm tm = local(from);
    // Noon keeps clear of clock changes around midnight, so that adding a day cannot land in a
    // skipped hour and slip to another date.
    tm.tm_hour = 12;
    tm.tm_min = tm.tm_sec = 0;
    // From the 31st, a step of one month would pass over short months: 31 January plus one is "31
    // February", which mktime turns into 3 March.
    if (!by_day) tm.tm_mday = 1;
    std::vector<std::string> labels;
    for (;;) {
        // mktime writes the flag it found back into `tm`, so it must be reset before each step or
        // the last date's setting would carry over a clock change.
        tm.tm_isdst = -1;
        // Called for its effect on `tm`: it turns 32 March into 1 April and a thirteenth month
        // into January of the next year, before the label is made.
        std::mktime(&tm);
        labels.push_back(label(tm));
        // Labels are zero-padded with the year first, so comparing them as text follows date
        // order. The label of `to` is included, and a range within one date gives one label.
        if (labels.back() >= last) return labels;
        if (by_day)
            ++tm.tm_mday;
        else
            ++tm.tm_mon;
    }
}

// The timeline has every local date (or month) of its period once, in order, however the
// period's start falls against the days on which the clocks change: a month that ends just
// after local midnight began in the last hour before midnight in winter time, so that steps of
// 24 hours would pass over the day on which summer time begins, and its plays.
TEST_F(ListeningStatsTest, TimelineHasEveryLocalDateAcrossClockChanges) {
    struct Case {
        const char* zone;
        int now[5];         // local year, month, day, hour, minute
        int change_day[3];  // a date of the period on which the clocks change
    } cases[] = {
        {"America/New_York", {2026, 3, 20, 0, 15}, {2026, 3, 8}},
        {"Europe/Berlin", {2026, 4, 10, 0, 30}, {2026, 3, 29}},
        {"Australia/Sydney", {2026, 10, 20, 0, 10}, {2026, 10, 4}},
        // The clocks go from 24:00 to 01:00: that date has no midnight.
        {"America/Santiago", {2026, 9, 15, 0, 20}, {2026, 9, 6}},
        // Winter time begins: a 25-hour day, whose date must come once.
        {"America/New_York", {2026, 11, 20, 23, 15}, {2026, 11, 1}},
        {"Europe/London", {2026, 4, 1, 0, 5}, {2026, 3, 29}},
    };
    for (const auto& c : cases) {
        // Must come before both local_moment calls, which read the zone. It ends with each pass,
        // also when an ASSERT leaves the test early.
        const ZoneGuard zone(c.zone);
        const int64_t now = local_moment(c.now[0], c.now[1], c.now[2], c.now[3], c.now[4]);
        const int64_t played =
            local_moment(c.change_day[0], c.change_day[1], c.change_day[2], 12, 0);
        // Plays of the zone before are deleted, so exactly one play is left; the songs of earlier
        // passes stay but have no plays.
        build([&](LibraryBuilder& b) {
            b.exec("DELETE FROM play_history");
            const int64_t song = b.song({.title = "on the day", .duration = 60});
            b.play(song, played);
        });
        for (const std::string period : {"month", "year"}) {
            SCOPED_TRACE(std::string(c.zone) + " " + period);
            const bool by_day = period == "month";
            auto db = f.app.state().lock_db();
            auto stats = listening_stats(*db, period, true, now);
            ASSERT_TRUE(stats) << stats.error().text();
            std::vector<std::string> labels;
            // Summed apart from stats->plays, because a play whose date is lacking in the timeline
            // would still be in the total.
            int64_t shown = 0;
            for (const auto& p : stats->timeline) {
                labels.push_back(p.label);
                shown += p.plays;
            }
            // For New York, 20 March 00:15 less 2,592,000 seconds is 17 February 23:15, since the
            // summer day has 23 hours: 32 dates, one more than steps of 24 hours would suggest.
            const int64_t since = now - (by_day ? 2'592'000 : 31'536'000);
            // Comparing the whole lists catches a missing date, a repeated one and a wrong order
            // at once.
            EXPECT_EQ(labels, local_labels(since, now, by_day));
            EXPECT_EQ(stats->plays, 1);
            EXPECT_EQ(shown, 1) << "the play on the day of the change is in the timeline";
        }
    }
}

TEST_F(ListeningStatsTest, PlaysCountedByLocalTimeAndCredits) {
    int64_t kept = 0, gone = 0, forgotten = 0, recent_fav = 0, two = 0, by_tag = 0;
    // Half an hour before local midnight, where counting by UTC would in many zones put the play
    // on another date or hour.
    const int64_t late = local_time(3, 23, 30);
    build([&](LibraryBuilder& b) {
        const int64_t a1 = b.artist("One");
        const int64_t a2 = b.artist("Two");
        two = a2;
        const int64_t al = b.album({.name = "Al", .artwork = "/art/al.jpg"});
        by_tag = b.composer("By Tag");
        const int64_t by_album_artist = b.composer("By Album Artist");
        kept = b.song({.title = "kept", .album_id = al, .duration = 100, .artist_ids = {a1, a2}});
        // A missing song still counts in the totals, the heat map, the artists and the composers;
        // without an album it adds nothing to the top albums.
        gone = b.song({.title = "gone", .duration = 10, .missing = true, .artist_ids = {a1}});
        b.credit_composer(kept, by_tag, "tag");
        b.credit_composer(gone, by_album_artist, "album_artist");
        b.play(kept, late);
        // Plays at 23:29 down to 23:25, so that with the one at 23:30 they share one date and one
        // hour.
        for (int i = 0; i < 5; ++i) b.play(gone, late - 60 * (i + 1));
        const int64_t now = unix_now();
        // One day beyond the 365-day limit, while the other favourite was played yesterday and
        // must stay out of the list.
        forgotten =
            b.song({.title = "old fav", .favorite = true, .last_played = now - 366 * 86400});
        recent_fav = b.song({.title = "new fav", .favorite = true, .last_played = now - 86400});
        b.song({.title = "four stars never played", .rating = 4});
    });
    const Json s = ok("listening_stats", {{"period", "month"}});
    EXPECT_EQ(s["plays"], 6);
    // One play of 100 seconds and five of 10.
    EXPECT_DOUBLE_EQ(s["seconds"].get<double>(), 150.0);
    EXPECT_EQ(s["songs"], 2);
    EXPECT_EQ(s["activeDays"], 1);
    ASSERT_EQ(s["topSongs"].size(), 1u);  // the missing song is left out here only
    EXPECT_EQ(s["topSongs"][0]["song"]["id"], kept);
    EXPECT_EQ(s["topSongs"][0]["plays"], 1);
    // "One" is credited on both songs and gets 1 + 5 = 6 plays; "Two" is only on the kept song and
    // gets 1. A play counts in full for each credited artist.
    EXPECT_EQ(names_of(s["topArtists"]), (std::vector<std::string>{"One", "Two"}));
    EXPECT_EQ(s["topArtists"][0]["plays"], 6);
    EXPECT_EQ(s["topArtists"][1]["plays"], 1);
    // The artist was given no picture of its own here; the path is that of the album of a played
    // song.
    EXPECT_EQ(s["topArtists"][1]["artworkPath"], "/art/al.jpg");
    // Five plays of the missing song against one of the kept song, with the album artist credit
    // counted because the fallback setting has not been turned off yet.
    EXPECT_EQ(names_of(s["topComposers"]), (std::vector<std::string>{"By Album Artist", "By Tag"}));
    EXPECT_EQ(names_of(s["topAlbums"]), (std::vector<std::string>{"Al"}));
    // Heat map cell of the 23:30 local play.
    std::time_t t = static_cast<std::time_t>(late);
    std::tm tm{};
    localtime_r(&t, &tm);
    EXPECT_EQ(s["heatmap"][tm.tm_wday][23], 6);  // 23:25 to 23:30, all in hour 23
    char label[16];
    std::strftime(label, sizeof label, "%Y-%m-%d", &tm);
    // Starts at -1, so that a label absent from the timeline can be told from a day with no plays.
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

    // With the fallback off, credits whose source is "album_artist" no longer count, so the
    // composer with five plays goes and the one from the tag stays.
    build([&](LibraryBuilder& b) {
        b.exec("INSERT INTO settings (key, value) VALUES ('composer_fallback', 'false')");
    });
    EXPECT_EQ(names_of(ok("listening_stats", {{"period", "all"}})["topComposers"]),
              (std::vector<std::string>{"By Tag"}));
    (void)two;
    (void)by_tag;
}

// Plays recorded after the statistics were made count in the next ones, with the played
// song's figures as they are now; a song taken out of the catalogue takes its plays along.
TEST_F(ListeningStatsTest, FollowsNewPlaysAndCatalogueChanges) {
    int64_t old_song = 0, new_song = 0;
    build([&](LibraryBuilder& b) {
        const int64_t al = b.album({.name = "Al", .artwork = "/art/al.jpg"});
        old_song = b.song({.title = "old", .album_id = al, .duration = 100});
        new_song = b.song({.title = "new", .duration = 10});
        b.play(old_song, local_time(2, 10, 0));
        b.play(old_song, local_time(1, 10, 0));
    });
    struct Want {
        int64_t plays, songs;
        double seconds;
        int64_t top_song, top_plays;
    };
    // Besides the given figures, checks that timeline and heat map each add up to the play count,
    // so a new play that reaches the totals but not the buckets is noticed.
    auto expect = [&](const Want& w, const std::string& when) {
        const Json s = ok("listening_stats", {{"period", "month"}});
        EXPECT_EQ(s["plays"], w.plays) << when;
        EXPECT_EQ(s["songs"], w.songs) << when;
        EXPECT_DOUBLE_EQ(s["seconds"].get<double>(), w.seconds) << when;
        // Guards the [0] below; inside a lambda a failed ASSERT leaves only the lambda, and the
        // test goes on with its next step.
        ASSERT_FALSE(s["topSongs"].empty()) << when;
        EXPECT_EQ(s["topSongs"][0]["song"]["id"], w.top_song) << when;
        EXPECT_EQ(s["topSongs"][0]["plays"], w.top_plays) << when;
        int64_t in_timeline = 0, in_heatmap = 0;
        for (const auto& p : s["timeline"]) in_timeline += p["plays"].get<int64_t>();
        for (const auto& row : s["heatmap"])
            for (const auto& n : row) in_heatmap += n.get<int64_t>();
        EXPECT_EQ(in_timeline, w.plays) << when;
        EXPECT_EQ(in_heatmap, w.plays) << when;
    };
    expect({2, 1, 200, old_song, 2}, "at first");
    for (int i = 0; i < 3; ++i) (void)ok("played", {{"songId", new_song}});
    // 2 × 100 + 3 × 10 = 230 seconds; three plays against two also put the new song first.
    expect({5, 2, 230, new_song, 3}, "after three plays");
    build([&](LibraryBuilder& b) {
        b.exec("UPDATE songs SET duration = 20 WHERE id = " + std::to_string(new_song));
    });
    // Earlier plays are valued at the song's present length: 200 + 3 × 20 = 260, without any new
    // play.
    expect({5, 2, 260, new_song, 3}, "after a length changed");
    build([&](LibraryBuilder& b) {
        b.exec("DELETE FROM songs WHERE id = " + std::to_string(new_song));
    });
    // Only the row in songs was deleted, yet the figures are back to those of the first call.
    expect({2, 1, 200, old_song, 2}, "after the song went");
    (void)ok("played", {{"songId", old_song}});
    expect({3, 1, 300, old_song, 3}, "after another play");
}

// Rows of a statement as SQL values, for reference answers computed in the test.
std::vector<std::vector<db::Value>> value_rows(db::Connection& conn, const std::string& sql,
                                               const std::vector<db::Value>& values) {
    // The values are bound to the statement's parameters in order. A failed prepare gives no rows
    // and marks the test as failed.
    std::vector<std::vector<db::Value>> out;
    auto st = conn.prepare(sql);
    EXPECT_TRUE(st) << sql;
    if (!st) return out;
    EXPECT_TRUE(st->bind_all(values));
    while (true) {
        auto row = st->step();
        EXPECT_TRUE(row) << sql;
        // An empty `row` is an error, already reported above; a false value inside it is the
        // normal end of the rows.
        if (!row || !*row) break;
        std::vector<db::Value> r;
        for (int c = 0; c < st->column_count(); ++c) r.push_back(st->get_value(c));
        out.push_back(std::move(r));
    }
    return out;
}

// Every row id of the library's songs, albums, artists, composers, credits and plays moved by
// `shift`: those of even rows, so the library holds ids of both kinds.
std::string shift_even_ids(int64_t shift) {
    // With a shift of 2,147,483,648, id 4 becomes 2,147,483,652 and id 5 stays. The same rule
    // applied to ids and to the columns that refer to them keeps them matched, and a NULL album_id
    // falls to ELSE and stays NULL.
    const auto moved = [&](const char* column) {
        return fmt::format("CASE WHEN {0} % 2 = 0 THEN {0} + {1} ELSE {0} END", column, shift);
    };
    // The tables change one after another, so references dangle for a while; deferring puts the
    // foreign key checks off until COMMIT.
    std::string sql = "PRAGMA defer_foreign_keys = ON; BEGIN;";
    for (const auto& [table, columns] :
         std::vector<std::pair<std::string, std::vector<const char*>>>{
             {"songs", {"id", "album_id"}},
             {"albums", {"id", "artist_id"}},
             {"artists", {"id"}},
             {"composers", {"id"}},
             {"song_artists", {"rowid", "song_id", "artist_id"}},
             {"song_composers", {"rowid", "song_id", "composer_id"}},
             {"play_history", {"id", "song_id"}},
             {"playlist_songs", {"song_id"}},
             {"songs_fts", {"rowid"}}}) {
        sql += "UPDATE " + table + " SET ";
        for (size_t i = 0; i < columns.size(); ++i)
            sql += (i ? ", " : "") + std::string(columns[i]) + " = " + moved(columns[i]);
        sql += ";";
    }
    return sql + "COMMIT;";
}

// The statistics against the straightforward SQL of each figure (local time by SQLite's own
// 'localtime'), in a zone with daylight saving time, on a library with plays of missing songs,
// songs without album, several credits per song, composer credits of both sources and plays
// a second around the clock changes, before 1971 and after 2037; with the ids this program
// writes, and with ids beyond 32 bits, as another program may write them.
TEST_F(ListeningStatsPlain, MatchesThePlainQueriesAcrossClockChanges) {
    expect_plain_answers(0);
}

// The moved ids no longer fit a signed 32-bit integer but still fit an unsigned one, a case the
// larger shift below does not cover.
TEST_F(ListeningStatsPlain, MatchesThePlainQueriesWithIdsFromTwoToTheThirtyOne) {
    expect_plain_answers(int64_t{1} << 31);
}

TEST_F(ListeningStatsPlain, MatchesThePlainQueriesWithIdsBeyondThirtyTwoBits) {
    expect_plain_answers(5'000'000'000);
}

// Builds one varied library in New York time, then compares each figure with its own SQL for both
// fallback settings and the three periods. `shift` moves the even ids; 0 leaves the ids as
// written.
void ListeningStatsPlain::expect_plain_answers(int64_t shift) {
    const char* old_tz = std::getenv("TZ");
    const std::string saved = old_tz ? old_tz : "";
    setenv("TZ", "America/New_York", 1);
    tzset();
    const int64_t now = unix_now() - 1800;  // plays keep clear of the period edges
    build([&](LibraryBuilder& b) {
        const auto ids = fill_varied_library(b, 120, 11, now);
        // Seconds at which New York's clocks change. In spring, -1 is 01:59:59 and 0 is 03:00:00;
        // in autumn, -1 is 01:59:59 in summer time and 0 is 01:00:00 in winter time, so that hour
        // comes twice.
        for (int64_t change : {1741503600, 1762063200, 1772953200, 1793512800})
            for (int64_t d : {-3601, -1, 0, 1, 3599})
                if (change + d < now) b.play(ids[static_cast<size_t>(change % 7)], change + d);
        // Still 31 December 1969, 19:01:40, in New York, but not below the start of 0 used for
        // "all".
        b.play(ids[3], 100);            // 1970
        b.play(ids[4], 2'200'000'000);  // 2039, after now: counted, in no timeline bucket
        // Like the play above, beyond 2,147,483,647, the largest signed 32-bit time.
        b.play(ids[5], 2'194'000'000);  // 2039, in summer time by the zone's rules
        // Runs last, so that the ids in play_history move together with the songs they belong to.
        if (shift != 0) b.exec(shift_even_ids(shift));
    });
    for (const bool fallback : {true, false}) {
        build([&](LibraryBuilder& b) {
            b.exec(std::string("INSERT OR REPLACE INTO settings (key, value) VALUES "
                               "('composer_fallback', '") +
                   (fallback ? "true" : "false") + "')");
        });
        for (const std::string period : {"month", "year", "all"}) {
            const Json got = ok("listening_stats", {{"period", period}});
            // Read a moment after the command took its own time, so the two starts may differ
            // slightly; this does no harm because plays keep clear of the edges.
            const int64_t since = period == "year"    ? unix_now() - 31'536'000
                                  : period == "month" ? unix_now() - 2'592'000
                                                      : 0;
            const std::string what = period + (fallback ? " fallback" : " tag only");
            // Taken after ok() and given up at the end of the pass, so no command runs while the
            // test holds the database.
            auto db = f.app.state().lock_db();
            auto rows = [&](const std::string& sql) { return value_rows(*db, sql, {since}); };
            const auto totals = rows(
                "SELECT COUNT(*), COALESCE(SUM(s.duration), 0), COUNT(DISTINCT h.song_id), "
                "COUNT(DISTINCT date(h.played_at, 'unixepoch', 'localtime')) FROM "
                "play_history h JOIN songs s ON s.id = h.song_id WHERE h.played_at >= ?1");
            // Also protects the lines below: with no plays, COALESCE gives an integer 0, on which
            // std::get<double> would throw.
            ASSERT_GT(std::get<int64_t>(totals[0][0]), 10) << what;
            EXPECT_EQ(got["plays"], std::get<int64_t>(totals[0][0])) << what;
            EXPECT_DOUBLE_EQ(got["seconds"].get<double>(), std::get<double>(totals[0][1])) << what;
            EXPECT_EQ(got["songs"], std::get<int64_t>(totals[0][2])) << what;
            EXPECT_EQ(got["activeDays"], std::get<int64_t>(totals[0][3])) << what;

            std::map<std::string, std::pair<int64_t, double>> buckets;
            for (const auto& r :
                 rows(fmt::format("SELECT strftime('{}', h.played_at, 'unixepoch', 'localtime'), "
                                  "COUNT(*), COALESCE(SUM(s.duration), 0) FROM play_history h "
                                  "JOIN songs s ON s.id = h.song_id WHERE h.played_at >= ?1 "
                                  "GROUP BY 1",
                                  period == "month" ? "%Y-%m-%d" : "%Y-%m")))
                buckets[std::get<std::string>(r[0])] = {std::get<int64_t>(r[1]),
                                                        std::get<double>(r[2])};
            int64_t shown = 0;
            // Walks the timeline and not the SQL buckets: dates without plays are missing from the
            // SQL and must show 0, while the plays of 2039 have a bucket in the SQL but no place
            // in the timeline.
            for (const auto& p : got["timeline"]) {
                const auto it = buckets.find(p["label"].get<std::string>());
                const int64_t plays = it == buckets.end() ? 0 : it->second.first;
                EXPECT_EQ(p["plays"], plays) << what << " " << p["label"];
                if (it != buckets.end()) {
                    EXPECT_DOUBLE_EQ(p["seconds"].get<double>(), it->second.second) << what;
                }
                shown += plays;
            }
            // Makes sure that the loop met real plays and did not merely compare zeros.
            EXPECT_GT(shown, 0) << what;

            // Rows are weekdays from 0 for Sunday, as in tm_wday, and columns are hours; cells
            // without plays stay 0 because GROUP BY returns no row for them.
            std::array<std::array<int64_t, 24>, 7> heat{};
            for (const auto& r :
                 rows("SELECT CAST(strftime('%w', played_at, 'unixepoch', 'localtime') AS "
                      "INTEGER), CAST(strftime('%H', played_at, 'unixepoch', 'localtime') AS "
                      "INTEGER), COUNT(*) FROM play_history WHERE played_at >= ?1 GROUP BY 1, 2"))
                heat[static_cast<size_t>(std::get<int64_t>(r[0]))]
                    [static_cast<size_t>(std::get<int64_t>(r[1]))] = std::get<int64_t>(r[2]);
            EXPECT_EQ(got["heatmap"], Json(heat)) << what;

            // Top lists: the same counts position by position, and each entry's own figures
            // (entries with equal counts may come in another order).
            auto check_top = [&](const Json& list, const std::string& sql, const char* key) {
                // Columns are id, name, count and artwork path; for songs the name is a dummy 0
                // and the last column is the time of the latest play.
                const auto want = rows(sql);
                ASSERT_EQ(list.size(), std::min<size_t>(10, want.size())) << what << " " << key;
                for (size_t i = 0; i < list.size(); ++i) {
                    // A song's id lies one level down, under "song"; the other lists have it in
                    // the entry itself.
                    const Json& item = key == std::string("song") ? list[i]["song"] : list[i];
                    EXPECT_EQ(list[i]["plays"], std::get<int64_t>(want[i][2])) << what << key;
                    bool found = false;
                    // Searches the full SQL result, not just its first ten rows: with equal counts
                    // at tenth place, the list may rightly hold an entry that the SQL puts
                    // eleventh.
                    for (const auto& w : want)
                        if (std::get<int64_t>(w[0]) == item["id"].get<int64_t>()) {
                            found = true;
                            EXPECT_EQ(list[i]["plays"], std::get<int64_t>(w[2])) << what << key;
                            if (key != std::string("song")) {
                                EXPECT_EQ(item["name"], std::get<std::string>(w[1])) << what;
                                EXPECT_EQ(item["artworkPath"],
                                          std::holds_alternative<std::string>(w[3])
                                              ? Json(std::get<std::string>(w[3]))
                                              : Json(nullptr))
                                    << what << key;
                            } else {
                                // Compares times of the latest play instead of ids, so two songs
                                // equal in both count and time may stand in either order.
                                EXPECT_EQ(std::get<int64_t>(w[3]), std::get<int64_t>(want[i][3]))
                                    << what << ": ties on plays go to the latest play";
                            }
                        }
                    EXPECT_TRUE(found) << what << " " << key << " " << item["id"];
                }
            };
            check_top(got["topSongs"],
                      "SELECT h.song_id, 0, COUNT(*) AS n, MAX(h.played_at) FROM play_history h "
                      "JOIN songs s ON s.id = h.song_id WHERE h.played_at >= ?1 AND s.missing = "
                      "0 GROUP BY h.song_id ORDER BY n DESC, MAX(h.played_at) DESC",
                      "song");
            // The LEFT JOIN keeps plays of songs without an album. An artist played from several
            // albums gets the path that sorts last as text.
            check_top(got["topArtists"],
                      "SELECT ar.id, ar.name, COUNT(*) AS n, MAX(al.artwork_path) FROM "
                      "play_history h JOIN song_artists sa ON sa.song_id = h.song_id JOIN "
                      "artists ar ON ar.id = sa.artist_id JOIN songs s ON s.id = h.song_id LEFT "
                      "JOIN albums al ON al.id = s.album_id WHERE h.played_at >= ?1 GROUP BY "
                      "ar.id ORDER BY n DESC",
                      "artist");
            // With the fallback off, the source condition goes into the join itself, so plays with
            // no tag credit drop out of the count.
            check_top(got["topComposers"],
                      fmt::format("SELECT c.id, c.name, COUNT(*) AS n, MAX(al.artwork_path) FROM "
                                  "play_history h JOIN song_composers sc ON sc.song_id = "
                                  "h.song_id{} JOIN composers c ON c.id = sc.composer_id JOIN "
                                  "songs s ON s.id = h.song_id LEFT JOIN albums al ON al.id = "
                                  "s.album_id WHERE h.played_at >= ?1 GROUP BY c.id ORDER BY n "
                                  "DESC",
                                  fallback ? "" : " AND sc.source = 'tag'"),
                      "composer");
            // Plain joins here: plays of songs without an album belong to no entry.
            check_top(got["topAlbums"],
                      "SELECT al.id, al.name, COUNT(*) AS n, al.artwork_path FROM play_history h "
                      "JOIN songs s ON s.id = h.song_id JOIN albums al ON al.id = s.album_id "
                      "WHERE h.played_at >= ?1 GROUP BY al.id ORDER BY n DESC",
                      "album");
        }
    }
    // The old pointer only tells whether TZ was set; its text comes from the copy made before
    // setenv.
    if (old_tz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace zunavo::testing
