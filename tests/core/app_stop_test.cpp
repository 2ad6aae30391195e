// The App's stop in the middle of each kind of background work: a scan, a loudness run and a
// watcher batch. Each job is paused at a point of its own progress until the stop is asked
// for; afterwards nothing runs any more, nothing half-written stays in the library database,
// and later starts do nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "core/app_state.h"
#include "core/schema.h"
#include "core/settings.h"
#include "library/library_folders.h"
#include "scanner/folder_watcher.h"
#include "scanner/scan_job.h"
#include "support/app_fixture.h"
#include "support/busy_watch.h"

namespace zunavo {
namespace {

namespace fs = std::filesystem;
using testing::kHangBound;

// Holds the job that reaches it until the program's stop has been asked for, and tells the test
// that the job is there. Only the first arrival pauses.
class PausePoint {
  public:
    // On the job's thread.
    void pause(AppState& state) {
        {
            std::lock_guard lock(mutex_);
            if (reached_) return;
            reached_ = true;
        }
        arrived_.set_value();
        std::unique_lock lock(mutex_);
        stopped_.wait_for(lock, state.jobs.stop_token(), kHangBound, [] { return false; });
    }
    bool wait_reached() {
        return arrived_.get_future().wait_for(kHangBound) == std::future_status::ready;
    }

  private:
    std::mutex mutex_;
    std::condition_variable_any stopped_;
    bool reached_ = false;
    std::promise<void> arrived_;
};

class AppStop : public ::testing::Test {
  protected:
    PausePoint pause;  // outlives the App, whose jobs may wait in it
    testing::AppFixture f;
    fs::path music = f.dir / "music";

    void SetUp() override {
        fs::create_directories(music);
        ASSERT_TRUE(f.setup());
        ASSERT_TRUE(save_library_folders(*state().lock_db(), {music.string()}));
    }
    AppState& state() { return f.app.state(); }

