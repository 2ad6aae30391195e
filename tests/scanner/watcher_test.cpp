// The folder watcher: batches handled directly, and real file changes through inotify (with a
// short quiet period).
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "library/artists.h"
#include "library/catalogue_changes.h"
#include "library/fts_rank.h"
#include "scanner/folder_watcher.h"
#include "scanner/scan_job.h"
#include "scanner_fixtures.h"

namespace zunavo {
namespace {

using testing::count;
using testing::kHangBound;
using testing::make_audio;
using testing::make_png;
using testing::ScanApp;
using testing::text;
using testing::write_file;
namespace fs = std::filesystem;

// The batches a watcher has handled, for waiting on them.
class HandledBatches {
  public:
    // Options for start_folder_watcher: a short quiet period, and every handled batch noted.
    WatchOptions options() {
        WatchOptions o;
        o.quiet = std::chrono::milliseconds(100);
        o.after_batch = [this](const scanner::WatchBatch& b) {
            {
                std::lock_guard lock(mutex_);
                if (auto* paths = std::get_if<std::vector<std::string>>(&b))
                    handled_.insert(handled_.end(), paths->begin(), paths->end());
            }
            changed_.notify_all();
        };
        return o;
    }
    // Until a batch holding `path` has been handled, with everything it changed.
    bool wait_for(const fs::path& path) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kHangBound, [&] {
            return std::find(handled_.begin(), handled_.end(), path.string()) != handled_.end();
        });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> handled_;
};

class WatcherTest : public ::testing::Test {
  protected:
    HandledBatches handled;  // outlives the app, whose watcher reports to it
    ScanApp app;
    fs::path music = app.music;

    int64_t num(const std::string& sql) {
        return app.with_db([&](db::Connection& c) { return count(c, sql); });
    }
    std::string str(const std::string& sql) {
        return app.with_db([&](db::Connection& c) { return text(c, sql); });
    }
    size_t changed_events() {
        size_t n = 0;
        for (const auto& name : app.event_names()) n += name == "library-changed";
        return n;
    }
    void batch(const std::vector<fs::path>& paths) {
        std::vector<std::string> texts;
        for (const auto& p : paths) texts.push_back(p.string());
        handle_watch_events(app.state(), app.events, {music.string()}, texts);
    }
    void scan() {
        auto r = scan_library(app.state(), app.events);
        ASSERT_TRUE(r) << r.error().text();
    }
};

TEST_F(WatcherTest, BatchFlagsGoneTreesAndImportsCandidates) {
    for (const char* f : {"Rock/a.mp3", "Rock/sub/b.mp3", "Rock2/c.mp3", "d.mp3"})
        write_file(music / f, std::string("audio ") + f);
    app.set_folders({music.string()});
    scan();
    const size_t before = changed_events();

    // A removed folder flags every song below it and none of a sibling sharing its prefix.
    fs::remove_all(music / "Rock");
    batch({music / "Rock" / ""});
    EXPECT_EQ(num("SELECT COUNT(*) FROM songs WHERE missing = 1"), 2);
    EXPECT_EQ(num("SELECT missing FROM songs WHERE path LIKE '%Rock2/c.mp3'"), 0);
    EXPECT_EQ(changed_events(), before + 1);

    // The same gone path again, paths outside the folders, non-audio and unchanged files:
    // nothing changes and nothing is sent.
    write_file(music / "notes.txt", "x");
    write_file(app.dir / "outside.mp3", "x");
    batch({music / "Rock", app.dir / "outside.mp3", music / "notes.txt", music / "d.mp3",
           music / "Rock2"});
    EXPECT_EQ(changed_events(), before + 1);
    EXPECT_EQ(num("SELECT COUNT(*) FROM songs"), 4);

    // A new folder's files, a changed file and a file whose path is reported twice.
    // A name that is not UTF-8 is left out, as a scan leaves it out.
    write_file(music / std::string("bad\xff.mp3"), "x");
    batch({music / std::string("bad\xff.mp3")});
    EXPECT_EQ(changed_events(), before + 1);

    write_file(music / "New" / "x.mp3", "new");
    write_file(music / "New" / "cover.jpg", "img");
    write_file(music / "d.mp3", "changed, and longer");
    batch({music / "New", music / "New" / "x.mp3", music / "d.mp3"});
    EXPECT_EQ(num("SELECT COUNT(*) FROM songs"), 5);
    EXPECT_EQ(num("SELECT file_size FROM songs WHERE path LIKE '%/d.mp3'"), 19);
    EXPECT_EQ(changed_events(), before + 2);

    // An error batch and a batch whose step fails change nothing, send nothing and are
    // reported. The prune writes only albums whose figures are wrong: one is made so.
    EXPECT_TRUE(app.with_db([](db::Connection& c) {
        return c.exec(
            "UPDATE albums SET year = 1234;"
            "CREATE TRIGGER boom BEFORE UPDATE ON albums BEGIN "
            "SELECT RAISE(ABORT, 'prune failed'); END");
    }));
    write_file(music / "e.mp3", "e");
    ::testing::internal::CaptureStderr();
    handle_watch_events(app.state(), app.events, {music.string()}, AppError::msg("lost"));
    batch({music / "e.mp3"});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "watcher: lost\nwatcher: prune failed\n");
    EXPECT_EQ(changed_events(), before + 2);
}

