// Times the catalogue commands through the dispatcher on a generated library.
//
//   catalogue_bench [--runs N] [--keep DIR] [--songs N] [--only TEXT]
//
// --only times just the cases whose label contains TEXT.
// With --keep the generated data folder is kept in DIR and reused on the next run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "catalogue/library_generator.h"
#include "core/app_state.h"
#include "core/schema.h"
#include "library/artists.h"
#include "library/catalogue_indexes.h"
#include "library/duplicates.h"
#include "library/fts_rank.h"
#include "library/listening_stats.h"
#include "library/prune.h"
#include "library/song_lists.h"
#include "null_services.h"

namespace zunavo::bench {
namespace {

struct Case {
    std::string label;
    std::string command;
    Json args;
    double budget_ms;  // 0: no budget, informational
    // What happens (untimed) before every timed call: nothing, a rating (a listening change,
    // which leaves the catalogue's summaries current), a change to an album row (as a scan
    // makes, after which nothing the catalogue keeps from an earlier call is current) with the
    // call right after it, or the same change with the call once the background refresh of the
    // kept summaries has finished (a call made a moment after the change).
    // Or one song's tag rewritten as the folder watcher writes it, with the call right after.
    // Or the album change made by another program (zunavo-cli scanning beside the desktop),
    // with the call right after.
    enum class Before {
        nothing,
        rating,
        library_change,
        library_change_refreshed,
        song_change,
        other_program_change
    } before = Before::nothing;
};

// A change to the catalogue as a scan makes one: an album's year moves between two values
// (an UPDATE that rewrote the same value would commit nothing).
constexpr const char* kLibraryChange =
    "UPDATE albums SET year = year + 1 - 2 * (year % 2) WHERE id = 1";

// One song's title rewritten with its full-text row, back and forth.
constexpr const char* kSongChange =
    "BEGIN;"
    "UPDATE songs SET title = CASE WHEN title GLOB '* (edit)' THEN substr(title, 1, "
    "length(title) - 7) ELSE title || ' (edit)' END WHERE id = 2;"
    "DELETE FROM songs_fts WHERE rowid = 2;"
    "INSERT INTO songs_fts (rowid, title, artist, album, genre) SELECT id, title, artist, '', '' "
    "FROM songs WHERE id = 2;"
    "COMMIT;";

class Stopwatch {
  public:
    double ms() const {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0_)
            .count();
    }

  private:
    std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::now();
};

// One timed run: its milliseconds, or why it failed.
struct Run {
    double ms = 0;
    std::string error;
};

// Runs `run` (given the run's number) once to warm the caches and `runs` times more, then
// prints the median and the slowest of those. True when the median is over the budget (0: no
// budget) or a run failed.
template <typename RunOnce>
bool time_and_report(const std::string& label, int runs, double budget_ms, RunOnce&& run) {
    std::vector<double> times;
    for (int r = 0; r <= runs; ++r) {
        const Run result = run(r);
        if (!result.error.empty()) {
            std::printf("%-40s FAILED: %s\n", label.c_str(), result.error.c_str());
            return true;
        }
        if (r > 0) times.push_back(result.ms);
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    const bool over = budget_ms > 0 && median >= budget_ms;
    std::printf("%-40s %10.2f %10.2f %8s%s\n", label.c_str(), median, times.back(),
                budget_ms > 0 ? fmt::format("<{:g}", budget_ms).c_str() : "-",
                over ? "  OVER" : "");
    return over;
}

CommandAnswer call(App& app, const std::string& name, const Json& args) {
    std::promise<CommandAnswer> done;
    auto fut = done.get_future();
    app.dispatch(name, args, [&done](CommandAnswer a) { done.set_value(std::move(a)); });
    return fut.get();
}

// The playlist list and playlists of the sizes the page benchmark uses: a normal one of 500
// songs, a smart one of every song of the nineties and a smart "Top rated" capped at 500, both
// by rating. Made once per data folder.
std::vector<Case> playlist_cases(App& app, int64_t songs) {
    int64_t normal = 0, big = 0, top = 0;
    const Json list = call(app, "playlists", Json::object()).value;
    for (const auto& p : list) {
        const auto name = p.value("name", std::string());
        if (name == "Bench 500") normal = p["id"].get<int64_t>();
        if (name == "Bench nineties") big = p["id"].get<int64_t>();
        if (name == "Bench top rated") top = p["id"].get<int64_t>();
    }
    auto smart = [&](const char* name, Json rules, Json limit) {
        const Json set = {{"match", "all"}, {"rules", rules}, {"sort", "rating"}, {"limit", limit}};
        return call(app, "new_playlist", {{"name", name}, {"kind", "smart"}, {"rules", set.dump()}})
            .value["id"]
            .get<int64_t>();
    };
    if (normal == 0) {
        normal = call(app, "new_playlist", {{"name", "Bench 500"}, {"kind", "normal"}})
                     .value["id"]
                     .get<int64_t>();
        Json ids = Json::array();
        for (int64_t i = 0; i < 500; ++i) ids.push_back(1 + i * 97 % songs);
        (void)call(app, "playlist_add", {{"playlistId", normal}, {"songIds", ids}});
    }
    if (big == 0)
        big = smart("Bench nineties",
                    {{{"field", "year"}, {"op", "gte"}, {"value", 1990}},
                     {{"field", "year"}, {"op", "lte"}, {"value", 1999}}},
                    nullptr);
    if (top == 0)
        top = smart("Bench top rated", {{{"field", "rating"}, {"op", "gte"}, {"value", 4}}}, 500);

    std::vector<Case> cases;
    const std::pair<const char*, Case::Before> befores[] = {
        {"", Case::Before::nothing},
        {" (after a rating)", Case::Before::rating},
        {" (after a library change)", Case::Before::library_change},
        {" (a moment after a change)", Case::Before::library_change_refreshed}};
    for (const auto& [when, before] : befores) {
        cases.push_back(
            {fmt::format("playlists{}", when), "playlists", Json::object(), 20, before});
        cases.push_back(
            {fmt::format("playlist nineties{}", when), "playlist", {{"id", big}}, 20, before});
        cases.push_back(
            {fmt::format("playlist top rated{}", when), "playlist", {{"id", top}}, 20, before});
        cases.push_back(
            {fmt::format("playlist normal 500{}", when), "playlist", {{"id", normal}}, 20, before});
    }
    return cases;
}

}  // namespace
}  // namespace zunavo::bench

