// A whole scan through the headless runner, as the page would start it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "scanner/inotify_watcher.h"
#include "scanner_fixtures.h"

namespace zunavo {
namespace {

using testing::make_audio;
using testing::shell_quote;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Runs zunavo-cli over the given data folder and returns its JSON lines.
std::vector<Json> run_cli(const fs::path& home, const std::string& args) {
    const std::string cmd = "XDG_DATA_HOME=" + shell_quote((home / "data").string()) +
                            " XDG_CACHE_HOME=" + shell_quote((home / "cache").string()) + " " +
                            shell_quote(ZUNAVO_CLI_PATH) + " --timeout 60 " + args;
    std::vector<Json> lines;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return lines;
    char buf[65536];
    while (std::fgets(buf, sizeof buf, p)) {
        auto j = Json::parse(buf, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << buf;
        if (!j.is_discarded()) lines.push_back(j);
    }
    ::pclose(p);
    return lines;
}

// The answer line; the start-up's own scan may print events around it.
Json answer_of(const std::vector<Json>& lines) {
    for (const auto& l : lines)
        if (l.contains("ok")) return l;
    return Json();
}

std::vector<Json> events_named(const std::vector<Json>& lines, const std::string& name) {
    std::vector<Json> out;
    for (const auto& l : lines)
        if (l.contains("event") && l["event"] == name) out.push_back(l["payload"]);
    return out;
}

TEST(CliScan, SetMusicFolderScansAndARescanFindsNothingNew) {
    TempDir home;
    const fs::path music = home / "music";
    make_audio(music / "Artist" / "Album" / "01 - First.mp3",
               {{"title", "First"}, {"artist", "Artist"}}, "-c:a libmp3lame");
    make_audio(music / "Artist" / "Album" / "02 - Second.flac", {}, "-c:a flac");
    write_file(music / "Artist" / "Album" / "broken.wav", "RIFF....");
    write_file(music / "readme.txt", "x");

    const auto first =
        run_cli(home.path(), "--wait library-changed set_music_folder " +
                                 shell_quote(Json({{"path", music.string()}}).dump()));
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(answer_of(first).value("ok", false), true) << Json(first).dump();
    const auto progress = events_named(first, "scan-progress");
    ASSERT_GE(progress.size(), 4u);
    EXPECT_EQ(progress.front()["phase"], "discovering");
    EXPECT_EQ(progress.back()["phase"], "finishing");
    const auto finished = events_named(first, "scan-finished");
    ASSERT_EQ(finished.size(), 1u) << Json(first).dump();
    EXPECT_EQ(finished[0].dump(), R"({"added":3,"updated":0,"missing":0,"removed":0,"total":3})");

    const auto again = run_cli(home.path(), "--wait scan-finished rescan_library");
    const auto second = events_named(again, "scan-finished");
    ASSERT_EQ(second.size(), 1u) << Json(again).dump();
    EXPECT_EQ(second[0].dump(), R"({"added":0,"updated":0,"missing":0,"removed":0,"total":3})");

    const auto settings = run_cli(home.path(), "get_settings");
    const Json answer = answer_of(settings);
    ASSERT_TRUE(answer.contains("value")) << Json(settings).dump();
    const Json& value = answer["value"];
    std::vector<std::string> keys;
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"musicFolder", "folders", "watchEnabled", "scanning",
                                              "composerFallback", "cleanupPatterns"}));
    EXPECT_EQ(value["musicFolder"], music.string());
}

// The runner starts no scan of its own: a command that does not scan leaves a new file of the
// music folder unread and prints nothing but its answer; a rescan then finds it.
TEST(CliScan, OnlyTheCommandDecidesWhetherToScan) {
    TempDir home;
    const fs::path music = home / "music";
    fs::create_directories(music);
    const auto set = run_cli(home.path(), "--wait scan-finished set_music_folder " +
                                              shell_quote(Json({{"path", music.string()}}).dump()));
    ASSERT_EQ(events_named(set, "scan-finished").size(), 1u) << Json(set).dump();
    make_audio(music / "new.mp3", {{"title", "New"}}, "-c:a libmp3lame");

    for (const char* command : {"app_info", "get_settings"}) {
        const auto lines = run_cli(home.path(), command);
        ASSERT_EQ(lines.size(), 1u) << command << ": " << Json(lines).dump();
        EXPECT_EQ(lines[0].value("ok", false), true) << Json(lines).dump();
    }
    const auto settings = answer_of(run_cli(home.path(), "get_settings"));
    EXPECT_EQ(settings["value"]["scanning"], false);

    const auto rescan = run_cli(home.path(), "--wait scan-finished rescan_library");
    const auto finished = events_named(rescan, "scan-finished");
    ASSERT_EQ(finished.size(), 1u) << Json(rescan).dump();
    EXPECT_EQ(finished[0]["added"], 1);
}