// A change is announced once the data the catalogue keeps is current again, so that the views
// reloading on the announcement find it ready instead of computing it under the shared lock;
// the wait happens outside the library's write lock.
TEST_F(WatcherTest, AChangeIsAnnouncedOnceTheKeptDataIsCurrent) {
    ASSERT_TRUE(app.app.start_background());  // no folders yet: only the catalogue refresher
    for (const char* f : {"a.mp3", "b.mp3", "c.mp3"})
        write_file(music / f, std::string("audio ") + f);
    app.set_folders({music.string()});
    scan();
    ASSERT_TRUE(app.app.wait_catalogue_current(kHangBound));
    // The same wait, bounded for a busy machine rather than for the page.
    app.state().wait_kept_current = [this](std::chrono::milliseconds) {
        const bool free = app.state().write_lock.try_lock();
        if (free) app.state().write_lock.unlock();
        EXPECT_TRUE(free) << "the announcement waits under the write lock";
        return app.app.wait_catalogue_current(kHangBound);
    };
    std::optional<bool> current;
    app.events.on_event = [&](const testing::RecordingSink::Event& e) {
        if (e.name != "library-changed") return;
        auto db = app.state().lock_db();
        auto stamp = catalogue_stamp(*db);
        ASSERT_TRUE(stamp);
        current =
            !kept_artist_list()->stale(*db, *stamp) && !kept_token_counts()->stale(*db, *stamp);
    };
    fs::remove(music / "b.mp3");
    batch({music / "b.mp3"});
    app.events.on_event = nullptr;
    ASSERT_TRUE(current.has_value()) << "no change was announced";
    EXPECT_TRUE(*current);
}

TEST_F(WatcherTest, RenamedFileKeepsItsSongWhenTitleSizeAndLengthMatch) {
    make_audio(music / "a.mp3", {{"title", "Tagged"}}, "-c:a libmp3lame");
    write_file(music / "untagged.mp3", "just bytes");
    app.set_folders({music.string()});
    scan();
    const int64_t id = num("SELECT id FROM songs WHERE title = 'Tagged'");
    const int64_t untagged = num("SELECT id FROM songs WHERE title = 'untagged'");
    fs::rename(music / "a.mp3", music / "b.mp3");
    fs::rename(music / "untagged.mp3", music / "renamed.mp3");
    batch({music / "a.mp3", music / "b.mp3", music / "untagged.mp3", music / "renamed.mp3"});
    EXPECT_EQ(str("SELECT path || missing FROM songs WHERE id = " + std::to_string(id)),
              (music / "b.mp3").string() + "0");
    // Its title came from its name: a new song, the old one stays missing.
    EXPECT_EQ(num("SELECT missing FROM songs WHERE id = " + std::to_string(untagged)), 1);
    EXPECT_EQ(num("SELECT COUNT(*) FROM songs WHERE title = 'renamed'"), 1);
}

TEST_F(WatcherTest, SwitchingWatchingOffAndOn) {
    auto off = app.call("set_watch_enabled", {{"enabled", false}});
    ASSERT_TRUE(off.ok) << off.value;
    EXPECT_EQ(off.value["watchEnabled"], false);
    ASSERT_TRUE(app.app.wait_idle(std::chrono::seconds(60)));  // the watcher is set up meanwhile
    EXPECT_EQ(*app.state().watcher.lock(), nullptr);
    EXPECT_EQ(str("SELECT value FROM settings WHERE key = 'watch_enabled'"), "false");

    // On, but no music folder: nothing is watched.
    auto on = app.call("set_watch_enabled", {{"enabled", true}});
    ASSERT_TRUE(on.ok);
    EXPECT_EQ(on.value["watchEnabled"], true);
    ASSERT_TRUE(app.app.wait_idle(std::chrono::seconds(60)));
    EXPECT_EQ(*app.state().watcher.lock(), nullptr);

    app.set_folders({(app.dir / "missing").string(), music.string()});
    ASSERT_TRUE(start_folder_watcher(app.state(), app.events));
    EXPECT_NE(*app.state().watcher.lock(), nullptr);
    EXPECT_FALSE(app.call("set_watch_enabled", {}).ok);  // the argument is required
}

