#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/owned_folder.h"
#include "core/schema.h"
#include "core/settings.h"
#include "core/write_lock.h"
#include "support/app_fixture.h"
#include "support/busy_watch.h"
#include "support/library_fixture.h"

namespace zunavo {
namespace {

namespace fs = std::filesystem;

TEST(Startup, FirstAndSecondStart) {
    testing::TempDir dir;
    const DataPaths paths{dir / "data", dir / "local", dir / "cache"};
    {
        testing::FakeShell shell;
        testing::RecordingSink sink;
        App app(sink, shell);
        ASSERT_TRUE(app.setup(paths));
        EXPECT_TRUE(fs::is_directory(paths.local_dir / "artwork"));
        // The process's own folder of playable copies, under the shared one.
        const fs::path playback = app.state().playback_dir;
        EXPECT_TRUE(fs::is_directory(playback));
        EXPECT_EQ(playback.parent_path(), paths.cache_dir / "playback");
        EXPECT_EQ(shell.granted, (std::vector<fs::path>{paths.local_dir / "artwork", playback}));
        // The program's own folders serve every file they hold.
        EXPECT_EQ(shell.granted_files.at(paths.local_dir / "artwork"), GrantedFiles::every_file);
        EXPECT_EQ(shell.granted_files.at(playback), GrantedFiles::every_file);
        EXPECT_TRUE(shell.tray_built);
        auto db = app.state().lock_db();
        EXPECT_EQ(*db->query_int("PRAGMA user_version"), 9);
        EXPECT_EQ(*db->query_int("SELECT count(*) FROM playlists WHERE kind = 'smart'"), 2);
        ASSERT_TRUE(
            set_setting(*db, "library_folders",
                        Json::array({(dir / "music").string(), (dir / "gone").string()}).dump()));
    }
    // Leftovers of the first run.
    std::ofstream(paths.cache_dir / "playback" / "0123456789abcdef.wav") << "x";
    fs::create_directories(paths.local_dir / "clipboard" / "copy");
    std::ofstream(paths.local_dir / "clipboard" / "copy" / "01 a.mp3") << "x";
    std::ofstream(paths.local_dir / "artwork" / "cover.jpg") << "x";
    fs::create_directories(dir / "music");

    testing::FakeShell shell;
    testing::RecordingSink sink;
    App app(sink, shell);
    ASSERT_TRUE(app.setup(paths));
    // An existing music folder starts the first scan (and its loudness run) at start-up.
    ASSERT_TRUE(app.wait_idle(testing::kHangBound));
    std::vector<std::string> names;
    for (const auto& e : sink.snapshot()) names.push_back(e.name);
    EXPECT_NE(std::find(names.begin(), names.end(), "scan-finished"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "library-changed"), names.end());
    EXPECT_FALSE(fs::exists(paths.cache_dir / "playback" / "0123456789abcdef.wav"));
    EXPECT_TRUE(fs::is_empty(app.state().playback_dir));
    EXPECT_FALSE(fs::exists(paths.local_dir / "clipboard"));
    EXPECT_TRUE(fs::exists(paths.local_dir / "artwork" / "cover.jpg"));
    // The existing music folder is granted; the missing one is skipped but stays listed.
    EXPECT_EQ(shell.granted.back(), dir / "music");
    EXPECT_EQ(shell.granted.size(), 3u);
    // A music folder serves only its songs and pictures.
    EXPECT_EQ(shell.granted_files.at(dir / "music"), GrantedFiles::songs_and_pictures);
    auto db = app.state().lock_db();
    EXPECT_EQ(*db->query_int("SELECT count(*) FROM playlists"), 2);
    EXPECT_NE((**get_setting(*db, "library_folders")).find("gone"), std::string::npos);
}

// Each process keeps its playable copies and its clipboard staging in folders of its own,
// locked for the process's life: a start removes what processes that ended left behind and
// keeps what running ones use (the desktop program playing from a copy while zunavo-cli runs).
TEST(Startup, AStartRemovesOnlyTheTemporaryFilesNoRunningProcessOwns) {
    testing::TempDir dir;
    const DataPaths paths = testing::data_paths_in(dir);
    const fs::path playback_root = paths.cache_dir / "playback";
    const fs::path clipboard_root = paths.local_dir / "clipboard";
    const fs::path song = dir / "music" / "a.ogg";
    fs::create_directories(song.parent_path());
    std::ofstream(song) << "audio";

    // A process that ended leaves its folders as they were (a killed one too: the kernel drops
    // its locks), and an older version left its copies in the shared folder itself.
    fs::path dead_copies, dead_staged;
    {
        auto copies = OwnedFolder::claim(playback_root);
        auto staged = OwnedFolder::claim(clipboard_root);
        ASSERT_TRUE(copies && staged);
        dead_copies = copies->path();
        dead_staged = staged->path();
        std::ofstream(dead_copies / "00000000000000d1.wav") << "x";
        fs::create_directories(dead_staged / "Mix");
        std::ofstream(dead_staged / "Mix" / "Mix.m3u") << "x";
    }
    std::ofstream(playback_root / "00000000000000d2.wav") << "x";

    // The running program: a copy it plays from and songs it staged for the clipboard.
    testing::FakeShell live_shell;
    testing::RecordingSink live_sink;
    auto live = std::make_unique<App>(live_sink, live_shell);
    ASSERT_TRUE(live->open(paths));
    EXPECT_FALSE(fs::exists(dead_copies));
    EXPECT_FALSE(fs::exists(dead_staged));
    EXPECT_FALSE(fs::exists(playback_root / "00000000000000d2.wav"));
    const fs::path live_copies = live->state().playback_dir;
    std::ofstream(live_copies / "00000000000000aa.wav") << "x";
    int64_t id = 0;
    {
        auto db = live->state().lock_db();
        id = testing::LibraryBuilder(*db).song(
            {.path = song.string(), .title = "A", .artist = "B", .duration = 60});
    }
    testing::command_ok(*live, "copy_songs_to_clipboard", {{"songIds", {id}}, {"name", "Mix"}});
    ASSERT_EQ(live_shell.clipboard.size(), 1u);
    const fs::path live_staged = live_shell.clipboard.front();
    ASSERT_TRUE(fs::exists(live_staged / "Mix.m3u"));

    // zunavo-cli starts beside it and ends: it stops its app and exits at once, and leaves
    // neither its empty folder of copies nor its lock file.
    {
        testing::FakeShell shell;
        testing::RecordingSink sink;
        App cli(sink, shell);
        ASSERT_TRUE(cli.open(paths));
        const fs::path cli_copies = cli.state().playback_dir;
        EXPECT_NE(cli_copies, live_copies);
        EXPECT_TRUE(fs::is_empty(cli_copies));
        cli.stop();
        EXPECT_FALSE(fs::exists(cli_copies));
        EXPECT_FALSE(fs::exists(cli_copies.string() + ".lock"));
    }
    EXPECT_TRUE(fs::exists(live_copies / "00000000000000aa.wav"));
    EXPECT_TRUE(fs::exists(live_staged / "Mix.m3u"));
    EXPECT_TRUE(fs::exists(live_staged / "01 - A.ogg"));

    // Once the program has ended too, the next start removes what it left.
    live.reset();
    testing::FakeShell shell;
    testing::RecordingSink sink;
    App next(sink, shell);
    ASSERT_TRUE(next.open(paths));
    EXPECT_FALSE(fs::exists(live_copies));
    EXPECT_FALSE(fs::exists(clipboard_root));
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(playback_root)) left.push_back(e.path());
    std::sort(left.begin(), left.end());
    const fs::path own = next.state().playback_dir;
    EXPECT_EQ(left, (std::vector<fs::path>{own, own.string() + ".lock"}));
}

// Opening answers commands and starts nothing beside them; the background work begins with
// start_background: the tray, the catalogue refresher and the scan of an existing music folder.
TEST(Startup, OpenStartsNoBackgroundWorkUntilAsked) {
    testing::AppFixture f;
    {
        // A library of an earlier run, with a music folder that exists.
        testing::AppFixture earlier;
        ASSERT_TRUE(earlier.app.open(f.paths()));
        fs::create_directories(f.dir / "music");
        auto db = earlier.app.state().lock_db();
        ASSERT_TRUE(
            set_setting(*db, "library_folders", Json::array({(f.dir / "music").string()}).dump()));
    }
    ASSERT_TRUE(f.app.open(f.paths()));
    EXPECT_EQ(f.ok("get_settings")["scanning"], false);
    // The music folder is granted at once: the page reads covers and songs from its first view.
    EXPECT_EQ(f.shell.granted.back(), f.dir / "music");
    EXPECT_FALSE(f.shell.tray_built);
    // No refresher runs that could ever make the kept catalogue data current.
    EXPECT_FALSE(f.app.wait_catalogue_current(std::chrono::milliseconds(0)));
    f.wait_idle();
    EXPECT_TRUE(f.events.snapshot().empty());

    ASSERT_TRUE(f.app.start_background());
    EXPECT_TRUE(f.shell.tray_built);
    f.wait_idle();
    std::vector<std::string> names;
    for (const auto& e : f.events.snapshot()) names.push_back(e.name);
    EXPECT_EQ(std::count(names.begin(), names.end(), "scan-finished"), 1);
    EXPECT_TRUE(f.app.wait_catalogue_current(testing::kHangBound));

    // Asked again, it starts nothing more.
    ASSERT_TRUE(f.app.start_background());
    f.wait_idle();
    names.clear();
    for (const auto& e : f.events.snapshot()) names.push_back(e.name);
    EXPECT_EQ(std::count(names.begin(), names.end(), "scan-finished"), 1);
}

// While a library writer holds the write lock and a write transaction on its own connection
// (as the start-up scan does through an import chunk), the page's reads are answered, from the
// catalogue as it was before that write.
TEST(Startup, ReadsAreAnsweredWhileAWriterHoldsItsTransaction) {
    testing::AppFixture f;
    ASSERT_TRUE(f.app.open(f.paths()));
    int64_t song = 0;
    {
        auto db = f.app.state().lock_db();
        testing::LibraryBuilder b(*db);
        const int64_t album = b.album({.name = "Blue Hour", .artist_id = b.artist("Ada")});
        song = b.song({.path = "/music/before.mp3", .title = "Before", .album_id = album});
    }
    const LibraryWriteLock write(f.app.state());
    auto writer = open_job_db(f.app.state());
    ASSERT_TRUE(writer);
    auto tx = db::Transaction::begin(*writer);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(
        writer->exec("UPDATE songs SET title = 'After' WHERE id = " + std::to_string(song)));
    ASSERT_TRUE(writer->exec("UPDATE albums SET name = 'Red Hour'"));

    const struct {
        const char* command;
        Json args;
        const char* expected;
    } cases[] = {
        {"list_songs",
         {{"sort", "title"}, {"desc", false}, {"offset", 0}, {"limit", 50}},
         "\"Before\""},
        {"albums", {{"sort", "name"}}, "\"Blue Hour\""},
        {"search_library", {{"query", "Before"}}, "\"Before\""},
        {"get_songs", {{"ids", Json::array({song})}}, "\"Before\""},
        {"get_settings", Json::object(), "\"scanning\":false"},
    };
    for (const auto& c : cases) {
        auto done = std::make_shared<std::promise<CommandAnswer>>();
        auto answer = done->get_future();
        ASSERT_TRUE(
            f.app.dispatch(c.command, c.args, [done](CommandAnswer a) { done->set_value(a); }));
        ASSERT_EQ(answer.wait_for(testing::kHangBound), std::future_status::ready) << c.command;
        const CommandAnswer a = answer.get();
        EXPECT_TRUE(a.ok) << c.command << ": " << *a.json_text();
        EXPECT_NE(a.json_text()->find(c.expected), std::string::npos)
            << c.command << ": " << *a.json_text();
    }
    ASSERT_TRUE(tx->commit());
}

// While another connection holds a write transaction (a scan's import chunk, a watcher batch,
// the loudness worker, another program), the page's edits that read before they write wait for
// its commit and then succeed: none fails at once with "database is locked".
TEST(Startup, EditsWaitForAnotherWritersCommit) {
    testing::AppFixture f;
    ASSERT_TRUE(f.app.open(f.paths()));
    int64_t playlist = 0, reordered = 0, added = 0, first = 0, second = 0;
    {
        auto db = f.app.state().lock_db();
        testing::LibraryBuilder b(*db);
        first = b.song({.path = "/music/1.mp3"});
        second = b.song({.path = "/music/2.mp3"});
        added = b.song({.path = "/music/3.mp3"});
        b.song({.path = "/music/gone.mp3", .missing = true});
        playlist = b.playlist("p");
        b.entry(playlist, first);
        b.entry(playlist, second);
        reordered = b.playlist("q");
        for (int64_t song : {first, second, added}) b.entry(reordered, song);
    }
    const auto entries = [&](int64_t list) {
        auto db = f.app.state().lock_db();
        return testing::quoted_rows(
            *db, "SELECT song_id AS v FROM playlist_songs WHERE playlist_id = ?1 ORDER BY position",
            {list});
    };
    const auto id = [](int64_t v) { return std::to_string(v); };
    const struct {
        const char* command;
        Json args;
        std::function<void()> check;
    } cases[] = {
        {"playlist_add",
         {{"playlistId", playlist}, {"songIds", Json::array({added})}},
         [&] {
             EXPECT_EQ(entries(playlist), (std::vector{id(first), id(second), id(added)}));
         }},
        {"playlist_move",
         {{"playlistId", reordered}, {"from", 0}, {"to", 2}},
         [&] {
             EXPECT_EQ(entries(reordered), (std::vector{id(second), id(added), id(first)}));
         }},
        {"purge_missing", Json::object(),
         [&] {
             auto db = f.app.state().lock_db();
             EXPECT_EQ(*db->query_int("SELECT COUNT(*) FROM songs"), 3);
         }},
    };
    auto writer = open_library_db(f.app.state().db_path.string());
    ASSERT_TRUE(writer);
    for (const auto& c : cases) {
        auto tx = db::Transaction::begin(*writer);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(writer->exec("UPDATE songs SET play_count = play_count + 1"));
        // An edit waits for the other writer in pauses between attempts at the lock.
        testing::SleepWatch pauses;
        std::optional<CommandAnswer> answer;  // set under the watch's lock
        ASSERT_TRUE(f.app.dispatch(c.command, c.args, [&](CommandAnswer a) {
            pauses.notify([&] { answer = std::move(a); });
        }));
        const bool waited = pauses.wait([&] { return answer.has_value(); });
        ASSERT_TRUE(tx->commit());
        ASSERT_TRUE(pauses.wait_until([&] { return answer.has_value(); })) << c.command;
        const CommandAnswer& a = *answer;
        EXPECT_TRUE(a.ok) << c.command << ": " << *a.json_text();
        EXPECT_TRUE(waited) << c.command << " did not wait for the other writer";
        c.check();
    }
}

// While a page's write waits for another program's write transaction, the page's reads are
// answered: the write waits without holding the shared connection. Each write then goes in
// once the other commits.
TEST(Startup, ReadsAnswerWhileAWriteWaitsForAnotherWriter) {
    testing::AppFixture f;
    ASSERT_TRUE(f.app.open(f.paths()));
    int64_t song = 0, playlist = 0;
    {
        auto db = f.app.state().lock_db();
        testing::LibraryBuilder b(*db);
        song = b.song({.path = "/music/1.mp3"});
        b.song({.path = "/music/2.mp3"});
        b.song({.path = "/music/gone.mp3", .missing = true});
        playlist = b.playlist("p");
    }
    const auto count = [&](const char* sql) {
        auto db = f.app.state().lock_db();
        return *db->query_int(sql, {song});
    };
    const struct {
        const char* command;
        Json args;
        const char* written;  // counts 1 once the write went in
    } writes[] = {
        {"rate_song",
         {{"songId", song}, {"stars", 4}},
         "SELECT rating = 4 FROM songs WHERE id = ?1"},
        {"playlist_add",
         {{"playlistId", playlist}, {"songIds", Json::array({song})}},
         "SELECT COUNT(*) FROM playlist_songs WHERE song_id = ?1"},
        {"purge_missing", Json::object(), "SELECT COUNT(*) = 2 FROM songs WHERE ?1 > 0"},
    };
    const char* const reads[] = {"songs_count", "library_stats"};
    auto writer = open_library_db(f.app.state().db_path.string());
    ASSERT_TRUE(writer);
    for (const auto& w : writes) {
        SCOPED_TRACE(w.command);
        auto tx = db::Transaction::begin(*writer);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(writer->exec("UPDATE songs SET play_count = play_count + 1"));
        testing::SleepWatch pauses;
        std::optional<CommandAnswer> written;  // each set under the watch's lock
        std::vector<CommandAnswer> answers;
        ASSERT_TRUE(f.app.dispatch(w.command, w.args, [&](CommandAnswer a) {
            pauses.notify([&] { written = std::move(a); });
        }));
        ASSERT_TRUE(pauses.wait([&] { return written.has_value(); }))
            << "the write did not wait for the other writer";
        for (const char* read : reads)
            ASSERT_TRUE(f.app.dispatch(read, Json::object(), [&](CommandAnswer a) {
                pauses.notify([&] { answers.push_back(std::move(a)); });
            }));
        // The reads answer while the write still waits: the other writer has not committed.
        ASSERT_TRUE(pauses.wait_until(
            [&] { return answers.size() == std::size(reads) || written.has_value(); }));
        EXPECT_FALSE(written.has_value()) << "the reads waited for the write";
        ASSERT_EQ(answers.size(), std::size(reads));
        for (const auto& a : answers) EXPECT_TRUE(a.ok) << *a.json_text();
        EXPECT_EQ(count(w.written), 0);
        ASSERT_TRUE(tx->commit());
        ASSERT_TRUE(pauses.wait_until([&] { return written.has_value(); }));
        EXPECT_TRUE(written->ok) << *written->json_text();
        EXPECT_EQ(count(w.written), 1);
    }
}

TEST(Startup, TheRadioRelayStartedBeforeOpenIsTheOneThePageIsGiven) {
    testing::AppFixture f;
    // The desktop program learns the port before the page loads, ahead of open().
    auto port = f.app.start_radio_relay();
    ASSERT_TRUE(port) << port.error().text();
    ASSERT_TRUE(f.setup());
    const std::string prefix = "http://127.0.0.1:" + std::to_string(*port) + "/stream/";
    // Every address the page is given is on that port: the one its content policy allows.
    for (const char* key : {"k1", "k2"}) {
        const Json address =
            f.ok("radio_stream_url", {{"key", key}, {"url", "http://127.0.0.1:9/live"}});
        ASSERT_TRUE(address.is_string()) << address.dump();
        EXPECT_TRUE(address.get<std::string>().starts_with(prefix + key)) << address.dump();
    }
    // Asked again, it is the same relay.
    auto again = f.app.start_radio_relay();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *port);
}

TEST(Startup, TrayFailureIsReportedAndSurvived) {
    testing::AppFixture f;
    f.shell.tray_error = "no system tray";
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(f.setup());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tray: no system tray\n");
    EXPECT_TRUE(f.call("app_info").ok);
}

TEST(Startup, UnusableDatabaseIsFatal) {
    testing::AppFixture f;
    fs::create_directories(f.paths().data_dir);
    std::ofstream(f.paths().data_dir / "library.db") << std::string(8192, 'z');
    auto r = f.setup();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "file is not a database");
    EXPECT_FALSE(f.app.is_set_up());
}

TEST(Startup, UncreatableDataFolderIsFatal) {
    testing::AppFixture f;
    std::ofstream(f.dir / "data") << "a file where the folder should be";
    auto r = f.setup();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), AppError::Kind::Io);
    EXPECT_NE(r.error().text().find("(os error "), std::string::npos);
}

}  // namespace
}  // namespace zunavo
