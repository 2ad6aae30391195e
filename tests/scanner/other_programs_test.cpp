// Changes another program makes to the library (zunavo-cli beside the desktop) reach the page,
// the kept data and the folder watcher as this program's own do; this program's own commits are
// not announced a second time.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "core/schema.h"
#include "library/library_folders.h"
#include "scanner/folder_watcher.h"
#include "scanner_fixtures.h"

namespace zunavo {
namespace {

using testing::kHangBound;
using testing::ScanApp;
namespace fs = std::filesystem;

// A connection that does not report its commits: to the App, another program's.
db::Connection other_program(ScanApp& app) {
    auto conn = open_library_db(app.app.state().db_path.string());
    EXPECT_TRUE(conn) << conn.error().text();
    return std::move(conn).value();
}

class OtherPrograms : public ::testing::Test {
  protected:
    OtherPrograms() {
        app.set_folders({app.music.string()});
        app.events.clear();
    }

    // Until the refresher has looked at the library twice after the call: whatever it would
    // announce of what came before has been announced by then.
    void let_refresher_look() {
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(app.app.wait_catalogue_current(kHangBound, App::CommitsBy::any_program));
    }

    struct Step {
        const char* label;
        std::function<void()> run;
    };

    // Takes each step in turn and checks that the refresher announces none of them.
    void expect_none_announced(const std::vector<Step>& steps) {
        let_refresher_look();
        app.events.clear();
        for (const auto& step : steps) {
            step.run();
            let_refresher_look();
            EXPECT_EQ(app.events.count("library-changed"), 0u) << step.label;
        }
    }

    ScanApp app;
};

TEST_F(OtherPrograms, OwnCommitsAreAnnouncedOnlyByTheirWriters) {
    const Json made = app.ok("new_playlist", {{"name", "Mine"}, {"kind", "normal"}});
    const int64_t playlist = made.value("id", int64_t{0});
    const std::vector<Step> commits = {
        {"a playlist renamed on the shared connection",
         [&] {
             app.ok("edit_playlist", {{"id", playlist}, {"name", "Ours"}});
         }},
        {"a setting saved on the shared connection",
         [&] { app.set_folders({app.music.string()}); }},
        {"a write on a job's own connection",
         [&] {
             auto job = open_job_db(app.state());
             ASSERT_TRUE(job);
             ASSERT_TRUE(job->exec("UPDATE songs SET rating = rating"));
             ASSERT_TRUE(
                 job->exec("INSERT INTO settings (key, value) VALUES ('x', '1') "
                           "ON CONFLICT(key) DO UPDATE SET value = value || '1'"));
         }},
    };
    expect_none_announced(commits);
}

// What another program does to the library without committing (as every zunavo-cli run that
// only reads, or fails, does: its reads, a write it gives up, and the fold of the log into the
// file when it ends, which starts the log afresh) is not announced.
TEST_F(OtherPrograms, WhatAnotherProgramDoesWithoutCommittingIsNotAnnounced) {
    auto other = other_program(app);
    const std::vector<Step> steps = {
        {"a read", [&] { ASSERT_TRUE(other.query_int("SELECT COUNT(*) FROM songs")); }},
        {"a write given up",
         [&] { ASSERT_TRUE(other.exec("BEGIN IMMEDIATE; DELETE FROM songs; ROLLBACK")); }},
        {"the log folded into the file",
         [&] {
             // Something in the log first, so that folding it starts the log afresh.
             app.set_folders({app.music.string()});
             let_refresher_look();
             app.events.clear();
             // A reader of this program's may hold the log a moment: tried until it folds.
             const auto until = std::chrono::steady_clock::now() + kHangBound;
             bool folded = false;
             while (!folded && std::chrono::steady_clock::now() < until) {
                 const auto done = db::checkpoint_into_file(other);
                 ASSERT_TRUE(done) << done.error().text();
                 folded = *done;
                 // SQLite tells no one when a reader lets the log go: the fold is tried again.
                 if (!folded) std::this_thread::sleep_for(std::chrono::milliseconds(10));
             }
             ASSERT_TRUE(folded);
         }},
    };
    expect_none_announced(steps);
}

TEST_F(OtherPrograms, AnotherProgramsCommitIsAnnouncedOnceAndFollowedByTheKeptData) {
    let_refresher_look();
    app.events.clear();
    auto other = other_program(app);
    // Interleaved with this program's commits, as while the page plays: the other program's
    // commit lands first, this program's right after it.
    ASSERT_TRUE(
        other.exec("INSERT INTO playlists (name, kind, created_at) VALUES ('CLI', 'normal', 0)"));
    app.set_folders({app.music.string()});
    ASSERT_TRUE(app.events.wait_for("library-changed", 1));
    let_refresher_look();
    EXPECT_EQ(app.events.count("library-changed"), 1u);
    const Json playlists = app.ok("playlists");
    bool seen = false;
    for (const auto& p : playlists) seen = seen || p.value("name", "") == "CLI";
    EXPECT_TRUE(seen) << playlists.dump();
}

TEST_F(OtherPrograms, AFolderAddedElsewhereIsWatchedAndGranted) {
    const fs::path added = app.dir.path() / "added";
    fs::create_directories(added);
    app.wait_idle();
    auto other = other_program(app);
    ASSERT_TRUE(save_library_folders(other, {app.music.string(), added.string()}));
    ASSERT_TRUE(app.events.wait_for("library-changed", 1));
    app.wait_idle();  // the follow and the watcher's set-up
    {
        std::lock_guard lock(app.shell.mutex);
        EXPECT_NE(std::find(app.shell.granted.begin(), app.shell.granted.end(), added),
                  app.shell.granted.end());
    }
    // A song put there is imported by the watcher, as in a folder added on the page.
    app.events.clear();
    testing::make_audio(added / "new.mp3", {{"title", "Watched"}});
    const auto watched = [&] {
        return testing::count(*app.state().lock_db(),
                              "SELECT COUNT(*) FROM songs WHERE title = 'Watched'");
    };
    // On a busy machine the follow of the other program's change may be told once more before
    // the watcher's batch: each announcement is waited for until the one that brings the song.
    for (size_t told = 1; watched() == 0; ++told) {
        ASSERT_TRUE(app.events.wait_for("library-changed", told));
        app.wait_idle();
    }
    EXPECT_EQ(watched(), 1);
}

}  // namespace
}  // namespace zunavo