TEST_F(WatcherTest, RealChangesReachTheCatalogue) {
    app.set_folders({music.string()});
    ASSERT_TRUE(start_folder_watcher(app.state(), app.events, handled.options()));

    // Copy an album in: written elsewhere, then moved into the music folder.
    const fs::path staging = app.dir / "staging";
    for (int i = 1; i <= 3; ++i)
        make_audio(staging / "Album" / ("0" + std::to_string(i) + " Song.mp3"),
                   {{"title", "Song " + std::to_string(i)}, {"album", "Album"}}, "-c:a libmp3lame");
    make_png(staging / "Album" / "cover.png");
    fs::rename(staging / "Album", music / "Album");
    ASSERT_TRUE(handled.wait_for(music / "Album"));
    EXPECT_EQ(num("SELECT COUNT(*) FROM songs WHERE missing = 0"), 3);
    EXPECT_EQ(changed_events(), 1u);
    const int64_t id = num("SELECT id FROM songs WHERE title = 'Song 1'");

    // A new subfolder gets a watch of its own: a file moved into it later is seen. An empty
    // folder changes nothing.
    fs::create_directories(music / "Album" / "Extra");
    ASSERT_TRUE(handled.wait_for(music / "Album" / "Extra"));
    EXPECT_EQ(changed_events(), 1u);
    make_audio(staging / "bonus.wav", {{"title", "Bonus"}}, "-c:a pcm_s16le");
    fs::rename(staging / "bonus.wav", music / "Album" / "Extra" / "bonus.wav");
    ASSERT_TRUE(handled.wait_for(music / "Album" / "Extra" / "bonus.wav"));
    EXPECT_EQ(num("SELECT COUNT(*) FROM songs WHERE title = 'Bonus'"), 1);
    EXPECT_EQ(changed_events(), 2u);

    // Rename the album folder: songs follow with their ids; the watch follows the folder.
    fs::rename(music / "Album", music / "Renamed");
    ASSERT_TRUE(handled.wait_for(music / "Renamed"));
    EXPECT_EQ(str("SELECT path || missing FROM songs WHERE id = " + std::to_string(id)),
              (music / "Renamed" / "01 Song.mp3").string() + "0");
    fs::remove(music / "Renamed" / "02 Song.mp3");
    ASSERT_TRUE(handled.wait_for(music / "Renamed" / "02 Song.mp3"));
    EXPECT_EQ(num("SELECT missing FROM songs WHERE title = 'Song 2'"), 1);
    EXPECT_EQ(num("SELECT COUNT(*) FROM songs WHERE missing = 0"), 3);
}

// A song dropped into a watched folder is measured for loudness as a scanned one is, without a
// scan: the batch that imports it starts the loudness run.
TEST_F(WatcherTest, DroppedSongsAreMeasuredForLoudness) {
    app.set_folders({music.string()});
    ASSERT_TRUE(start_folder_watcher(app.state(), app.events, handled.options()));
    // A 1 kHz tone at amplitude 0.1 on both channels measures -20 LUFS.
    const fs::path staging = app.dir / "staging";
    make_audio(staging / "tone.wav", {{"title", "Tone"}}, "-c:a pcm_s16le",
               "aevalsrc=0.1*sin(2*PI*1000*t)|0.1*sin(2*PI*1000*t):s=44100:d=2");
    fs::rename(staging / "tone.wav", music / "tone.wav");
    ASSERT_TRUE(handled.wait_for(music / "tone.wav"));
    ASSERT_TRUE(app.wait_event("loudness-finished"));
    EXPECT_EQ(num("SELECT loudness_state FROM songs WHERE title = 'Tone'"), 1);
    const double loudness = app.with_db([](db::Connection& c) {
        auto v = c.query_value("SELECT loudness FROM songs WHERE title = 'Tone'");
        return v && std::holds_alternative<double>(*v) ? std::get<double>(*v) : 0.0;
    });
    EXPECT_NEAR(loudness, -20.0, 0.2);
    EXPECT_EQ(num("SELECT COUNT(*) FROM songs WHERE loudness_state = 0"), 0);
}

}  // namespace
}  // namespace zunavo