    // `n` files the scanner takes for songs (their tags cannot be read; the loudness analysis
    // fails on them, which marks them measured all the same).
    static void write_songs(const fs::path& folder, int n) {
        fs::create_directories(folder);
        for (int i = 0; i < n; ++i) std::ofstream(folder / ("s" + std::to_string(i) + ".mp3")) << i;
    }
    int64_t count(const std::string& sql) {
        auto v = state().lock_db()->query_int(sql);
        EXPECT_TRUE(v);
        return v ? *v : -1;
    }
    // What holds after every stop, whatever was running.
    void expect_stopped() {
        EXPECT_TRUE(f.app.wait_idle(std::chrono::milliseconds(0))) << "a job still runs";
        EXPECT_FALSE(state().scanning.load());
        EXPECT_FALSE(state().loudness_running.load());
        EXPECT_EQ(*state().watcher.lock(), nullptr);
        auto own = open_library_db(state().db_path.string());
        ASSERT_TRUE(own);
        auto check = own->query_value("PRAGMA integrity_check");
        ASSERT_TRUE(check);
        EXPECT_EQ(std::get<std::string>(*check), "ok");
        EXPECT_FALSE(own->in_transaction());

        // Nothing starts any more.
        const size_t events = f.events.snapshot().size();
        start_library_scan(state(), f.events);
        EXPECT_FALSE(state().scanning.load());
        ASSERT_TRUE(start_folder_watcher(state(), f.events));
        EXPECT_EQ(*state().watcher.lock(), nullptr);
        EXPECT_EQ(f.events.snapshot().size(), events);
    }
};

// A scan stopped after its first import chunk keeps that chunk, ends with "scan-error" and
// starts no loudness run.
TEST_F(AppStop, InTheMiddleOfAScan) {
    write_songs(music, 600);
    f.events.on_event = [&](const testing::RecordingSink::Event& e) {
        if (e.name == "scan-progress" && e.payload["phase"] == "reading" &&
            e.payload["processed"] == 250)
            pause.pause(state());
    };
    start_library_scan(state(), f.events);
    ASSERT_TRUE(pause.wait_reached());
    f.app.stop();

    EXPECT_EQ(count("SELECT COUNT(*) FROM songs"), 250);
    EXPECT_EQ(f.events.count("scan-finished"), 0u);
    EXPECT_EQ(f.events.count("scan-error"), 1u);
    EXPECT_EQ(f.events.count("loudness-progress") + f.events.count("loudness-finished"), 0u);
    expect_stopped();
}

// A loudness run stopped after its first batch keeps that batch's figures, leaves the rest
// pending and still sends "loudness-finished".
TEST_F(AppStop, InTheMiddleOfALoudnessRun) {
    write_songs(music, 40);
    f.events.on_event = [&](const testing::RecordingSink::Event& e) {
        if (e.name == "loudness-progress" && e.payload["done"] == 16) pause.pause(state());
    };
    start_library_scan(state(), f.events);
    ASSERT_TRUE(pause.wait_reached());
    f.app.stop();

    EXPECT_EQ(count("SELECT COUNT(*) FROM songs"), 40);
    EXPECT_EQ(count("SELECT COUNT(*) FROM songs WHERE loudness_state <> 0"), 16);
    EXPECT_EQ(f.events.count("loudness-finished"), 1u);
    expect_stopped();
}

// A watcher batch stopped after its first import chunk keeps that chunk and sends no
// "library-changed".
TEST_F(AppStop, InTheMiddleOfAWatcherBatch) {
    WatchOptions options;
    options.quiet = std::chrono::milliseconds(50);
    options.import_progress = [&](const char*, uint64_t done, uint64_t) {
        if (done == 250) pause.pause(state());
    };
    ASSERT_TRUE(start_folder_watcher(state(), f.events, std::move(options)));
    write_songs(f.dir / "staging" / "Album", 600);
    fs::rename(f.dir / "staging" / "Album", music / "Album");
    ASSERT_TRUE(pause.wait_reached());
    f.app.stop();

    EXPECT_EQ(count("SELECT COUNT(*) FROM songs"), 250);
    EXPECT_EQ(f.events.count("library-changed"), 0u);
    expect_stopped();
}

// A stop beside another connection that holds a read transaction waits for nobody: the shared
// connection's busy handler is never asked, another connection writes during and after it
// without waiting, the reader keeps its snapshot, and the log keeps what the reader still needs.
// Once the reader is gone, the next stop (here the App's own end) empties the log.
TEST_F(AppStop, BesideAnotherConnectionsReaderWaitsForNobody) {
    const fs::path log = fs::path(state().db_path.string() + "-wal");
    auto reader = open_library_db(state().db_path.string());
    ASSERT_TRUE(reader);
    auto writer = open_library_db(state().db_path.string());
    ASSERT_TRUE(writer);
    writer->set_busy_timeout(0);  // a write that had to wait fails at once
    ASSERT_TRUE(state().lock_db()->execute(
        "INSERT INTO playlists (name, kind, created_at) VALUES ('Before', 'normal', 0)"));
    auto snapshot = db::Transaction::begin_read(*reader);
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(*reader->query_int("SELECT COUNT(*) FROM playlists WHERE name = 'Before'"), 1);
    ASSERT_TRUE(state().lock_db()->execute(
        "INSERT INTO playlists (name, kind, created_at) VALUES ('After', 'normal', 0)"));

    bool write_waited = false;
    {
        // Asked only when a checkpoint waits for the reader; it then tries the other write.
        testing::BusyWatch busy(*state().lock_db());
        auto stopped = std::async(std::launch::async, [&] { f.app.stop(); });
        std::atomic<bool> done = false;
        std::thread marker([&] {
            stopped.wait();
            busy.notify([&] { done = true; });
        });
        const bool waited = busy.wait([&] { return done.load(); });
        if (waited) write_waited = !writer->execute("INSERT INTO settings VALUES ('during', '1')");
        marker.join();
        EXPECT_FALSE(waited) << "the stop waited for the reader";
    }
    EXPECT_FALSE(write_waited);
    EXPECT_TRUE(writer->execute("INSERT INTO settings VALUES ('k', 'v')"))
        << writer->last_error().text();
    EXPECT_EQ(*reader->query_int("SELECT COUNT(*) FROM playlists WHERE name = 'After'"), 0);
    ASSERT_TRUE(fs::exists(log));
    EXPECT_GT(fs::file_size(log), 0u);

    ASSERT_TRUE(snapshot->commit());  // the reader's snapshot ends
    f.app.stop();
    EXPECT_EQ(fs::file_size(log), 0u);
}

}  // namespace
}  // namespace zunavo