int main(int argc, char** argv) {
    using namespace zunavo;
    using namespace zunavo::bench;
    int runs = 15;
    std::filesystem::path keep;
    LibrarySize size;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--keep" && i + 1 < argc)
            keep = argv[++i];
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (a == "--songs" && i + 1 < argc)
            size.songs = std::atoll(argv[++i]);
        else {
            std::fprintf(stderr, "usage: %s [--runs N] [--keep DIR] [--songs N] [--only TEXT]\n",
                         argv[0]);
            return 2;
        }
    }
    const bool temporary = keep.empty();
    const std::filesystem::path root =
        temporary ? std::filesystem::temp_directory_path() /
                        fmt::format("zunavo-catalogue-bench-{}", static_cast<long>(getpid()))
                  : keep;
    const DataPaths paths{root / "data", root / "local", root / "cache"};
    const auto db_path = paths.data_dir / "library.db";
    if (!std::filesystem::exists(db_path)) {
        std::filesystem::create_directories(paths.data_dir);
        auto conn = open_library_db(db_path.string());
        if (!conn || !migrate_schema(*conn)) {
            std::fprintf(stderr, "cannot create %s\n", db_path.c_str());
            return 1;
        }
        const auto t0 = std::chrono::steady_clock::now();
        if (auto st = generate_library(*conn, size, unix_now()); !st) {
            std::fprintf(stderr, "generate: %s\n", st.error().text().c_str());
            return 1;
        }
        std::printf("generated %lld songs in %.1f s\n", static_cast<long long>(size.songs),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }

    NullSink sink;
    NullShell shell;
    App app(sink, shell);
    if (auto st = app.setup(paths); !st) {
        std::fprintf(stderr, "setup: %s\n", st.error().text().c_str());
        return 1;
    }
    {
        // What the start-up hook does for the catalogue.
        auto db = app.state().lock_db();
        if (auto st = ensure_catalogue_indexes(*db); !st) {
            std::fprintf(stderr, "indexes: %s\n", st.error().text().c_str());
            return 1;
        }
        (void)db->exec("PRAGMA optimize;");
    }
    const int64_t songs = call(app, "songs_count", Json::object()).value.get<int64_t>();
    const int64_t last_page = std::max<int64_t>(0, songs - 200);

    std::vector<Case> cases;
    const char* sorts[] = {"title",    "artist",     "album",     "year",
                           "duration", "date_added", "play_count"};
    for (const char* sort : sorts)
        for (bool desc : {false, true})
            for (int64_t offset : {int64_t{0}, last_page})
                cases.push_back(
                    {fmt::format("list_songs {} {} @{}", sort, desc ? "desc" : "asc", offset),
                     "list_songs",
                     {{"sort", sort}, {"desc", desc}, {"offset", offset}, {"limit", 200}},
                     20});
    for (const char* q :
         {"n",   "ni",   "nig", "nigh", "b",   "bl",   "blu", "blue", "s",        "su",
          "sum", "summ", "r",   "ro",   "roc", "rock", "e",   "ca",   "night dr", "zzzz"})
        cases.push_back(
            {fmt::format("search_library \"{}\"", q), "search_library", {{"query", q}}, 30});
    for (const char* q : {"n", "s", "ro", "summ"}) {
        cases.push_back({fmt::format("search_library \"{}\" (a moment after a change)", q),
                         "search_library",
                         {{"query", q}},
                         30,
                         Case::Before::library_change_refreshed});
        cases.push_back({fmt::format("search_library \"{}\" (after a rating)", q),
                         "search_library",
                         {{"query", q}},
                         30,
                         Case::Before::rating});
        cases.push_back({fmt::format("search_library \"{}\" (after a library change)", q),
                         "search_library",
                         {{"query", q}},
                         30,
                         Case::Before::library_change});
    }
    const std::pair<const char*, Json> after_song_change[] = {
        {"search_library \"n\"", {{"query", "n"}}},
        {"find_duplicates", Json::object()},
        {"listening_stats month", {{"period", "month"}}},
        {"artists", Json::object()}};
    for (const auto& [label, args] : after_song_change) {
        const std::string l = label;
        cases.push_back({l + " (after a song change)", l.substr(0, l.find(' ')), args, 50,
                         Case::Before::song_change});
    }
    cases.push_back({"artists", "artists", Json::object(), 20});
    cases.push_back(
        {"artists (after a rating)", "artists", Json::object(), 20, Case::Before::rating});
    cases.push_back({"artists (after a library change)", "artists", Json::object(), 20,
                     Case::Before::library_change});
    cases.push_back({"artists (a moment after a change)", "artists", Json::object(), 20,
                     Case::Before::library_change_refreshed});
    // One artist's or album's page: the tighter budget of the design's table.
    for (int64_t id : {1, 77, 4321})
        cases.push_back({fmt::format("artist {}", id), "artist", {{"id", id}}, 10});
    for (int64_t id : {1, 5000, 9999})
        cases.push_back({fmt::format("album {}", id), "album", {{"id", id}}, 10});
    cases.push_back({"folder (top)", "folder", Json::object(), 20});
    cases.push_back({"folder (top, after a library change)", "folder", Json::object(), 20,
                     Case::Before::library_change});
    cases.push_back({"folder (top, a moment after a change)", "folder", Json::object(), 20,
                     Case::Before::library_change_refreshed});
    {
        // An artist's folder and an album's folder, from a song's path.
        auto s = call(app, "get_songs", {{"ids", {1}}}).value;
        if (s.is_array() && !s.empty()) {
            std::filesystem::path p = s[0]["path"].get<std::string>();
            cases.push_back({"folder (album)", "folder", {{"path", p.parent_path().string()}}, 20});
            cases.push_back({"folder (artist)",
                             "folder",
                             {{"path", p.parent_path().parent_path().string()}},
                             20});
            cases.push_back({"folder_songs (top)", "folder_songs", {{"path", kMusicFolder}}, 0});
        }
    }
    for (const char* command : {"library_stats", "artists", "genre_names"})
        cases.push_back({fmt::format("{} (right after another program's change)", command), command,
                         Json::object(), 0, Case::Before::other_program_change});
    cases.push_back({"list_songs title asc @0 (right after another program's change)",
                     "list_songs",
                     {{"sort", "title"}, {"desc", false}, {"offset", 0}, {"limit", 200}},
                     0,
                     Case::Before::other_program_change});
    cases.push_back({"folder (top, right after another program's change)", "folder", Json::object(),
                     0, Case::Before::other_program_change});
    cases.push_back({"library_stats", "library_stats", Json::object(), 20});
    cases.push_back({"library_stats (after a library change)", "library_stats", Json::object(), 20,
                     Case::Before::library_change});
    cases.push_back({"library_stats (a moment after a change)", "library_stats", Json::object(), 20,
                     Case::Before::library_change_refreshed});
    for (const char* p : {"year", "month", "all"})
        cases.push_back(
            {fmt::format("listening_stats {}", p), "listening_stats", {{"period", p}}, 100});
    for (const char* s : {"name", "artist", "year", "recent"})
        cases.push_back({fmt::format("albums {}", s), "albums", {{"sort", s}}, 0});
    cases.push_back({"composers", "composers", Json::object(), 0});
    cases.push_back({"composer 7", "composer", {{"id", 7}}, 0});
    cases.push_back(
        {"list_song_ids title", "list_song_ids", {{"sort", "title"}, {"desc", false}}, 0});
    cases.push_back(
        {"list_song_ids artist", "list_song_ids", {{"sort", "artist"}, {"desc", false}}, 0});
    {
        Json ids = Json::array();
        for (int64_t i = 0; i < 200; ++i) ids.push_back(1 + i * 37 % songs);
        cases.push_back({"get_songs 200", "get_songs", {{"ids", ids}}, 0});
    }
    cases.push_back({"songs_count", "songs_count", Json::object(), 0});
    cases.push_back({"genre_names", "genre_names", Json::object(), 0});
    cases.push_back({"favorite_songs", "favorite_songs", Json::object(), 0});
    cases.push_back({"recent_songs 200", "recent_songs", {{"limit", 200}}, 0});
    cases.push_back({"missing", "missing", Json::object(), 0});
    cases.push_back({"find_duplicates", "find_duplicates", Json::object(), 0});
    for (auto& c : playlist_cases(app, songs)) cases.push_back(std::move(c));

    // A connection that does not report its commits to the App: another program's.
    auto other_program = open_library_db(db_path.string());
    int over = 0;
    std::printf("%-40s %10s %10s %8s\n", "command", "median ms", "max ms", "budget");
    for (const auto& c : cases) {
        if (c.label.find(only) == std::string::npos) continue;
        over += time_and_report(c.label, runs, c.budget_ms, [&](int r) -> Run {
            if (c.before == Case::Before::rating)
                (void)call(app, "rate_song", {{"songId", 2}, {"stars", r % 5}});
            if (c.before == Case::Before::library_change ||
                c.before == Case::Before::library_change_refreshed)
                (void)app.state().lock_db()->exec(kLibraryChange);
            if (c.before == Case::Before::song_change)
                (void)app.state().lock_db()->exec(kSongChange);
            if (c.before == Case::Before::other_program_change) {
                if (!other_program) return {0, other_program.error().text()};
                (void)other_program->exec(kLibraryChange);
            }
            if (c.before == Case::Before::library_change_refreshed &&
                !app.wait_catalogue_current(std::chrono::seconds(10)))
                return {0, "no refresh"};
            const Stopwatch watch;
            const auto a = call(app, c.command, c.args);
            if (!a.ok) return {0, a.value.dump()};
            return {watch.ms(), {}};
        });
    }
    if (std::string("catalogue refresh after a change").find(only) != std::string::npos) {
        // From a change's commit until the background refresh has made every summary kept
        // above current again: the time in which a call still computes for itself. It
        // includes the refresher's wait for the commits to settle. Each change comes after a
        // quiet second, as the refresher spaces out its runs when changes keep coming.
        over += time_and_report("catalogue refresh after a change", runs, 0, [&](int) -> Run {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const Stopwatch watch;
            (void)app.state().lock_db()->exec(kLibraryChange);
            if (!app.wait_catalogue_current(std::chrono::seconds(10))) return {0, "no refresh"};
            return {watch.ms(), {}};
        });
    }
    {
        // Each kind of kept catalogue data computed from scratch on a connection of its own,
        // as the background refresh does after a change (and a command that finds it stale).
        // The large folders, album lists and smart playlists are left out: they compute only
        // what the shared connection has asked for.
        const std::pair<const char*, std::unique_ptr<KeptData> (*)()> kinds[] = {
            {"kept: token counts", kept_token_counts},
            {"kept: artist list", kept_artist_list},
            {"kept: library figures", kept_library_figures},
            {"kept: composer lists", kept_composer_lists},
            {"kept: genre names", kept_genre_names},
            {"kept: listening data", kept_listening_data},
            {"kept: duplicate candidates", kept_duplicate_candidates}};
        auto own = open_library_db(db_path.string());
        for (const auto& [label, make] : kinds) {
            if (!own || std::string(label).find(only) == std::string::npos) continue;
            const auto kind = make();
            over += time_and_report(label, runs, 0, [&](int) -> Run {
                const Stopwatch watch;
                if (const auto st = kind->compute(*own); !st) return {0, st.error().text()};
                const double took = watch.ms();
                kind->discard();
                return {took, {}};
            });
        }
    }
    if (std::string("prune_library").find(only) != std::string::npos) {
        // The scan's prune step (not a command): on the shared connection, under its lock.
        over += time_and_report("prune_library", runs, 500, [&](int) -> Run {
            auto db = app.state().lock_db();
            const Stopwatch watch;
            if (const auto st = prune_library(*db); !st) return {0, st.error().text()};
            return {watch.ms(), {}};
        });
    }
    app.join();
    if (temporary) std::filesystem::remove_all(root);
    std::printf("%d case(s) over budget or failed\n", over);
    return over == 0 ? 0 : 1;
}