// Once the runner has ended, library.db alone is the whole library: a copy of the file without
// its write-ahead log has the songs of a scan and a playlist made after it.
TEST(CliScan, TheLibraryFileAloneHoldsEverythingOnceTheRunnerEnds) {
    TempDir home;
    const fs::path music = home / "music";
    make_audio(music / "one.mp3", {{"title", "One"}}, "-c:a libmp3lame");
    make_audio(music / "two.flac", {{"title", "Two"}}, "-c:a flac");
    const auto scan =
        run_cli(home.path(), "--wait scan-finished set_music_folder " +
                                 shell_quote(Json({{"path", music.string()}}).dump()));
    ASSERT_EQ(events_named(scan, "scan-finished").size(), 1u) << Json(scan).dump();
    const auto made = answer_of(run_cli(
        home.path(), "new_playlist " + shell_quote(R"({"name":"Road Trip","kind":"normal"})")));
    ASSERT_EQ(made.value("ok", false), true) << made.dump();

    const fs::path data = home / "data" / "com.orvik.zunavo";
    const fs::path copy = home / "copy" / "library.db";
    fs::create_directories(copy.parent_path());
    fs::copy_file(data / "library.db", copy);
    auto c = db::Connection::open(copy.string());
    ASSERT_TRUE(c) << c.error().text();
    const auto count = [&](const std::string& sql) {
        auto n = c->query_int(sql);
        return n ? *n : -1;
    };
    EXPECT_EQ(count("SELECT count(*) FROM songs"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM playlists WHERE name = 'Road Trip'"), 1);
    // Nothing was left in the log for the file to need.
    const fs::path log = data / "library.db-wal";
    EXPECT_TRUE(!fs::exists(log) || fs::file_size(log) == 0);
}

// Two processes rescanning one data folder at once: the second waits for the first instead of
// importing the same new files beside it, so both end without a constraint failure and each
// file is imported once.
TEST(CliScan, ScansOfTwoProcessesTakeTurns) {
    TempDir home;
    const fs::path music = home / "music";
    fs::create_directories(music);
    const auto first =
        run_cli(home.path(), "--wait scan-finished set_music_folder " +
                                 shell_quote(Json({{"path", music.string()}}).dump()));
    ASSERT_EQ(events_named(first, "scan-finished").size(), 1u) << Json(first).dump();
    make_audio(home / "one.mp3", {}, "-c:a libmp3lame");
    constexpr int kSongs = 150;
    for (int i = 0; i < kSongs; ++i)
        fs::copy_file(home / "one.mp3", music / ("song " + std::to_string(i) + ".mp3"));

    std::vector<Json> outputs[2];
    std::thread other(
        [&] { outputs[1] = run_cli(home.path(), "--wait scan-finished rescan_library"); });
    outputs[0] = run_cli(home.path(), "--wait scan-finished rescan_library");
    other.join();

    uint64_t added = 0;
    for (const auto& out : outputs) {
        EXPECT_TRUE(events_named(out, "scan-error").empty()) << Json(out).dump();
        const auto finished = events_named(out, "scan-finished");
        ASSERT_EQ(finished.size(), 1u) << Json(out).dump();
        EXPECT_EQ(finished[0]["total"], kSongs);
        added += finished[0]["added"].get<uint64_t>();
    }
    EXPECT_EQ(added, static_cast<uint64_t>(kSongs));
}

// Past the system's limit on watches (lowered to 20 in a user namespace of this test's own),
// the watcher is not set up: the page hears of it once through "scan-error", standard error
// says it once, and the scan of the folder goes on.
TEST(CliScan, WatchLimitIsReportedAndTheScanGoesOn) {
    if (std::system("unshare -Ur true 2>/dev/null") != 0)
        GTEST_SKIP() << "user namespaces are not available";
    TempDir home;
    const fs::path music = home / "music";
    for (int i = 0; i < 50; ++i) fs::create_directories(music / ("folder " + std::to_string(i)));
    make_audio(music / "song.mp3", {}, "-c:a libmp3lame");

    const std::string inner =
        "echo 20 > /proc/sys/user/max_inotify_watches && exec env XDG_DATA_HOME=" +
        shell_quote((home / "data").string()) +
        " XDG_CACHE_HOME=" + shell_quote((home / "cache").string()) + " " +
        shell_quote(ZUNAVO_CLI_PATH) +
        " --timeout 60 --wait scan-finished --wait scan-error set_music_folder " +
        shell_quote(Json({{"path", music.string()}}).dump()) + " 2>&1";
    FILE* p = ::popen(("unshare -Ur sh -c " + shell_quote(inner)).c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::string> lines;
    char buf[65536];
    while (std::fgets(buf, sizeof buf, p)) lines.emplace_back(buf);
    ::pclose(p);

    const std::string limit = scanner::kWatchLimitReached;
    const auto count = [&](const std::string& line) {
        return std::count(lines.begin(), lines.end(), line);
    };
    EXPECT_EQ(count("watcher: " + limit + "\n"), 1) << Json(lines).dump();
    EXPECT_EQ(count(Json({{"event", "scan-error"}, {"payload", limit}}).dump() + "\n"), 1);
    bool finished = false;
    for (const auto& line : lines) {
        const Json j = Json::parse(line, nullptr, false);
        if (!j.is_discarded() && j.value("event", "") == "scan-finished")
            finished = j["payload"]["added"] == 1;
    }
    EXPECT_TRUE(finished) << Json(lines).dump();
}

}  // namespace
}  // namespace zunavo
